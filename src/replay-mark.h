// replay-mark.h: the REPLAY mark in the top left corner while a record plays
// back, over the game and under the pause panel.
#pragma once

#include "stage.h"

// The mark's stage "replay" under `root`, made once and inactive; `model_x`
// is the caller's, computed here, and must outlive the stage.
stage_t *replay_mark_new(stage_t *root, float model_x[16]);

// pause-overlay.h: what a paused game shows: the last picture of the level
// dimmed under a black shade, the PAUSED panel in the middle.
//
// One stage, "pause", made once for the whole run in the root's top layer,
// so it lies over everything; inactive until shown.  Its nodes read the two
// matrices the caller keeps (they must stay in place for the whole run).
// The overlay reads no timer: a paused frame is drawn with the framework's
// timers stopped (play_ticks_stop), which is the caller's part.
#pragma once

#include "stage.h"

// The overlay under `root`, hidden; fills `shade_x` (the whole window) and
// `label_x` (the panel).  A stage that cannot be made is fatal.
stage_t *pause_overlay_new(stage_t *root, float shade_x[16], float label_x[16]);

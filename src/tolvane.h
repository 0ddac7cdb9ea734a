// tolvane.h: the splash context.  The logo fades in over 3333 ms, holds for
// 3333 ms and fades out over 3333 ms while its tune plays once; then the game
// context is entered.  It takes no input: keys cannot skip it.
#pragma once

#include <cstdint>

#include "play.h"
#include "stage.h"

enum : uint32_t {
    TOLVANE_FADE_IN = 0,
    TOLVANE_HOLD = 1,
    TOLVANE_FADE_OUT = 2,
    TOLVANE_DONE = 3,
};

constexpr uint32_t TOLVANE_PHASE_MS = 3333;

struct tolvane_t {
    uint32_t phase;     // TOLVANE_*
    stage_t *node;      // the logo's texture node, child of the root stage
    float model_x[16];  // the logo's matrix; the node keeps its address
};

extern const play_ops_t tolvane_ops;

void *tolvane_init(play_t *play, int argc, char **argv);
void tolvane_enter(play_t *play, void *context);
void tolvane_leave(play_t *play, void *context);
void tolvane_update(play_t *play, void *context);

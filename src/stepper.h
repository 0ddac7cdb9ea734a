// stepper.h: the fixed-rate stepper that runs the game's virus and input
// steps, beside the pacer that paces its frames.
//
// The promise: fed a millisecond clock once a frame, it answers how many
// steps fell due, so that the steps come exactly 1000/30 ms apart on average
// whatever the frame times, with no rounding drift, and a stall (a dragged
// window, a busy machine) never fast-forwards the game by more than
// GAME_STEPS_MAX steps.  A tick timer tested with play_ticks_elapsed cannot
// do this: it drops the lateness and runs at most one step per frame, so the
// rate follows the display's (a 20 ms step ran 30 times a second at 60 Hz,
// 40 at 120 Hz, 48 at 144 Hz).  Kept apart from the framework's clock so
// that tests can feed it any frame times.  Allocates nothing.
#pragma once

#include <cstdint>

// 30 a second is what a 60 Hz display gave when these steps were 20 ms
// timers tested once per 16.7 ms frame (the test passed every second frame),
// so the game on the most common display plays exactly as before, and now at
// the same speed on every other display too.
constexpr uint32_t GAME_STEPS_PER_SECOND = 30;
// A late frame runs the steps that fell due, but never more than this many.
constexpr int GAME_STEPS_MAX = 4;

struct stepper_t {
    uint32_t last;  // clock reading at the last advance, ms
    uint32_t owed;  // time not yet stepped, in 1/GAME_STEPS_PER_SECOND ms
};

// Count from `now`, a quarter of a step owed.
void stepper_start(stepper_t *stepper, uint32_t now);
// The number of steps due at `now` (0 to GAME_STEPS_MAX); the rest is owed
// to later calls, except that steps beyond the cap are dropped.
int stepper_advance(stepper_t *stepper, uint32_t now);

// The fixed-rate stepper: time owed in thirtieths of a millisecond.
#include "stepper.h"

void stepper_start(stepper_t *stepper, uint32_t now)
{
    // A quarter of a step owed from the start: at 60 Hz the steps then fall
    // due halfway between two frames rather than on a frame, where the
    // millisecond clock's rounding (frames of 16 and 17 ms) would make them
    // stutter (two frames apart, then one, then three) instead of coming
    // every second frame.
    stepper->last = now;
    stepper->owed = 1000 / 4;
}

int stepper_advance(stepper_t *stepper, uint32_t now)
{
    // Milliseconds times the rate: one step is owed per 1000 units, exactly
    // 1000/30 ms.  The elapsed time is bounded before it is multiplied, so a
    // clock that jumped (or a stepper left unfed for days) cannot overflow.
    uint32_t elapsed = now - stepper->last;
    stepper->last = now;
    if (elapsed > 1000)
        elapsed = 1000;
    stepper->owed += elapsed * GAME_STEPS_PER_SECOND;
    uint32_t steps = stepper->owed / 1000;
    if (steps > (uint32_t)GAME_STEPS_MAX) {
        // A stall: run the cap and forgive the rest, keeping the phase.
        stepper->owed %= 1000;
        return GAME_STEPS_MAX;
    }
    stepper->owed -= steps * 1000;
    return (int)steps;
}

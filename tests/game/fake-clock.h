// fake-clock.h: SDL_GetTicks under the tests' control.
//
// Linked into a test program, fake-clock.cpp defines SDL_GetTicks itself, so
// every call from the program's code and the framework (tick timers, the
// game's stepper) reads this clock instead of SDL's.  SDL's own internals
// call their private copy and keep the real time.  Thawed, the clock is the
// real time plus an offset; frozen, it stands still until moved.
#pragma once

#include <cstdint>

void fake_clock_freeze(void);            // stop at the current reading
void fake_clock_thaw(void);              // run on in real time from the current reading
void fake_clock_advance(uint32_t ms);    // move on by `ms`, frozen or not
uint32_t fake_clock_now(void);           // what SDL_GetTicks returns now

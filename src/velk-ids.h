// velk-ids.h: the numbers the program's contexts and tick timers go by.
//
// The framework gives no context or timer number a meaning of its own; the
// program's parts agree on them here, and only here.  main() hands the context
// tables over in this order, and each context fetches the root object by
// VELK_CONTEXT_ROOT.
#pragma once

#include "play.h"

// Contexts, in the order main() lists their tables.
constexpr int VELK_CONTEXT_ROOT = 0;    // window, GL context, root stage (murv)
constexpr int VELK_CONTEXT_SPLASH = 1;  // the splash (tolvane)
constexpr int VELK_CONTEXT_GAME = 2;    // the game
constexpr int VELK_CONTEXT_CNT = 3;

// Tick timers and their owners.  The splash and the plasma background share
// timer 0 on purpose: the splash restarts it last at the end of its fade-out,
// and the background reads it from then on as its animation clock, so the
// plasma's time counts from the end of the splash.
constexpr unsigned VELK_TIMER_SPLASH = 0;  // splash: phase timer and fade level
constexpr unsigned VELK_TIMER_PLASMA = 0;  // plasma background: animation clock (read only)
constexpr unsigned VELK_TIMER_SCORE = 2;   // game: the score's hold before a restart key counts
constexpr unsigned VELK_TIMER_TV = 3;      // game: the television's stay
static_assert(VELK_TIMER_SPLASH == VELK_TIMER_PLASMA, "the plasma's clock is the splash's last restart");
// Timers 1 and 4 are free: the game's virus and input steps run at a fixed
// rate from a stepper of their own (stepper_t), which, unlike a tick
// timer tested once per frame, keeps the rate whatever the display's refresh.
static_assert(VELK_TIMER_TV < PLAY_TICKS_CNT);

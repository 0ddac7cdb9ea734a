// headless.h: the real program, started for tests and benchmarks under Xvfb.
#pragma once

#include "play.h"

// Start the program with these contexts in a 320 x 240 window: vsync through
// EGL (Xvfb's GLX has none), audio discarded unless the caller chose a
// driver, the best score kept in a fresh temporary XDG_DATA_HOME.  Call once
// per process.
play_t *headless_start(const play_ops_t *const *ops);

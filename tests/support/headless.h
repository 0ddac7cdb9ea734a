// headless.h: the environment of the tests and benchmarks that open a window
// under Xvfb, and the real program started in it.
#pragma once

#include "play.h"

// Vsync through EGL (Xvfb's GLX has no swap control) and audio discarded;
// a variable the caller already set is left as it is.  Call before SDL starts.
void headless_environment(void);

// Start the program with these contexts in a 320 x 240 window, in the
// environment above, with the best score kept in a fresh temporary
// XDG_DATA_HOME.  Call once per process.
play_t *headless_start(const play_ops_t *const *ops);

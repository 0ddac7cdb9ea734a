// headless.h: the environment of the tests and benchmarks that open a window
// under Xvfb, and the real program started in it.
#pragma once

#include "play.h"

// A temporary home of the process's own (test-home.h), vsync through EGL
// (Xvfb's GLX has no swap control) and audio discarded; an SDL variable the
// caller already set is left as it is.  Call before SDL starts.
void headless_environment(void);

// Start the program with these contexts in a 320 x 240 window, in the
// environment above, with the best score kept in a fresh XDG_DATA_HOME
// inside that home.  Call once per process.
play_t *headless_start(const play_ops_t *const *ops);

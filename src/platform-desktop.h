// platform-desktop.h: what the desktop platform holds beyond platform.h, for
// its tests: the pacer its frames go through.  Main thread only.
#pragma once

#include "pace.h"

// The pacer platform_gl_start set up for the window and platform_frame_end
// paces its presents with: whether it paces now, whether the swap interval
// was refused.  Good until the next platform_gl_start.
const pace_t *platform_desktop_pace(void);

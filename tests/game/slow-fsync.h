// slow-fsync.h: a disk whose sync is slow, for the tests that time frames.
//
// Linked into a test program, slow-fsync.cpp defines fsync itself (as
// fake-clock.cpp defines SDL_GetTicks), so every sync the program's code
// asks for, of a file or of a folder, first waits the time set here, then
// syncs for real.  A preloaded library would do the same to a program run
// from outside, but not under the sanitizers, whose runtime must come first.
#pragma once

void slow_fsync_set(unsigned ms);  // each fsync waits this long first; 0: none

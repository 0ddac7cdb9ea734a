// play-desktop.cpp: the main loop on the desktop, where the program owns
// its thread: frames run back to back, and the render step paces them.
#include "play.h"

void play_run(play_t *play)
{
    while (play_frame(play)) {
    }
}

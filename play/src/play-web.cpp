// play-web.cpp: the main loop in a browser (emscripten).  A page must never
// block: each animation frame runs one frame of the loop and hands control
// back, and the browser's frame clock paces it (no frames while the page is
// hidden).
#include "play.h"

#include <cstdlib>

#include <emscripten.h>

namespace {

void _play_web_frame(void *arg)
{
    play_t *play = static_cast<play_t *>(arg);
    if (!play_frame(play)) {
        emscripten_cancel_main_loop();
        exit(play_shutdown(play));
    }
}

}  // namespace

void play_run(play_t *play)
{
    // 0 frames a second: one per animation frame.  The 1 unwinds main's
    // stack here, so nothing after this call runs.
    emscripten_set_main_loop_arg(_play_web_frame, play, 0, 1);
}

// page.cpp: the page's hands into the program (see page.h).
#include "page.h"

#include <cstring>

#include <SDL.h>
#include <SDL_mixer.h>

#include "input.h"

namespace {

bool page_muted;
bool page_postmix_set;

// Runs after SDL_mixer has mixed each buffer, on the thread that mixes (the
// page's own, in a browser): a muted mix goes out as silence while the music
// and effects run on, so unmuting picks the tune up where it has got to.
void _page_silence(void *, Uint8 *stream, int len)
{
    if (page_muted)
        memset(stream, 0, (size_t)len);
}

}  // namespace

void page_touch(int down, float dx, float dy)
{
    input_touch_t touch = {(uint8_t)(down != 0), dx, dy};
    input_report_touch(&touch);
}

namespace {

void _page_push(uint32_t intents)
{
    // Before SDL's events start, and after the program ends, nothing reads
    // them: the event is dropped.
    if (!SDL_WasInit(SDL_INIT_EVENTS))
        return;
    SDL_Event event = {};
    event.type = INPUT_EVENT_PAGE;
    event.user.code = (Sint32)(intents & INPUT_ALL);
    SDL_PushEvent(&event);
}

}  // namespace

void page_pause(void)
{
    _page_push(INPUT_PAUSE);
}

void page_tap(void)
{
    _page_push(INPUT_RESUME | INPUT_NEW_GAME);
}

void page_watch(void)
{
    _page_push(INPUT_WATCH);
}

int page_mute(int muted)
{
    page_muted = muted != 0;
    int frequency, channels;
    Uint16 format;
    if (!Mix_QuerySpec(&frequency, &format, &channels))
        return 0;
    // Set once: the hook reads the flag at every buffer.
    if (!page_postmix_set) {
        Mix_SetPostMix(_page_silence, nullptr);
        page_postmix_set = true;
    }
    return 1;
}

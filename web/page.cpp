// page.cpp: the bridge between the program and the page (see page.h for
// the whole contract).
#include "page.h"

#include <cstring>

#include <SDL.h>
#include <SDL_mixer.h>

#include "game.h"
#include "input.h"
#include "play.h"

namespace {

bool page_muted;
bool page_postmix_set;
// Set by page_start; the page's calls that need the framework do nothing
// before it.
play_t *page_play;
// The page silenced the sound when it went out of sight (page_hidden);
// page_sound_back brings it back.
bool page_silenced;
// What the page was last told: the best game can be watched.
bool page_watchable;

// Runs after SDL_mixer has mixed each buffer, on the thread that mixes (the
// page's own, in a browser): a muted mix goes out as silence while the music
// and effects run on, so unmuting picks the tune up where it has got to.
void _page_silence(void *, Uint8 *stream, int len)
{
    if (page_muted)
        memset(stream, 0, (size_t)len);
}

}  // namespace

PAGE_EXPORT void page_touch(int finger, int down, float dx, float dy)
{
    input_touch_t touch = {(uint8_t)(down != 0), dx, dy, finger};
    input_report_touch(&touch);
}

PAGE_EXPORT void page_touch_cancel(void)
{
    input_touch_cancel();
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

PAGE_EXPORT void page_pause(void)
{
    _page_push(INPUT_PAUSE);
}

PAGE_EXPORT void page_watch(void)
{
    _page_push(INPUT_WATCH);
}

PAGE_EXPORT int page_mute(int muted)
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

PAGE_EXPORT void page_hidden(void)
{
    if (!page_play)
        return;
    page_silenced = true;
    game_hide(page_play);
    play_ticks_pause(page_play);
}

void page_start(play_t *play)
{
    page_play = play;
}

void page_keep_files(void)
{
    EM_ASM({ if (Module.velkKeepFiles) Module.velkKeepFiles(); });
}

void page_offer_watch(bool watchable)
{
    if (watchable == page_watchable)
        return;
    page_watchable = watchable;
    // (Two bodies: an argument's name, $0, is an extension -Wpedantic refuses.)
    if (watchable)
        EM_ASM({ if (Module.velkWatchable) Module.velkWatchable(1); });
    else
        EM_ASM({ if (Module.velkWatchable) Module.velkWatchable(0); });
}

void page_sound_back(void)
{
    // Not while the page is out of sight: some browsers (Firefox) run one
    // more frame after the page is hidden, before the game has paused.
    if (!page_silenced || Mix_PausedMusic() || EM_ASM_INT({ return document.hidden ? 1 : 0; }))
        return;
    page_silenced = false;
    EM_ASM({
        var audio = Module.SDL2 && Module.SDL2.audioContext;
        // Any state but running or closed: iOS says "interrupted" after a call.
        if (audio && audio.state !== 'running' && audio.state !== 'closed') audio.resume();
    });
}

// page.cpp: the bridge between the program and the page (see page.h for
// the whole contract).
#include "page.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>
#include <SDL_mixer.h>

#include "game.h"
#include "input.h"
#include "play.h"
#include "random.h"
#include "replay.h"
#include "share.h"
#include "velk-ids.h"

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

namespace {

// The page's side of links (web/link.js made Module.velkLink).  JavaScript
// with named arguments: EM_JS, as EM_ASM's $0 is an extension.
EM_JS(int, _page_link_size, (void), { return Module.velkLink ? Module.velkLink.length : -1; });
EM_JS(void, _page_link_copy, (uint8_t *to), {
    HEAPU8.set(Module.velkLink, to);
    Module.velkLink = null;
});
EM_JS(void, _page_link_failed, (const char *line), {
    if (Module.velkLinkFailed) Module.velkLinkFailed(UTF8ToString(line));
});
EM_JS(void, _page_shareable, (const uint8_t *bytes, int n), {
    if (Module.velkShareable) Module.velkShareable(n > 0 ? HEAPU8.slice(bytes, bytes + n) : null);
});
EM_JS(void, _page_to_beat, (int shown, uint32_t score), {
    if (Module.velkToBeat) Module.velkToBeat(shown ? score >>> 0 : -1);
});

}  // namespace

void page_start(play_t *play)
{
    page_play = play;
    int n = _page_link_size();
    if (n < 0)
        return;
    // The page inflated it within its bound; what it holds is anybody's.
    uint8_t *form = static_cast<uint8_t *>(malloc(n ? (size_t)n : 1));
    char error[256] = "out of memory";
    char line[320];
    if (!form || (_page_link_copy(form), !game_watch_link(form, (size_t)n, error, sizeof(error)))) {
        snprintf(line, sizeof(line), "The link's game is %s", error);
        fprintf(stderr, "Warning: %s\n", line);
        _page_link_failed(line);
    } else {
        // As murv --replay: the game at once, without the splash.
        play_context_enter(play, VELK_CONTEXT_GAME);
    }
    free(form);
}

void page_offer_share(const replay_t *record)
{
    if (!record) {
        _page_shareable(nullptr, 0);
        return;
    }
    size_t size = share_pack_size(record);
    uint8_t *form = static_cast<uint8_t *>(malloc(size));
    if (!form) {
        fputs("Warning: Unable to allocate the game's link: it cannot be shared\n", stderr);
        _page_shareable(nullptr, 0);
        return;
    }
    size_t n = share_pack(record, form, size);
    _page_shareable(form, n <= SHARE_PACKED_MAX ? (int)n : 0);
    free(form);
}

void page_offer_share_text(const char *text, size_t n)
{
    replay_t record = {};
    char error[256];
    if (!replay_read(&record, text, n, RANDOM_GENERATORS, error, sizeof(error))) {
        fprintf(stderr, "Warning: Unable to share the game: %s\n", error);
        page_offer_share(nullptr);
        return;
    }
    page_offer_share(&record);
    replay_free(&record);
}

void page_offer_beat(bool shown, uint32_t score)
{
    _page_to_beat(shown ? 1 : 0, score);
}

void page_asking_initials(bool asking)
{
    if (asking)
        EM_ASM({ if (Module.velkAsking) Module.velkAsking(1); });
    else
        EM_ASM({ if (Module.velkAsking) Module.velkAsking(0); });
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

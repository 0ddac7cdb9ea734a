// page.h: the one bridge between the browser build and the page around it
// (web/index.html, and the loader's start-up script web/pre.js).  Every call
// the page makes into the program, and every call the program makes into
// the page, is here and in page.cpp; nothing else in the program names the
// page.  Main thread only (a page has one).
//
// The whole contract:
//
// The page calls (exports).  Each is named page_*, reached from the page's
// script as Module._page_*, and marked PAGE_EXPORT where page.cpp defines
// it, which exports it from the WebAssembly: there is no list of exports to
// keep.  The build checks (tools/web/exports.py) that every export page.h
// declares is so marked and exported, and that every Module._* the page's
// scripts call is one of them, so a call the program does not answer cannot
// ship.  The page guards each call with Module.calledRun (runtimeInitialized
// in pre.js): none is made before main starts; each is safe after it ends.
//   page_touch(finger, down, dx, dy)  the finger that walks (index.html)
//   page_touch_cancel()       every finger is gone, lifted or not (index.html)
//   page_pause()              the pause button (index.html)
//   page_watch()              the watch button (index.html)
//   page_mute(muted)          the mute button and the stored choice (index.html)
//   page_hidden()             the page went out of sight (pre.js)
//
// The program calls (the page's callbacks, on Module; each may be absent,
// and then nothing happens):
//   Module.velkKeepFiles()     copy the data folder to the page's storage,
//                              after a save (pre.js; page_keep_files)
//   Module.velkWatchable(0|1)  show or hide the watch button (index.html;
//                              page_offer_watch)
//   Module.velkShareable(bytes|null)  the compact form of the game the share
//                              button sends (a Uint8Array of its own), or
//                              null: no game to share (index.html, which
//                              makes the link with web/link.js;
//                              page_offer_share)
//   Module.velkAsking(0|1)     the game asks for initials, or no longer
//                              does: the body is marked "asking"
//                              (index.html; page_asking_initials)
//   Module.velkToBeat(score)   the score to beat after a link's game, or -1
//                              (index.html; page_offer_beat)
//   Module.velkLinkFailed(line)  the page's link could not be played: the
//                              line says why (index.html; page_start)
// and reads one value: Module.velkLink, the compact form of the game of
// the link the page was opened with, which web/link.js inflated before
// main started (page_start).
//
// The audio context: Module.SDL2.audioContext, made by the page in the
// player's first gesture (index.html) and played into by SDL's audio.  The
// page suspends it the moment it is hidden (pre.js, then page_hidden); the
// program resumes it when the music plays again (page_sound_back), and the
// page closes it when the program ends (Module.quit in pre.js).
//
// The rest of what pre.js and index.html hand each other on Module
// (velkWaitForGesture, velkEnded, onAbort, quit) is between the two of them
// and the loader: the program never calls it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <emscripten.h>

struct play_t;

// Marks a definition as called by the page: exported from the WebAssembly
// under its C name, which is how the page finds it (Module._name).
#define PAGE_EXPORT extern "C" EMSCRIPTEN_KEEPALIVE

// ---------------------------------------------------------------------------
// The page calls.

extern "C" {

// The finger that walks, as the page numbers it (its pointer id): `down`,
// and its offset from where it landed in CSS px (y down).  Called when it
// lands, at every move and when it lifts; the game reads the last report at
// each step (input_read_walk).  A finger that lands is also a tap: resume a
// paused game, or play again after a game over (as a new key press, so the
// game's own second after the score still holds).
void page_touch(int finger, int down, float dx, float dy);

// Every finger is gone, whether or not its lift was seen (a system gesture,
// a call screen, a rotation): the stick lets go, as when the finger lifts.
void page_touch_cancel(void);

// The page's pause button: pause a game in play, resume a paused one (as P).
// Queued as an event, read in order with the keys and the controller.
void page_pause(void);

// The page's watch button, shown after a game over when the best game can
// be watched (page_offer_watch): watch it (as R).  Queued as page_pause.
void page_watch(void);

// Silence the mix (`muted` non-zero) or let it sound; the game's own
// volumes are left as they are.  Returns 1 when the program has sound to
// silence, 0 when its audio never opened (the page then shows the sound off).
int page_mute(int muted);

// The page went out of sight (another tab in front, a minimised window):
// called by the page's own visibilitychange handler, which has already
// suspended the sound.  It acts before the next frame, which a hidden page
// does not get: a game in play pauses now, and every timer stands still, so
// none counts the time the page was away (the stretch is dropped at the
// first reading after it).  Nothing before page_start.
void page_hidden(void);

}

// ---------------------------------------------------------------------------
// The program calls (the browser platform, web/platform-web.cpp).

// The framework is up: the page's calls act on `play` from now on.  A page
// opened with a link plays its game first (game_watch_link), or tells the
// page why it cannot.
void page_start(play_t *play);

// Have the page copy the data folder to its storage (after a save).  The
// page holds the storage, the lock other pages of the game take turns by,
// and the line that tells the player when a copy failed.
void page_keep_files(void);

// Whether the best game can be watched now; the page hears of a change only.
void page_offer_watch(bool watchable);

// The game the page's share button sends as a link, or null for none (the
// button hides).  The compact form is made here, the link by the page.
struct replay_t;
void page_offer_share(const replay_t *record);
// The same for a record's text (a file's bytes, as replay_read takes them):
// one warning and no button when it cannot be read.
void page_offer_share_text(const char *text, size_t n);

// The game asks for initials, or no longer does.
void page_asking_initials(bool asking);

// After a link's game: its score is the one to beat (the page shows a line
// while `shown`).
void page_offer_beat(bool shown, uint32_t score);

// At the end of each frame: the sound the page silenced when it went out of
// sight comes back with the music (at the first frame in view, unless the
// game was paused, and then when the player resumes it).
void page_sound_back(void);

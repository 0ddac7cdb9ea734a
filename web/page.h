// page.h: what the page around the browser build hands the program besides
// SDL's own events: the finger it tracks over the whole page (a touch stick,
// so letterbox bars walk too), the intents of its buttons and taps, and the
// player's sound choice.  Called from the page's script (index.html), main
// thread only; each is safe before the program has started and after it
// has ended.  The program tells the page in turn, through
// Module.velkWatchable(0 or 1), whether the best game can be watched
// (platform-web.cpp).
#pragma once

extern "C" {

// The first finger on the page: `down`, and its offset from where it landed
// in CSS px (y down).  Called when it lands, at every move and when it lifts;
// the game reads the last report at each step (input_join_touch).
void page_touch(int down, float dx, float dy);

// The page's pause button: pause a game in play, resume a paused one (as P).
// Queued as an event, read in order with the keys and the controller.
void page_pause(void);

// A new finger down on the page (not one still down from before): resume a
// paused game, or play again after a game over (as a new key press, so the
// game's own second after the score still holds).  Queued as page_pause.
void page_tap(void);

// The page's watch button, shown after a game over when the best game can
// be watched (Module.velkWatchable tells the page): watch it (as R).
// Queued as page_pause.
void page_watch(void);

// Silence the mix (`muted` non-zero) or let it sound; the game's own
// volumes are left as they are.  Returns 1 when the program has sound to
// silence, 0 when its audio never opened (the page then shows the sound off).
int page_mute(int muted);

}

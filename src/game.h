// game.h: the game context, context 2 of the program.
//
// One level is one adult, one television, eight viruses and ten babies over
// the plasma background; the player carries babies to the edges of the
// screen while viruses rise, and the game ends when a virus or an infection
// touches the adult.  The score, and the best score kept between runs, show
// at game over; a deliberate press then starts a new level.  Input comes as
// intents (input.h); the steps run at a fixed rate (stepper.h); a pause
// dims the scene (pause-overlay.h); the score rows are score-rows.h's.
//
// The rest of the program needs game_ops and the few calls below; the
// game's state and steps, which its tests drive, are in game-internal.h, and
// its rules in rules.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "play.h"

// init game_init, enter game_enter (music, plasma, first level), leave
// nothing, update game_update, render murv_render, dispatch game_dispatch.
extern const play_ops_t game_ops;

// The player can no longer see the game (a browser page went out of sight):
// a game in play pauses now, as for a minimised window, and waits for the
// player to resume it.  For callers outside the loop; nothing when the game
// is not the current context.
void game_hide(play_t *play);

// The loop has ended (a closed window, a TERM signal): an entry of the top
// ten being made is kept with the initials shown, as a quit keeps it.
void game_end(play_t *play);

// Whether the best game can be watched now (R, the controller's Y, or a
// browser page's watch button): a game over waits for the next press, and
// the best game's record is there.  For callers outside the loop; false
// whenever the game is not the current context.  Cheap while a game is in
// play; while a game over waits, it looks for the file.
bool game_watchable(play_t *play);

// Set before start-up to play this record back instead of a game, with the
// splash skipped: the program ends after its score has shown (murv --replay).
extern const char *game_replay_file;

// A page opened with a link: `n` bytes of its game's compact form (share.h,
// inflated by the page), read and played once unseen.  When it reaches
// what it claims, the game context's next entry (the caller enters it,
// splash skipped) watches it first; the game then goes on as usual, its
// score the one to beat.  False, with one line in `error`, and nothing
// changed, otherwise.  Before the loop starts.
bool game_watch_link(const uint8_t *form, size_t n, char *error, size_t error_size);

// murv --verify: play `path` (a file, or a link) back with nothing drawn, as fast as it goes,
// and print "score N" and "ok", or the first step that differs and
// "desync", on `out`; a file that cannot be played is one "Fatal error: "
// line on standard error.  Returns the exit status: 0 ok, 1 otherwise.
int game_verify(const char *path, FILE *out);

// murv --share: print on `out` the link of the game in `path` (a file or a
// link), or of the best game when `path` is null, after the page's address
// the build was given (VELK_PAGE_URL; without one, the part from "#", and a
// note on standard error).  A game that cannot be shared is one "Fatal
// error: " line on standard error.  Returns the exit status.
int game_share(const char *path, FILE *out);

// table-screen.h: the table of the ten best games on screen, and the idle
// cycle of their games.
//
// After an entry is made, the table shows under the game's score with the
// new entry in yellow.  Left idle on the score screen (GAME_WAIT_KEY) for
// the idle time (initials_idle_ms: 20 s), the game shows the table alone,
// then plays the entries' games one after another (the REPLAY mark, and the
// entry's rank and initials top right), then the table again, round and
// round.  A deliberate press starts a new game, R watches the best game, a
// finger on a row of a table shown plays that entry.
#pragma once

#include <cstdint>

#include <SDL.h>

#include "table.h"
#include "text-node.h"

struct game_t;
struct play_t;

enum table_cycle_t : uint8_t {
    TABLE_CYCLE_OFF = 0,    // the score screen, or a game
    TABLE_CYCLE_TABLE = 1,  // the table alone, for the idle time
    TABLE_CYCLE_PLAY = 2,   // an entry's game plays back
};

constexpr char TABLE_SCREEN_TITLE[] = "TOP TEN";
constexpr char TABLE_SCREEN_HINT[] = "PRESS TO PLAY";

struct table_screen_t {
    text_line_t title, hint, label;
    text_line_t rows[TABLE_SIZE];
    int marked;             // the row of this run's last entry, in yellow; -1 for none
    int shown;              // the rows shown (0 when the table is not on screen)
    uint8_t cycle;          // table_cycle_t
    int entry;              // the entry playing, or the next to play
    uint32_t since_ms;      // the score screen was left idle, or the table shown, at this time
};

// A table row as it shows: "10. KJB     1234560".
void table_screen_row(const table_entry_t *e, int rank, char *out, size_t size);
// The table under the score, the row `marked` in yellow (-1: none); rows
// appear when the table has them.
void table_screen_show_under_score(game_t *game, int marked);
// Take every line off the screen (the cycle's label too).
void table_screen_hide(game_t *game);
// The score screen is waiting (GAME_WAIT_KEY) from `now_ms` on, left alone.
void table_screen_wait(game_t *game, uint32_t now_ms);
// Once a frame, before the game's own update: starts the idle cycle once
// the score screen has been left alone long enough, moves it on, and plays
// the next entry when one ends.
void table_screen_update(play_t *play, game_t *game, uint32_t now_ms);
// The intents of an event or a tap while the cycle runs: a new game or the
// best game's watching ends the cycle (true: the game then acts on them as
// on the score screen); anything else it keeps (false: nothing more to do).
bool table_screen_act(game_t *game, uint32_t intents, uint32_t now_ms);
// A finger put down on a row of the table shown plays that entry's game:
// true when it did.
bool table_screen_finger(play_t *play, game_t *game, const SDL_TouchFingerEvent *finger, uint32_t now_ms);

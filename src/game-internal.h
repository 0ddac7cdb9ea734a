// game-internal.h: the game context's state and steps, for the game itself
// (game.cpp, rules.cpp, game-replay.cpp) and its tests and benchmarks.  The
// rest of the program includes game.h; the rules' entities are in rules.h.
#pragma once

#include <cstdint>

#include <SDL.h>

#include "pad.h"
#include "play.h"
#include "qarn.h"
#include "stage.h"

#include "best.h"
#include "game.h"
#include "initials-screen.h"
#include "input.h"
#include "replay.h"
#include "rules.h"
#include "score-rows.h"
#include "table.h"
#include "stepper.h"
#include "table-screen.h"

// Game states.
enum : uint32_t {
    GAME_RUNNING = 0,      // the level is in play
    GAME_OVER = 1,         // the adult is infected; the score is built at the next update
    GAME_SCORE_SHOWN = 2,  // the score is shown; keys do not restart for 1000 ms
    GAME_WAIT_KEY = 3,     // a new press of a key (not a repeat, a lone modifier, P or the
                           // full-screen keys) or A or Start starts a new level
    GAME_INITIALS = 4,     // a score that enters the table: its initials are asked (initials-screen.h),
                           // then GAME_SCORE_SHOWN
};

// A record played back in the level's place (game-replay.cpp): the steps and
// the television's going come from the record, not from the keys and the
// clock.
struct game_watch_t {
    replay_t rec;         // the record, as read from its file
    uint32_t step;        // steps played back
    uint32_t item;        // the next item of rec.items to play
    uint32_t used;        // steps of items[item] already played, when it is a run
    uint32_t desync;      // the first step whose hash differed from the record's, 0 while none
    uint64_t draws_back;  // the game's draws when the watching began, drawn again at its end
};

struct game_t {
    uint32_t state;             // GAME_*
    stage_t *root;              // the root context's root stage
    stage_t *game_stage;        // "game", the level's subtree; null before the first level
    stage_t *babies;            // "babies", under game_stage
    stage_t *viruses;           // "viruses", under game_stage
    stage_t *plasma;            // the background, under root, for the whole run
    stage_t *score_stage;       // "score", under game_stage
    qarn_t *index;              // one index for the whole run, emptied at each level
    pad_t *entity_pad;          // the allocator of the level's entities
    adult_t *adult;
    tv_t *tv;
    virus_t *virus[GAME_VIRUSES];
    score_rows_t rows;            // the matrices of the score rows shown at game over
    stepper_t stepper;       // the virus and input steps
    stage_t *pause_stage;         // "pause": the dimmed overlay, under root, for the whole run
    float pause_shade_x[16];      // the shade over the whole window
    float pause_label_x[16];      // the "paused" picture
    unsigned paused : 1;          // play is paused (only ever in GAME_RUNNING)
    unsigned pause_drawn : 1;     // the dimmed frame has been asked for
    best_t best;                  // the best score and where it is kept
    table_keep_t *table;          // the top ten and where it is kept
    entity_t *entities;           // every entity of the level, newest first (the state hash walks them)
    replay_t record;              // the level as it is played
    game_watch_t watch;           // the record played back while `watching`
    stage_t *replay_mark;         // "replay": the REPLAY mark, under root, shown while watching
    float replay_mark_x[16];
    uint32_t last_score;          // the last game played, shown again after watching the best
    unsigned last_new_best : 1;   // that game set the best
    unsigned watching : 1;        // the level is watch.rec played back
    unsigned watch_only : 1;      // the program plays one record back and exits (murv --replay)
    // A game that came as a link (game-share.cpp): watched first, then its
    // score is the one to beat until the next game starts.
    unsigned watch_link : 1;      // the level is the link's game played back
    unsigned beat : 1;            // the link's game was watched; no game played since
    uint32_t beat_score;          // the score its game reached
    stage_t *arcade_stage;        // "arcade": the initials entry's and the table's lines, under root
    initials_screen_t entry;      // the initials asked at a game over that enters the table
    table_screen_t board;         // the table shown, and the idle cycle of its entries' games
};

// Context steps.
void *game_init(play_t *play, int argc, char **argv);
void game_enter(play_t *play, void *context);
void game_leave(play_t *play, void *context);
void game_update(play_t *play, void *context);
void game_dispatch(play_t *play, void *context, const SDL_Event *event);

// A new level in play: its record begun (the numbers drawn before it
// counted), the level built (rules.h), the steps counted from now.
void game_reset(game_t *game);

// The walk asked for now: the keys, the first controller and a finger on a
// touch screen, all at once; what each step in play is given.
input_walk_t game_read_walk(void);

// Pause and resume play (GAME_RUNNING only; music, steps and tick timers
// stop while paused).  Pausing a paused game or resuming a running one does
// nothing.
void game_pause(play_t *play, game_t *game);
void game_resume(play_t *play, game_t *game);
// Act on the intents of one event (input.h): quit, pause, resume, focus, and
// a new level after the score has shown.  The full-screen switch is the
// root's (murv_act).
void game_act(play_t *play, game_t *game, uint32_t intents);
// The score screen's game can be sent as a link (platform_offer_share): the
// game just played, whole; none after a link's game, whose score is to beat.
void game_offer_share_last(game_t *game);

// Replays (game-replay.cpp).
//
// The version recorded in every record this build makes.
extern const char *const game_version;
// A hash of everything that decides the rest of the level: every entity's
// kind, exact position, flags, whether it is carried or shown, the babies
// rescued, and the game's state.
uint64_t game_hash(game_t *game);
// Recording: game_reset begins the level's record; game_update reserves
// room before a frame's steps, records each step's walk (and the hash every
// REPLAY_HASH_EVERY steps) and the television's going; the game over ends it.
void game_record_begin(game_t *game);
void game_record_reserve(game_t *game, int steps);
inline void game_record_step(game_t *game, input_walk_t walk)
{
    // Every step of every game: a few instructions inline, and branches that
    // go the same way 29 times in 30 (game_bench's BM_StepCompare times it).
    replay_t *r = &game->record;
    replay_add_step(r, replay_walk_code(walk.x, walk.y, walk.asked));
    if (replay_hash_due(r))
        replay_add_hash(r, game_hash(game));
}
void game_record_event(game_t *game, uint8_t what);
void game_record_end(game_t *game);
// Playing back: read `path` and put its level in place of the current one
// (the REPLAY mark shows), its steps counted from now.  False, with what is wrong with the file in
// `error` (one line without a newline), and the game as it was.
bool game_watch_begin(play_t *play, game_t *game, const char *path, char *error, size_t error_size);
// The same for a record's text already in memory (a table entry's game).
bool game_watch_text(play_t *play, game_t *game, const char *text, size_t n, char *error, size_t error_size);
// The same for a record already read, with a generator of RANDOM_GENERATORS
// (replay_read was given them); `*record` becomes the watch's and is left
// empty.
void game_watch_record(play_t *play, game_t *game, replay_t *record);
// One step from the record, its events first (game_step); false when none
// is left.  A hash that differs from the record's is noted in watch.desync.
bool game_watch_step(play_t *play, game_t *game);
// The frame's `steps` from the record, as game_watch_step gives them, until
// the level is over; a record that ends before its game does ends it.
void game_watch_steps(play_t *play, game_t *game, int steps);
// The record's last events, the final hash checked; the random numbers are
// put back where the game left them and the mark hidden.  Returns the first
// step that differed, 0 when the playback matched its record throughout.
uint32_t game_watch_end(game_t *game);
// A game with nothing drawn and no window, for murv --verify, tools and
// benchmarks: its nodes are plain stages, `*play` a zeroed framework state
// for the tick timers the rules restart.  No level yet: game_reset or
// game_watch_begin makes one.  Freed whole by game_unseen_free.
game_t *game_unseen_new(play_t **play);
void game_unseen_free(game_t *game, play_t *play);
// game_verify, murv --verify, is in game.h.

// Games that come as links (game-share.cpp).
// Play `rec`, a link's record without its hashes (share_unpack), with
// nothing drawn: it gets its hashes, and true when it reaches the final
// hash and score it claims; else false, `rec` empty, and one line in
// `error`.  Not while an unseen game exists (it makes one of its own).
bool game_link_check(replay_t *rec, char *error, size_t error_size);
// Read a record from `where`: a file, or a link (share_is), checked by
// game_link_check.  False with one line in `error`.
bool game_record_load(const char *where, replay_t *rec, char *error, size_t error_size);
// game_enter: watch the record game_watch_link left, if any (true).
bool game_watch_first_begin(play_t *play, game_t *game);

// game-internal.h: the game's records and steps, for the game itself and
// its tests and benchmarks.  The rest of the program needs only game.h.
//
// One level is one adult, one television, eight viruses and ten babies over
// the plasma background.  Every entity is an entity_t taken from the level's
// pad (records never move, so sprite nodes can hold the address of their
// entity's matrix) and filed in one spatial index under its box; every contact
// is found by searching that index with an entity's box.  All positions are in
// normalised device coordinates, y up, with no aspect correction.
#pragma once

#include <cstdint>

#include <SDL.h>

#include "pad.h"
#include "play.h"
#include "qarn.h"
#include "stage.h"

#include "best.h"
#include "game.h"
#include "input.h"
#include "replay.h"
#include "score-rows.h"
#include "stepper.h"

// Game states.
enum : uint32_t {
    GAME_RUNNING = 0,      // the level is in play
    GAME_OVER = 1,         // the adult is infected; the score is built at the next update
    GAME_SCORE_SHOWN = 2,  // the score is shown; keys do not restart for 1000 ms
    GAME_WAIT_KEY = 3,     // a new press of a key (not a repeat, a lone modifier, P or the
                           // full-screen keys) or A or Start starts a new level
};

// Entity kinds.
enum : uint32_t {
    ENTITY_BABY = 0,   // waiting to be picked up, or carried
    ENTITY_ADULT = 1,  // the player
    ENTITY_VIRUS = 2,  // a moving virus, or a baby a virus reached (a stationary infection)
    ENTITY_TV = 3,     // the television
};

// Bits of entity_t::flags (adult only).
constexpr uint8_t ENTITY_FROZEN = 1;  // stuck at the television until it goes

struct entity_t {
    uint32_t kind;          // ENTITY_*
    stage_t *node;          // the sprite; replaced by a virus sprite on infection
    qarn_object_t *object;  // filed in the index by the first entity_update; user pointer = this record
    v2f_t pos;              // centre
    float scale[3];         // x and y are the sprite's half-width and half-height
    float model_x[16];      // column-major; the sprite node reads it at every draw
    qarn_aabb_t aabb;       // the box the entity is filed and searched under
    uint32_t rescued;       // adult: babies delivered this level
    uint8_t flags;          // adult: ENTITY_FROZEN
    entity_t *held;         // adult: the baby being carried, or null
    entity_t *next;         // the level's entities, newest first (game_t::entities)
};
typedef entity_t adult_t;
typedef entity_t baby_t;
typedef entity_t virus_t;
typedef entity_t tv_t;

constexpr int GAME_VIRUSES = 8;
constexpr int GAME_BABIES = 10;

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
    pad_t *entity_pad;          // the level's entity records
    adult_t *adult;
    tv_t *tv;
    virus_t *virus[GAME_VIRUSES];
    score_rows_t rows;            // the matrices of the score rows shown at game over
    game_stepper_t stepper;       // the virus and input steps
    stage_t *pause_stage;         // "pause": the dimmed overlay, under root, for the whole run
    float pause_shade_x[16];      // the shade over the whole window
    float pause_label_x[16];      // the "paused" picture
    unsigned paused : 1;          // play is paused (only ever in GAME_RUNNING)
    unsigned pause_drawn : 1;     // the dimmed frame has been asked for
    best_t best;                  // the best score and where it is kept
    entity_t *entities;           // every entity of the level, newest first (the state hash walks them)
    replay_t record;              // the level as it is played
    game_watch_t watch;           // the record played back while `watching`
    stage_t *replay_mark;         // "replay": the REPLAY mark, under root, shown while watching
    float replay_mark_x[16];
    uint32_t last_score;          // the last game played, shown again after watching the best
    unsigned last_new_best : 1;   // that game set the best
    unsigned watching : 1;        // the level is watch.rec played back
    unsigned watch_only : 1;      // the program plays one record back and exits (murv --replay)
};

// What the movement keys ask of the adult in one input step.
struct game_move_t {
    float dx;
    float dy;
    int asked;  // some movement key is down (opposite keys may still cancel out)
};

// The search context of a virus.
struct virus_search_ctx_t {
    game_t *game;
    virus_t *virus;
};

// Context steps.
void *game_init(play_t *play, int argc, char **argv);
void game_enter(play_t *play, void *context);
void game_leave(play_t *play, void *context);
void game_update(play_t *play, void *context);
void game_dispatch(play_t *play, void *context, const SDL_Event *event);

// Levels.
void game_reset(game_t *game);                     // throw the level away and build a new one
baby_t *baby_new(game_t *game, stage_t *parent);   // a new baby at a random place

// Entities.
void entity_update(game_t *game, entity_t *e);     // matrix and box from pos and scale; file in the index

// The timed phases of an update and the search callbacks.
void update_viruses(play_t *play, game_t *game);
void update_adult(play_t *play, game_t *game);
// The movement of one input step for the walk input_read_walk reads from
// a keyboard state and, when `pad` is not null, the controller.
game_move_t game_read_move(const uint8_t *keys, const input_pad_t *pad);
void adult_move(game_t *game, game_move_t move);   // the input step for a given movement
int virus_search(void *data, qarn_object_t *object, const v2f_t *pos, const qarn_aabb_t *aabb, void *user);
int adult_search(void *data, qarn_object_t *object, const v2f_t *pos, const qarn_aabb_t *aabb, void *user);

// Pause and resume play (GAME_RUNNING only; music, steps and tick timers
// stop while paused).  Pausing a paused game or resuming a running one does
// nothing.
void game_pause(play_t *play, game_t *game);
void game_resume(play_t *play, game_t *game);
// Act on the intents of one event (input.h): quit, pause, resume, focus, and
// a new level after the score has shown.  The full-screen switch is the
// root's (murv_act).
void game_act(play_t *play, game_t *game, uint32_t intents);

// The score for `rescued` babies, and its ten digits, most significant first.
uint32_t game_score(uint32_t rescued);
void game_score_digits(uint32_t rescued, unsigned digits[10]);

// A random coordinate in [-1, 1) from the C library's rand(), the game's
// only source of randomness.
float game_random(void);
// How many numbers game_random has drawn since the program started.
uint64_t game_random_draws(void);
// Start rand() again as a program that never seeded it, and draw `draws`
// numbers: game_random then goes on as it did after that many.
void game_random_restart(uint64_t draws);

// The move of a walk.
game_move_t game_walk_move(input_walk_t walk);
// The television goes and the adult is free; true when either changed.
bool game_tv_gone(game_t *game);

// Replays (game-replay.cpp).
//
// The version recorded in every record this build makes.
extern const char *const game_version;
// A hash of everything that decides the rest of the level: every entity's
// kind, exact position, flags, whether it is carried or shown, the babies
// rescued, and the game's state.
uint64_t game_hash(game_t *game);
// Recording: game_reset begins the level's record (not while watching);
// game_update reserves room before a frame's steps; update_adult records
// each step's walk (and the hash every REPLAY_HASH_EVERY steps) and
// game_update the television's going; the game over ends it.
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
// (the REPLAY mark shows).  False, with what is wrong with the file in
// `error` (one line without a newline), and the game as it was.
bool game_watch_begin(play_t *play, game_t *game, const char *path, char *error, size_t error_size);
// One step from the record, its events first; false when none is left.  A
// hash that differs from the record's is noted in watch.desync.
bool game_watch_step(play_t *play, game_t *game);
// The record's last events, the final hash checked; the random numbers are
// put back where the game left them and the mark hidden.  Returns the first
// step that differed, 0 when the playback matched its record throughout.
uint32_t game_watch_end(game_t *game);
// A game with nothing drawn and no window, for murv --verify, tools and
// benchmarks: its nodes are plain stages, `*play` a zeroed framework record
// for the tick timers the rules restart.  No level yet: game_reset or
// game_watch_begin makes one.  Freed whole by game_unseen_free.
game_t *game_unseen_new(play_t **play);
void game_unseen_free(game_t *game, play_t *play);
// game_verify, murv --verify, is in game.h.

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
};
typedef entity_t adult_t;
typedef entity_t baby_t;
typedef entity_t virus_t;
typedef entity_t tv_t;

constexpr int GAME_VIRUSES = 8;
constexpr int GAME_BABIES = 10;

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

// A random coordinate in [-1, 1) from the C library's rand().
float game_random(void);

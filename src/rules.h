// rules.h: the game's rules: the level's entities (the adult, the viruses,
// the babies, the television), the searches that find their contacts, and
// the step that moves them.
//
// One level is one adult, one television, eight viruses and ten babies over
// the plasma background.  Every entity is an entity_t taken from the level's
// allocator (entities never move, so sprite nodes can hold the address of
// their entity's matrix) and filed in one spatial index under its box; every
// contact is found by searching that index with an entity's box.  All
// positions are in normalised device coordinates, y up, with no aspect
// correction.  Everything the rules read comes from the level, the random
// numbers (random.h) and each step's inputs, so a level played again with
// the same inputs is the same level.
#pragma once

#include <cstdint>

#include "input.h"
#include "play.h"
#include "qarn.h"
#include "stage.h"

struct game_t;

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
    qarn_object_t *object;  // filed in the index by the first entity_update; user pointer = this entity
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
// The television stays this long after it shows; the clock decides, between
// steps, when it goes (game_tv_gone).
constexpr uint32_t GAME_TV_STAY_MS = 3000;

// What the walk asks of the adult in one step.
struct game_move_t {
    float dx;
    float dy;
    int asked;  // some direction is asked for (opposite ones may still cancel out)
};

// The search context of a virus.
struct virus_search_ctx_t {
    game_t *game;
    virus_t *virus;
};

// Bits of game_input_t::events: what happened since the step before.
constexpr uint32_t GAME_EVENT_TV_GONE = 1u << 0;  // the television went, and the adult is free

// What decides one step besides the level: the events since the step before,
// and the walk asked for.
struct game_input_t {
    uint32_t events;  // GAME_EVENT_*
    input_walk_t walk;
};

// One step of the level, the same in play and played back: the events
// first, then the viruses rise and search, then the adult walks and
// searches.  A game over in one phase does not stop the other.  `play`'s
// television timer starts when the television shows.
void game_step(play_t *play, game_t *game, game_input_t in);

// Throw the level away and build a new one in its place, in play
// (GAME_RUNNING): the level's allocator, stages and index emptied whole.
void game_level_new(game_t *game);
// A new baby at a random place under `parent`.
baby_t *baby_new(game_t *game, stage_t *parent);
// Matrix and box from pos and scale; file the entity in the index.
void entity_update(game_t *game, entity_t *e);
// The configuration of a plain stage under `parent`.
stage_conf_t game_stage_conf(stage_t *parent, int layer, const char *name, int active);

// The two phases of a step, and their search callbacks.
void update_viruses(play_t *play, game_t *game);
void adult_move(game_t *game, game_move_t move);
int virus_search(void *data, qarn_object_t *object, const v2f_t *pos, const qarn_aabb_t *aabb, void *user);
int adult_search(void *data, qarn_object_t *object, const v2f_t *pos, const qarn_aabb_t *aabb, void *user);

// The move of a walk.
game_move_t game_walk_move(input_walk_t walk);
// The television goes and the adult is free; true when either changed.
bool game_tv_gone(game_t *game);
// The score for `rescued` babies.
uint32_t game_score(uint32_t rescued);

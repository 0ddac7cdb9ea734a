// game.h: the game context.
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

// The fixed step rate of the virus and input steps.  30 a second is what a
// 60 Hz display gave when these steps were 20 ms timers tested once per
// 16.7 ms frame (the test passed every second frame), so the game on the most
// common display plays exactly as before, and now at the same speed on every
// other display too.
constexpr uint32_t GAME_STEPS_PER_SECOND = 30;
// A late frame runs the steps that fell due, but never more than this many:
// a stall (a dragged window, a busy machine) must not fast-forward the game.
constexpr int GAME_STEPS_MAX = 4;

// A fixed-rate stepper fed by a millisecond clock.  It keeps the time owed
// in thirtieths of a millisecond, so the steps come exactly 1000/30 ms apart
// on average whatever the frame times, with no rounding drift.  A tick timer
// with play_ticks_elapsed cannot do this: it drops the lateness and runs at
// most one step per frame, so the rate depends on the display's (a 20 ms
// step ran 30 times a second at 60 Hz, 40 at 120 Hz, 48 at 144 Hz).  Kept
// apart from the framework's clock so that tests can feed it any frame
// times.
struct game_stepper_t {
    uint32_t last;  // clock reading at the last advance, ms
    uint32_t owed;  // time not yet stepped, in 1/GAME_STEPS_PER_SECOND ms
};

// Count from `now`, a quarter of a step owed.
void game_stepper_start(game_stepper_t *stepper, uint32_t now);
// The number of steps due at `now` (0 to GAME_STEPS_MAX); the rest is owed
// to later calls, except that steps beyond the cap are dropped.
int game_stepper_advance(game_stepper_t *stepper, uint32_t now);

struct game_t {
    uint32_t state;             // GAME_*
    stage_t *root;              // the root context's root stage
    stage_t *game_stage;        // "game", the level's subtree; null before the first level
    stage_t *babies;            // "babies", under game_stage
    stage_t *viruses;           // "viruses", under game_stage
    stage_t *plasma;            // the background, under root, for the whole run
    stage_t *score;             // "score", under game_stage
    qarn_t *index;              // one index for the whole run, emptied at each level
    pad_t *entity_pad;          // the level's entity records
    adult_t *adult;
    tv_t *tv;
    virus_t *virus[GAME_VIRUSES];
    float digit_model_x[10][16];  // the score digits' matrices, place 0 most significant
    float best_model_x[10][16];   // the best score's digits, one row under the score
    float best_label_x[16];       // the "BEST" picture left of that row
    float new_label_x[16];        // the "NEW" picture right of that row, when the best is this game's
    game_stepper_t stepper;       // the virus and input steps
    stage_t *pause_stage;         // "pause": the dimmed overlay, under root, for the whole run
    float pause_shade_x[16];      // the shade over the whole window
    float pause_label_x[16];      // the "paused" picture
    unsigned paused : 1;          // play is paused (only ever in GAME_RUNNING)
    unsigned pause_drawn : 1;     // the dimmed frame has been asked for
    unsigned focus_held : 1;      // a focus loss during a full-screen switch waits to be judged
    uint32_t focus_lost_at;       // SDL_GetTicks of that loss
    best_t best;                  // the best score and where it is kept
};

// What the movement keys ask of the adult in one input step.
struct game_move_t {
    float dx;
    float dy;
    int held;  // some movement key is down (opposite keys may still cancel out)
};

// What the first game controller asks in one input step: its D-pad buttons
// and its left stick (SDL's axis range, y positive downwards).
struct game_pad_t {
    uint8_t up, down, left, right;  // D-pad buttons held
    int16_t stick_x, stick_y;       // left stick
};

// The stick counts only beyond a quarter of its range from the centre, in
// any direction, so a worn stick resting off centre does not walk the adult.
// Beyond that it walks one of eight ways, the nearest to where it points:
// within 22.5 degrees of an axis straight along that axis, else diagonally.
constexpr int16_t GAME_STICK_DEAD_ZONE = 32767 / 4;

// The search context of a virus.
struct virus_search_ctx_t {
    game_t *game;
    virus_t *virus;
};

extern const play_ops_t game_ops;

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
void mat4_mul(float *out, const float *a, const float *b);  // out = a x b, column-major 4x4

// The timed phases of an update and the search callbacks.
void update_viruses(play_t *play, game_t *game);
void update_adult(play_t *play, game_t *game);
// The movement from a keyboard state indexed by scancode and, when `pad` is
// not null, the first controller's D-pad and stick: every source counts at
// once, and opposite directions cancel as opposite keys do.
game_move_t game_read_move(const uint8_t *keys, const game_pad_t *pad);
// Where a stick at (x, y) (SDL's axis range, y positive downwards) walks:
// each of x and y is -1, 0 or 1, y positive upwards; (0, 0) inside the dead
// zone.
struct game_stick_t {
    int x, y;
};
game_stick_t game_read_stick(int16_t x, int16_t y);
// The D-pad and left stick of the first opened game controller; false if none.
bool game_read_pad(game_pad_t *pad);
void adult_move(game_t *game, game_move_t move);   // the input step for a given movement
int virus_search(void *data, qarn_object_t *object, const v2f_t *pos, const qarn_aabb_t *aabb, void *user);
int adult_search(void *data, qarn_object_t *object, const v2f_t *pos, const qarn_aabb_t *aabb, void *user);

// Pause and resume play (GAME_RUNNING only; music, steps and tick timers
// stop while paused).  Pausing a paused game or resuming a running one does
// nothing.
void game_pause(play_t *play, game_t *game);
void game_resume(play_t *play, game_t *game);

// The score for `rescued` babies, and its ten digits, most significant first.
uint32_t game_score(uint32_t rescued);
void game_score_digits(uint32_t rescued, unsigned digits[10]);
void game_digits(uint32_t value, unsigned digits[10]);  // any number as ten digits

// A random coordinate in [-1, 1) from the C library's rand().
float game_random(void);

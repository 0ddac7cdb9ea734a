// game-replay.cpp: the game's records.  While a level is played, what decided
// each step goes into game_t::record (replay.h); a record read back replaces
// the level and drives its steps.
//
// Playing back gives the same game because everything the rules read comes
// from the record: the level from the random numbers drawn before it (rand()
// is started again and that many are drawn), each step's walk, and the step
// after which the clock made the television go.  The steps' rate still comes
// from the stepper, so a record plays at the game's own speed on any display;
// murv --verify plays its steps in a plain loop instead.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "fatal.h"
#include "game-internal.h"
#include "random.h"
#include "sprite-node.h"

#ifndef VELK_VERSION
#error "VELK_VERSION comes from the project's version in CMake"
#endif

const char *const game_version = VELK_VERSION;

// A record's steps are the game's steps.
static_assert(REPLAY_RATE == GAME_STEPS_PER_SECOND);
// What a level and a step draw at most, by the rules (rules.cpp): the bound
// on a record's draws is made of these.
static_assert(REPLAY_DRAWS_LEVEL == 2 * (GAME_VIRUSES + GAME_BABIES));
static_assert(REPLAY_DRAWS_STEP_MAX == 1 + 2 + 4 * GAME_VIRUSES + 2);

namespace {

uint32_t _game_float_bits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}

// The events that come before the next step, as game_input_t::events; the
// record's place moves past them.  Pauses change nothing.
uint32_t _game_watch_events(game_watch_t *w)
{
    uint32_t events = 0;
    while (w->item < w->rec.n_items && w->rec.items[w->item].what != REPLAY_RUN) {
        if (w->rec.items[w->item].what == REPLAY_TV_GONE)
            events |= GAME_EVENT_TV_GONE;
        w->item++;
    }
    return events;
}

}  // namespace

uint64_t game_hash(game_t *game)
{
    // Once a second of play, over some twenty entities.  FNV-1a is one chain
    // of multiplications, each waiting on the one before, so what feeds it
    // is kept cheap: the carried baby read once, and the shown flag read
    // from the node itself (stage_t's fields are public for looking) rather
    // than through a call per entity, after which the compiler would read
    // every pointer again.
    const entity_t *carried = game->adult->held;
    uint64_t h = REPLAY_HASH_START;
    h = replay_hash_word(h, game->state);
    h = replay_hash_word(h, game->adult->rescued);
    // In the order the level made them, which a playback repeats.
    for (const entity_t *e = game->entities; e; e = e->next) {
        uint32_t bits = e->flags;
        bits |= (uint32_t)(e->held != nullptr) << 8;  // the adult carries a baby
        bits |= (uint32_t)(e == carried) << 9;        // this is the baby carried
        bits |= (uint32_t)e->node->active << 10;      // shown: a virus in play, the television up
        h = replay_hash_word(h, e->kind);
        h = replay_hash_word(h, _game_float_bits(e->pos.x));
        h = replay_hash_word(h, _game_float_bits(e->pos.y));
        h = replay_hash_word(h, bits);
    }
    return h;
}

void game_record_begin(game_t *game)
{
    replay_clear(&game->record, game_version, random_generator(), random_draws());
}

void game_record_reserve(game_t *game, int steps)
{
    // Between frames, never inside a step: a step only writes into room
    // reserved here, which grows (doubling) only past a ten-minute game.
    if (!replay_reserve(&game->record, (uint32_t)steps))
        fputs("Warning: Unable to grow the game's record: this game will not be kept\n", stderr);
}

void game_record_event(game_t *game, uint8_t what)
{
    replay_add_event(&game->record, what);
}

void game_record_end(game_t *game)
{
    game->record.score = game_score(game->adult->rescued);
    game->record.final_hash = game_hash(game);
}

bool game_watch_begin(play_t *play, game_t *game, const char *path, char *error, size_t error_size)
{
    replay_t rec = {};
    if (!game_record_load(path, &rec, error, error_size))
        return false;
    game_watch_record(play, game, &rec);
    return true;
}

bool game_watch_text(play_t *play, game_t *game, const char *text, size_t n, char *error, size_t error_size)
{
    replay_t rec = {};
    if (!replay_read(&rec, text, n, RANDOM_GENERATORS, error, error_size))
        return false;
    game_watch_record(play, game, &rec);
    return true;
}

void game_watch_record(play_t *play, game_t *game, replay_t *record)
{
    (void)play;
    replay_t rec = *record;
    *record = {};
    game_watch_t *w = &game->watch;
    replay_free(&w->rec);
    *w = {};
    w->rec = rec;
    w->draws_back = random_draws();
    // The reader took only a generator random_restart knows.
    bool known = random_restart(rec.random, rec.draws);
    ASSERT(known);
    game->watching = 1;
    game_level_new(game);
    stepper_start(&game->stepper, SDL_GetTicks());
    if (game->replay_mark)
        stage_set_active(game->replay_mark, 1);
}

bool game_watch_step(play_t *play, game_t *game)
{
    game_watch_t *w = &game->watch;
    ASSERT(game->watching);
    game_input_t in = {};
    in.events = _game_watch_events(w);
    if (w->item == w->rec.n_items) {
        // The record ends here; its last events wait for game_watch_end.
        if (in.events & GAME_EVENT_TV_GONE)
            game_tv_gone(game);
        return false;
    }
    const replay_item_t &run = w->rec.items[w->item];
    replay_walk_of(run.walk, &in.walk.x, &in.walk.y, &in.walk.asked);
    if (++w->used == run.count) {
        w->item++;
        w->used = 0;
    }
    game_step(play, game, in);
    w->step++;
    if (w->step % REPLAY_HASH_EVERY == 0 && !w->desync) {
        uint32_t i = w->step / REPLAY_HASH_EVERY - 1;
        if (i >= w->rec.n_hashes || game_hash(game) != w->rec.hashes[i])
            w->desync = w->step;
    }
    return true;
}

void game_watch_steps(play_t *play, game_t *game, int steps)
{
    for (int i = 0; i < steps && game->state == GAME_RUNNING; i++)
        if (!game_watch_step(play, game))
            game->state = GAME_OVER;  // a record that ends before its game does
}

uint32_t game_watch_end(game_t *game)
{
    game_watch_t *w = &game->watch;
    ASSERT(game->watching);
    if (_game_watch_events(w) & GAME_EVENT_TV_GONE)
        game_tv_gone(game);
    // The game ended with steps of the record left, or differently.
    if (!w->desync && (w->item < w->rec.n_items || w->step != w->rec.steps || game_hash(game) != w->rec.final_hash ||
                       game_score(game->adult->rescued) != w->rec.score))
        w->desync = w->step ? w->step : 1;
    uint32_t desync = w->desync;
    // The game goes on drawing where it left off, as if nothing was watched.
    random_restart(RANDOM_GENERATORS[0], w->draws_back);
    replay_free(&w->rec);
    *w = {};
    game->watching = 0;
    if (game->replay_mark)
        stage_set_active(game->replay_mark, 0);
    return desync;
}

game_t *game_unseen_new(play_t **play)
{
    // Plain stages for its nodes, no window, no GL, no sound (the effects
    // are never loaded); the tick timers the rules restart are a zeroed
    // framework record's.
    game_t *game = static_cast<game_t *>(calloc(1, sizeof(game_t)));
    *play = static_cast<play_t *>(calloc(1, sizeof(play_t)));
    if (!game || !*play)
        fatal("Fatal error: Unable to allocate the game\n");
    sprite_node_set_unseen(true);
    stage_conf_t conf = {};
    conf.name = "murv";
    conf.alpha = 1.0f;
    conf.active = 1;
    game->root = stage_new(&conf, nullptr, nullptr);
    game->index = qarn_new(nullptr, 4, 4, 1);
    if (!game->root || !game->index || !replay_init(&game->record, REPLAY_ITEMS_START, REPLAY_HASHES_START))
        fatal("Fatal error: Unable to create the game\n");
    return game;
}

void game_unseen_free(game_t *game, play_t *play)
{
    stage_free(game->root);
    if (game->entity_pad)
        pad_free(game->entity_pad);
    qarn_free(game->index);
    replay_free(&game->record);
    replay_free(&game->watch.rec);
    free(game);
    free(play);
    sprite_node_set_unseen(false);
}

int game_verify(const char *path, FILE *out)
{
    // Read first: a link is checked by a game of its own.
    replay_t rec = {};
    char error[256];
    if (!game_record_load(path, &rec, error, sizeof(error))) {
        fprintf(stderr, "Fatal error: Unable to play the replay \"%s\": %s\n", path, error);
        return 1;
    }
    play_t *play;
    game_t *game = game_unseen_new(&play);
    game_watch_record(play, game, &rec);
    while (game->state == GAME_RUNNING && game_watch_step(play, game)) {
    }
    // As the game loop does: a record that ran out ends its game.
    if (game->state == GAME_RUNNING)
        game->state = GAME_OVER;
    uint32_t score = game_score(game->adult->rescued);
    uint32_t desync = game_watch_end(game);
    fprintf(out, "score %" PRIu32 "\n", score);
    if (desync)
        fprintf(out, "desync at step %" PRIu32 "\n", desync);
    else
        fputs("ok\n", out);
    game_unseen_free(game, play);
    return desync ? 1 : 0;
}

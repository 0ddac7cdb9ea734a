// replay_record: play the real game's rules with nothing drawn, walked by a
// small scripted player, and write the record as the game would have.
//
//   replay_record [--draws N] [--random GENERATOR] [--tv] [--steps MAX] > game.replay
//
// The level is the one a game gets after N random numbers were drawn (0, the
// default, is the first game of a run), from glibc's sequence, which every
// build draws, or with --random from another a record may name
// (emscripten-musl: the browser's own before every build drew glibc's).  The player walks to the nearest
// healthy baby, then to the nearest edge with it; with --tv it walks into the
// television whenever one shows.  The clock's part is played as a game at 30
// steps a second would: the television goes 90 steps (three seconds) after
// it showed.  After MAX steps (default 900, half a minute) the player walks
// into the nearest virus in play, so every record ends in a game over.  What
// the game passed through goes to standard error:
//   steps 412 score 840 delivered 2 infected 3 frozen 1 over 1
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game-internal.h"
#include "random.h"

namespace {

// One of -1, 0, 1 towards `d`, with a dead band so the walk does not dither.
int _towards(float d)
{
    return d > 0.02f ? 1 : d < -0.02f ? -1 : 0;
}

entity_t *_nearest(game_t *game, bool (*wanted)(game_t *, entity_t *))
{
    entity_t *best = nullptr;
    float best_d = INFINITY;
    for (entity_t *e = game->entities; e; e = e->next) {
        if (!wanted(game, e))
            continue;
        float dx = e->pos.x - game->adult->pos.x, dy = e->pos.y - game->adult->pos.y;
        float d = dx * dx + dy * dy;
        if (d < best_d) {
            best_d = d;
            best = e;
        }
    }
    return best;
}

input_walk_t _walk_to(game_t *game, float x, float y)
{
    input_walk_t w = {_towards(x - game->adult->pos.x), _towards(y - game->adult->pos.y), 0};
    w.asked = w.x || w.y;
    return w;
}

input_walk_t _player(game_t *game, bool seek_tv, bool end_it)
{
    adult_t *adult = game->adult;
    if (end_it) {
        entity_t *v = _nearest(game, [](game_t *, entity_t *e) {
            return e->kind == ENTITY_VIRUS && stage_get_active(e->node) && e->pos.y > -1.0f && e->pos.y < 1.0f;
        });
        if (v)
            return _walk_to(game, v->pos.x, v->pos.y);
        return {0, 0, 0};
    }
    if (seek_tv && stage_get_active(game->tv->node) && !(adult->flags & ENTITY_FROZEN))
        return _walk_to(game, game->tv->pos.x, game->tv->pos.y);
    if (adult->held) {
        // The nearest edge, straight out.
        float x = adult->pos.x, y = adult->pos.y;
        float ax = fabsf(x), ay = fabsf(y);
        if (ax > ay)
            return {x > 0 ? 1 : -1, 0, 1};
        return {0, y > 0 ? 1 : -1, 1};
    }
    entity_t *baby = _nearest(game, [](game_t *g, entity_t *e) { return e->kind == ENTITY_BABY && g->adult->held != e; });
    if (baby)
        return _walk_to(game, baby->pos.x, baby->pos.y);
    return {0, 0, 0};
}

int _infections(game_t *game)
{
    int n = 0;
    for (entity_t *e = game->entities; e; e = e->next)
        n += e->kind == ENTITY_VIRUS;
    return n - GAME_VIRUSES;
}

}  // namespace

int main(int argc, char **argv)
{
    unsigned long long draws = 0;
    unsigned long max_steps = 900;
    bool seek_tv = false;
    const char *generator = RANDOM_GENERATORS[0];
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--draws") && i + 1 < argc)
            draws = strtoull(argv[++i], nullptr, 10);
        else if (!strcmp(argv[i], "--steps") && i + 1 < argc)
            max_steps = strtoul(argv[++i], nullptr, 10);
        else if (!strcmp(argv[i], "--random") && i + 1 < argc)
            generator = argv[++i];
        else if (!strcmp(argv[i], "--tv"))
            seek_tv = true;
        else {
            fprintf(stderr, "usage: replay_record [--draws N] [--random GENERATOR] [--tv] [--steps MAX] > game.replay\n");
            return 2;
        }
    }

    play_t *play;
    game_t *game = game_unseen_new(&play);
    if (!random_restart(generator, draws)) {
        fprintf(stderr, "replay_record: no generator \"%s\"\n", generator);
        return 2;
    }
    game_reset(game);
    const uint32_t TV_STEPS = 3 * REPLAY_RATE;
    uint32_t tv_at = 0;
    int frozen = 0;
    for (uint32_t step = 1; game->state == GAME_RUNNING && step < REPLAY_STEPS_MAX; step++) {
        game_record_reserve(game, 1);
        bool tv_was = stage_get_active(game->tv->node);
        update_viruses(play, game);
        if (!tv_was && stage_get_active(game->tv->node))
            tv_at = step;
        bool was_frozen = game->adult->flags & ENTITY_FROZEN;
        input_walk_t walk = _player(game, seek_tv, step > max_steps);
        adult_move(game, game_walk_move(walk));
        game_record_step(game, walk);
        frozen += !was_frozen && (game->adult->flags & ENTITY_FROZEN);
        if (stage_get_active(game->tv->node) && step - tv_at >= TV_STEPS && game_tv_gone(game))
            game_record_event(game, REPLAY_TV_GONE);
    }
    game_record_end(game);

    const replay_t *rec = &game->record;
    size_t size = replay_text_size(rec);
    char *text = static_cast<char *>(malloc(size));
    size_t n = replay_write(rec, text, size);
    fwrite(text, 1, n, stdout);
    free(text);
    fprintf(stderr, "steps %u score %u delivered %u infected %d frozen %d over %d\n", (unsigned)rec->steps,
            (unsigned)rec->score, (unsigned)game->adult->rescued, _infections(game), frozen,
            game->state != GAME_RUNNING);
    int lost = rec->lost;
    game_unseen_free(game, play);
    return lost ? 1 : 0;
}

// The cost of the game's two timed steps on a full level: one virus step
// (eight viruses rise and search) and one input step (the adult moves and
// searches).  Run under an X server: the level's sprites need a GL context.
//
//   xvfb-run -a build/test/tests/game/game_bench
#include <benchmark/benchmark.h>

#include "game-internal.h"
#include "headless.h"
#include "murv.h"
#include "play.h"

static play_t *play;
static game_t *game;

static void start(void)
{
    if (play)
        return;
    static const play_ops_t *const ops[] = {&murv_ops, &game_ops, nullptr};
    play = headless_start(ops);
    game = static_cast<game_t *>(play_context(play, 1));
    play_context_enter(play, 1);
}

// A level in play with every virus showing, nothing yet infected.
static void full_level(void)
{
    game_reset(game);
    for (virus_t *v : game->virus)
        stage_set_active(v->node, 1);
}

static void BM_VirusStep(benchmark::State &state)
{
    start();
    full_level();
    int n = 0;
    for (auto _ : state) {
        update_viruses(play, game);
        if (game->state != GAME_RUNNING || ++n == 200) {
            state.PauseTiming();
            full_level();
            n = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_VirusStep);

static void BM_InputStep(benchmark::State &state)
{
    start();
    full_level();
    float dx = 0.04f;
    for (auto _ : state) {
        // Walk back and forth along the middle so the adult keeps searching.
        if (game->adult->pos.x > 1.0f || game->adult->pos.x < -1.0f)
            dx = -dx;
        adult_move(game, {dx, 0.0f, 1});
        if (game->state != GAME_RUNNING) {
            state.PauseTiming();
            full_level();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_InputStep);

BENCHMARK_MAIN();

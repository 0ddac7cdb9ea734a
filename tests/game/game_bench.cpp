// The cost of the game's two timed steps on a full level: one virus step
// (eight viruses rise and search) and one input step (the adult moves and
// searches); a whole step without and with its record; murv --verify of a
// long game.  Run under an X server: the level's sprites need a GL context.
//
//   xvfb-run -a build/test/tests/game/game_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include "game-internal.h"
#include "game-testing.h"
#include "random.h"
#include "headless.h"
#include "murv.h"
#include "play.h"

static play_t *play;
static game_t *game;

static void start(void)
{
    game_test_start(&play, &game, true);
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

// One whole step (virus phase, input phase) without and with the recording
// that every game now makes: the walk run-length encoded, a state hash every
// 30 steps.  The adult walks back and forth and up and down, so the walk
// changes every fourth step (a player's runs are longer).  Step `n` of a
// level; false once the level is over.
static bool one_step(int n, int *dx, bool record)
{
    if (game->adult->pos.x > 1.0f || game->adult->pos.x < -1.0f)
        *dx = -*dx;
    update_viruses(play, game);
    input_walk_t walk = {*dx, (n & 4) ? 1 : -1, 1};
    adult_move(game, game_walk_move(walk));
    if (record)
        game_record_step(game, walk);
    return game->state == GAME_RUNNING;
}

static void step_bench(benchmark::State &state, bool record)
{
    start();
    full_level();
    int n = 0;
    int dx = 1;
    for (auto _ : state) {
        if (!one_step(n, &dx, record) || ++n == 200) {
            state.PauseTiming();
            full_level();
            n = 0;
            state.ResumeTiming();
        }
    }
}

static void BM_Step(benchmark::State &state)
{
    step_bench(state, false);
}
BENCHMARK(BM_Step);

static void BM_StepRecorded(benchmark::State &state)
{
    step_bench(state, true);
}
BENCHMARK(BM_StepRecorded);

// The same level's first 200 steps (rand() started again at the same place)
// played without and with recording in turn, so that both see the same load
// and the same levels: the medians of ns per step, and the median of each
// level's difference (recording's cost, also as a share of a step).  Two
// separate timings on a busy machine differ by more than the 1 % this looks
// for; turns side by side do not.
static double timed_turn(uint64_t draws, bool record)
{
    random_restart(random_generator(), draws);
    full_level();
    int dx = 1, n = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (n < 200 && one_step(n, &dx, record))
        n++;
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / (n + (n < 200));
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

static void BM_StepCompare(benchmark::State &state)
{
    start();
    std::vector<double> plain, recorded, cost;
    uint64_t draws = 0;
    for (auto _ : state) {
        // A level played again runs faster than the first time (the branch
        // predictors have seen it), and where a turn falls among the level's
        // turns still shows: each level is played once untimed, then four
        // times each way in an order that gives both the same places on
        // average (p r r p r p p r).
        draws = (draws + 1000) % 50000;  // fifty levels, over and over
        timed_turn(draws, false);
        double p = 0, r = 0;
        for (bool record : {false, true, true, false, true, false, false, true})
            (record ? r : p) += timed_turn(draws, record) / 4;
        plain.push_back(p);
        recorded.push_back(r);
        cost.push_back(recorded.back() - plain.back());
    }
    state.counters["plain_ns"] = median(plain);
    state.counters["recorded_ns"] = median(recorded);
    state.counters["cost_ns"] = median(cost);
    state.counters["cost_%"] = 100 * median(cost) / median(plain);
}
BENCHMARK(BM_StepCompare)->Iterations(500);

// murv --verify of a long game: a record made by a player that only dodges
// (of every walk, the one that keeps it furthest from the viruses in play),
// played back with nothing drawn.  Reports the record's steps; a 5-minute
// game is 9000.
static std::string long_record(uint32_t *steps)
{
    play_t *p;
    game_t *g = game_unseen_new(&p);
    random_restart(random_generator(), 0);
    game_reset(g);
    uint32_t tv_at = 0;
    for (uint32_t step = 1; g->state == GAME_RUNNING && step <= 9000; step++) {
        game_record_reserve(g, 1);
        bool tv = stage_get_active(g->tv->node);
        update_viruses(p, g);
        if (!tv && stage_get_active(g->tv->node))
            tv_at = step;
        input_walk_t best = {0, 0, 0};
        float best_d = -1;
        for (int x = -1; x <= 1; x++)
            for (int y = -1; y <= 1; y++) {
                float ax = g->adult->pos.x + 0.04f * (float)x, ay = g->adult->pos.y + 0.04f * (float)y;
                float d = 100;
                for (entity_t *e = g->entities; e; e = e->next)
                    if (e->kind == ENTITY_VIRUS && stage_get_active(e->node)) {
                        float ex = e->pos.x - ax, ey = e->pos.y - ay;
                        d = std::min(d, ex * ex + ey * ey);
                    }
                d -= 0.01f * (ax * ax + ay * ay);  // and keep from the edges
                if (d > best_d) {
                    best_d = d;
                    best = {x, y, x || y};
                }
            }
        adult_move(g, game_walk_move(best));
        game_record_step(g, best);
        if (stage_get_active(g->tv->node) && step - tv_at >= 90 && game_tv_gone(g))
            game_record_event(g, REPLAY_TV_GONE);
    }
    if (g->state == GAME_RUNNING)
        g->state = GAME_OVER;
    game_record_end(g);
    std::string text(replay_text_size(&g->record), '\0');
    text.resize(replay_write(&g->record, text.data(), text.size()));
    *steps = g->record.steps;
    game_unseen_free(g, p);
    return text;
}

static void BM_Verify(benchmark::State &state)
{
    uint32_t steps;
    std::string text = long_record(&steps);
    char path[] = "/tmp/velk-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size())
        state.SkipWithError("cannot write the record");
    close(fd);
    FILE *out = fopen("/dev/null", "w");
    for (auto _ : state)
        if (game_verify(path, out) != 0)
            state.SkipWithError("the record did not verify");
    fclose(out);
    unlink(path);
    state.counters["steps"] = steps;
    state.counters["bytes"] = (double)text.size();
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

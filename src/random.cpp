// The game's random numbers: glibc's unseeded rand() sequence on every
// build, and the count of numbers drawn.  See random.h.
#include "random.h"

#include <cstdlib>
#include <cstring>

#include "generators.h"

const char *const RANDOM_GENERATORS[] = {"glibc", "emscripten-musl", nullptr};

namespace {

enum random_kind_t { RANDOM_GLIBC, RANDOM_MUSL };

uint64_t random_count;
random_kind_t random_kind = RANDOM_GLIBC;
musl_rand_t random_musl;

#if defined(__GLIBC__)
// glibc's own rand(), as the game has always drawn it here: the same
// numbers as glibc_rand_t (the tests compare them).
int32_t _random_glibc(void)
{
    return rand();
}

void _random_glibc_start(void)
{
    // rand() before any srand() is as if seeded with 1.
    srand(1);
}
#else
glibc_rand_t random_glibc = [] {
    glibc_rand_t g{};
    glibc_rand_start(&g);
    return g;
}();

int32_t _random_glibc(void)
{
    return glibc_rand_next(&random_glibc);
}

void _random_glibc_start(void)
{
    glibc_rand_start(&random_glibc);
}
#endif

int32_t _random_next(void)
{
    return random_kind == RANDOM_MUSL ? musl_rand_next(&random_musl) : _random_glibc();
}

}  // namespace

uint32_t random_draw(void)
{
    random_count++;
    return (uint32_t)_random_next();
}

float random_coord(void)
{
    return (float)random_draw() * 0x1p-30f - 1.0f;
}

uint64_t random_draws(void)
{
    return random_count;
}

bool random_restart(const char *generator, uint64_t draws)
{
    if (!strcmp(generator, "glibc")) {
        random_kind = RANDOM_GLIBC;
        _random_glibc_start();
    } else if (!strcmp(generator, "emscripten-musl")) {
        random_kind = RANDOM_MUSL;
        musl_rand_start(&random_musl);
    } else {
        return false;
    }
    for (uint64_t i = 0; i < draws; i++)
        (void)_random_next();
    random_count = draws;
    return true;
}

const char *random_generator(void)
{
    return RANDOM_GENERATORS[random_kind == RANDOM_MUSL ? 1 : 0];
}

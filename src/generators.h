// generators.h: the C libraries' rand() sequences, computed by the game itself.
//
// A level is fixed by the random numbers drawn before and during it, so a
// game plays the same everywhere only if every build draws the same sequence.
// glibc's unseeded rand() is the one every record names; a build on another
// C library (the browser's musl, macOS) draws it from glibc_rand_t instead of
// its own rand().  musl_rand_t is the browser's own rand() of earlier
// releases, kept so that the records those pages made still play back.
//
// Both are exact to the bit, need no allocation and are constexpr, so their
// first values are checked where they are compiled (below).
#pragma once

#include <cstdint>

// glibc's default generator (TYPE_3: an additive feedback generator over 31
// words, taps 3 and 31), in the state srand(1) leaves it in, which is also
// its state before any srand().
struct glibc_rand_t {
    uint32_t r[32];  // the last 32 values of the sequence r[i], by i mod 32
    uint32_t i;      // the index of the next value
};

// The state as if srand(1) had run: r[0] = 1, then r[1..30] by the "minimal
// standard" generator (16807 * r mod 2^31 - 1, by Schrage's method in 32-bit
// signed arithmetic, as glibc computes it), r[31..33] copies of r[0..2], and
// the first 310 values of the feedback sequence drawn and dropped.
constexpr void glibc_rand_start(glibc_rand_t *g)
{
    int32_t w = 1;
    g->r[0] = 1;
    for (uint32_t i = 1; i < 31; i++) {
        int32_t hi = w / 127773, lo = w % 127773;
        w = 16807 * lo - 2836 * hi;
        if (w < 0)
            w += 2147483647;
        g->r[i] = (uint32_t)w;
    }
    for (uint32_t i = 31; i < 34; i++)
        g->r[i % 32] = g->r[(i - 31) % 32];
    g->i = 34;
    for (uint32_t k = 0; k < 310; k++) {
        g->r[g->i % 32] = g->r[(g->i - 3) % 32] + g->r[(g->i - 31) % 32];
        g->i = (g->i + 1) % 32 + 32;  // kept in [32, 64): i - 31 never wraps below 0
    }
}

// The next value, in [0, 2^31): what glibc's rand() returns.
constexpr int32_t glibc_rand_next(glibc_rand_t *g)
{
    uint32_t v = g->r[(g->i - 3) % 32] + g->r[(g->i - 31) % 32];
    g->r[g->i % 32] = v;
    g->i = (g->i + 1) % 32 + 32;
    return (int32_t)(v >> 1);
}

// musl's rand(): a 64-bit linear congruential generator whose value is the
// top 31 bits; unseeded, as if srand(1) (which sets the state to 0).
struct musl_rand_t {
    uint64_t seed;
};

constexpr void musl_rand_start(musl_rand_t *g)
{
    g->seed = 0;
}

constexpr int32_t musl_rand_next(musl_rand_t *g)
{
    g->seed = 6364136223846793005ull * g->seed + 1;
    return (int32_t)(g->seed >> 33);
}

namespace generators_check {
constexpr bool glibc_starts_right()
{
    glibc_rand_t g{};
    glibc_rand_start(&g);
    constexpr int32_t want[] = {1804289383, 846930886, 1681692777, 1714636915, 1957747793};
    for (int32_t w : want)
        if (glibc_rand_next(&g) != w)
            return false;
    return true;
}
constexpr int32_t glibc_10000th()
{
    glibc_rand_t g{};
    glibc_rand_start(&g);
    for (int k = 0; k < 9999; k++)
        glibc_rand_next(&g);
    return glibc_rand_next(&g);
}
constexpr bool musl_starts_right()
{
    musl_rand_t g{};
    musl_rand_start(&g);
    constexpr int32_t want[] = {0, 740882966, 1616430695, 1708849955, 1669437588};
    for (int32_t w : want)
        if (musl_rand_next(&g) != w)
            return false;
    return true;
}
static_assert(glibc_starts_right(), "glibc_rand_t must give glibc's first values");
static_assert(glibc_10000th() == 1908609430, "glibc_rand_t must give glibc's 10,000th value");
static_assert(musl_starts_right(), "musl_rand_t must give musl's first values");
}  // namespace generators_check

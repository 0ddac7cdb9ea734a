// random.h: the game's random numbers, counted.
//
// The game never seeds its generator and draws from nothing else, so a
// level is fixed by how many numbers were drawn before it; that count is
// what a record keeps.  Every build draws the same sequence, glibc's
// unseeded rand(): from glibc itself where the C library is glibc, from the
// game's own copy of it everywhere else (the browser, macOS), so a game
// recorded on one platform plays back on any other.  random_draw is the one
// place a number comes from.  Main thread.
#pragma once

#include <cstdint>

// The generators a record may name, the game's own first: "glibc", and
// "emscripten-musl", the browser's own rand() in earlier releases, whose
// records still play back.  Null-terminated.
extern const char *const RANDOM_GENERATORS[];

// The next number of the generator (0 to 2^31 - 1), counted.
uint32_t random_draw(void);
// A random coordinate in [-1, 1) from random_draw.
float random_coord(void);
// How many numbers random_draw has given since the program started (or
// since random_restart said where to count from).
uint64_t random_draws(void);
// Start `generator` (one of RANDOM_GENERATORS) again as a program that never
// seeded it, and draw `draws` numbers: random_draw then goes on as it did
// after that many.  False, changing nothing, for a name not in the list.
bool random_restart(const char *generator, uint64_t draws);
// The generator random_draw draws from, as a record names it: "glibc",
// the first of RANDOM_GENERATORS, unless random_restart named another (a
// playback of an older record, for its level).
const char *random_generator(void);

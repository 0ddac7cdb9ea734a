// random.h: the game's random numbers, counted.
//
// The game never seeds the C library's rand() and draws from nothing else,
// so a level is fixed by how many numbers were drawn before it; that count
// is what a record keeps.  random_draw is the one place a number comes from
// the generator: another generator (one that repeats glibc's sequence where
// the C library is another) goes in there and nowhere else.  Main thread.
#pragma once

#include <cstdint>

// The next number of the generator (0 to RAND_MAX), counted.
uint32_t random_draw(void);
// A random coordinate in [-1, 1) from random_draw.
float random_coord(void);
// How many numbers random_draw has given since the program started.
uint64_t random_draws(void);
// Start the generator again as a program that never seeded it, and draw
// `draws` numbers: random_draw then goes on as it did after that many.
void random_restart(uint64_t draws);
// The generator's name as a record names it ("glibc", "emscripten-musl",
// "apple-libc"): each has its own sequence, so a record plays back only
// where its numbers come again.
const char *random_generator(void);

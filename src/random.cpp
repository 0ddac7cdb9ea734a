// The game's random numbers: rand(), never seeded, and the count of numbers
// drawn from it.  See random.h.
#include "random.h"

#include <cstdlib>

#include "platform.h"

namespace {

uint64_t random_count;

}  // namespace

uint32_t random_draw(void)
{
    random_count++;
    return (uint32_t)rand();
}

float random_coord(void)
{
    return (float)random_draw() * 0x1p-30f - 1.0f;
}

uint64_t random_draws(void)
{
    return random_count;
}

void random_restart(uint64_t draws)
{
    // rand() before any srand() is as if seeded with 1.
    srand(1);
    for (uint64_t i = 0; i < draws; i++)
        (void)rand();
    random_count = draws;
}

const char *random_generator(void)
{
    return platform_random_name();
}

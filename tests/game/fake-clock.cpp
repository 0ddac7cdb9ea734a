// fake-clock.cpp: see fake-clock.h.
#include "fake-clock.h"

#include <atomic>

#include <SDL.h>

namespace {

// Atomic: SDL_mixer's audio thread reads the clock too, while a test moves it.
std::atomic<bool> frozen;
std::atomic<uint32_t> frozen_at;  // the reading while frozen
std::atomic<uint32_t> offset;     // added to the real time while thawed

uint32_t real_now(void)
{
    return (uint32_t)SDL_GetTicks64();
}

}  // namespace

extern "C" Uint32 SDL_GetTicks(void)
{
    return frozen ? frozen_at.load() : real_now() + offset.load();
}

void fake_clock_freeze(void)
{
    frozen_at = SDL_GetTicks();
    frozen = true;
}

void fake_clock_thaw(void)
{
    offset = SDL_GetTicks() - real_now();
    frozen = false;
}

void fake_clock_advance(uint32_t ms)
{
    if (frozen)
        frozen_at += ms;
    else
        offset += ms;
}

uint32_t fake_clock_now(void)
{
    return SDL_GetTicks();
}

// sfx.h: the four sound effects, loaded once at start-up and played on any free
// mixer channel.  A missing or unreadable file costs only its own effect.
#pragma once

#include <SDL_mixer.h>

enum {
    SFX_BABY_INFECTED = 0,
    SFX_BABY_HELD = 1,
    SFX_BABY_RESCUED = 2,
    SFX_ADULT_INFECTED = 3,
    SFX_CNT = 4,
};

// The loaded chunks by index; an entry stays null when its file did not load.
extern Mix_Chunk *sfx[SFX_CNT];

// Load the four files, each where play_file_find finds it; silent on failure.
void sfx_init(void);

// Play `chunk` once on the first free channel; a null chunk plays nothing.
void sfx_play(Mix_Chunk *chunk);

// Pause every effect that is sounding, where it stands, and resume them all
// (a paused game is silent, and its effects go on from where they stopped).
void sfx_pause(void);
void sfx_resume(void);

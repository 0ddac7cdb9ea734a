// sfx.h: the four sound effects, loaded once at start-up, each played on a
// mixer channel of its own.  A missing or unreadable file costs only its own
// effect.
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

// Each effect's channel volume (of MIX_MAX_VOLUME); the effect of index i
// plays on channel i.  The files all peak at -13 dBFS; these levels make the
// four sound about equally loud, 3.6 dB (RMS) over the game tune's loudest
// second, while the four peaks and the tune's added up stay below -1 dBFS,
// so no moment of any game can clip (tests/art/mix_test.cpp).
inline constexpr int sfx_volume[SFX_CNT] = {95, 110, 97, 102};

// Reserve the effects' channels, set their volumes, and load the four files,
// each where play_file_find finds it; silent on failure.
void sfx_init(void);

// Play `chunk`, an entry of `sfx`, once on its own channel, restarting it if
// it still sounds; a null chunk plays nothing.
void sfx_play(Mix_Chunk *chunk);

// Pause every effect that is sounding, where it stands, and resume them all
// (a paused game is silent, and its effects go on from where they stopped).
void sfx_pause(void);
void sfx_resume(void);

// Sound effects.  Nothing here reports a failure: the game plays on without the
// sound it could not load, and an effect with no free channel is not heard.
#include "sfx.h"

#include <array>

Mix_Chunk *sfx[SFX_CNT];

static constexpr std::array<const char *, SFX_CNT> sfx_files = {
    "assets/baby-infected.wav",
    "assets/baby-held.wav",
    "assets/baby-rescued.wav",
    "assets/adult-infected.wav",
};

void sfx_init(void)
{
    // Mix_LoadWAV_RW closes the stream itself and returns null for a null one.
    for (int i = 0; i < SFX_CNT; i++)
        sfx[i] = Mix_LoadWAV_RW(SDL_RWFromFile(sfx_files[i], "rb"), 1);
}

void sfx_play(Mix_Chunk *chunk)
{
    if (!chunk)
        return;
    Mix_PlayChannelTimed(-1, chunk, 0, -1);
}

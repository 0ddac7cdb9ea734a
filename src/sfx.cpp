// Sound effects.  Nothing here reports a failure: the game plays on without the
// sound it could not load.
#include "sfx.h"

#include <array>

#include "check.h"
#include "play.h"

Mix_Chunk *sfx[SFX_CNT];

static constexpr std::array<const char *, SFX_CNT> sfx_files = {
    "assets/baby-infected.wav",
    "assets/baby-held.wav",
    "assets/baby-rescued.wav",
    "assets/adult-infected.wav",
};

void sfx_init(void)
{
    // The first channels are the effects', one a kind: however busy a moment
    // of the game, a kind never sounds twice at once, so the tune and all four
    // at their volumes are the most the mix can hold.  Reserved, they are
    // never taken by anything played on any free channel.
    Mix_ReserveChannels(SFX_CNT);
    for (int i = 0; i < SFX_CNT; i++)
        Mix_Volume(i, sfx_volume[i]);

    // Each file where play_file_find finds it (the name as written where it
    // finds none).  Mix_LoadWAV_RW closes the stream itself and returns null
    // for a null one.
    for (int i = 0; i < SFX_CNT; i++) {
        char found[PLAY_FILE_PATH_MAX];
        const char *path = play_file_find(sfx_files[i], nullptr, found, sizeof(found));
        sfx[i] = Mix_LoadWAV_RW(SDL_RWFromFile(path ? path : sfx_files[i], "rb"), 1);
    }
}

void sfx_play(Mix_Chunk *chunk)
{
    if (!chunk)
        return;
    int channel = 0;
    while (channel < SFX_CNT && sfx[channel] != chunk)
        channel++;
    ASSERT(channel < SFX_CNT);
    // On a channel that still sounds, SDL_mixer stops the old play and starts
    // this one from the beginning.
    Mix_PlayChannelTimed(channel, chunk, 0, -1);
}

void sfx_pause(void)
{
    Mix_Pause(-1);
}

void sfx_resume(void)
{
    Mix_Resume(-1);
}

// Sound effects.  Nothing here reports a failure: the game plays on without the
// sound it could not load, and an effect with no free channel is not heard.
#include "sfx.h"

#include <array>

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
    Mix_PlayChannelTimed(-1, chunk, 0, -1);
}

void sfx_pause(void)
{
    Mix_Pause(-1);
}

void sfx_resume(void)
{
    Mix_Resume(-1);
}

// platform-web.cpp: the browser platform behind platform.h (emscripten,
// WebGL 1).
//
// One thread, which must never block: the loop runs one frame per animation
// frame (play-web.cpp) and the browser paces it; a hidden page gets no
// frames at all.  OpenGL ES 2 as WebGL 1, whose functions need no loader, so
// the GLSL 1.20 shaders are rewritten (web-shader.cpp) and textures take the
// unsized format.  Files live in memory; the page's script (pre.js) keeps
// the data folder in the page's IndexedDB and copies it there after a save.
// Sound goes through SDL's Web Audio context, which the page's script
// suspends the moment the page is hidden.  Needs emscripten's SDL2 and
// SDL2_mixer ports.
#include "platform.h"

#include <SDL_mixer.h>
#include <emscripten.h>

#include "fatal.h"
#include "game.h"
#include "gl.h"
#include "web.h"

namespace {

play_t *web_play;
// The page silenced the sound when it went out of sight.  It comes back
// with the music: at the first frame in view, unless the game was paused,
// and then when the player resumes it.
bool web_silenced;
// What the page was last told: the best game can be watched (its watch
// button shows on touch screens).
bool web_watchable;

}  // namespace

void platform_gl_attributes(void)
{
    // OpenGL ES 2 (WebGL 1) runs the same drawing; asked for desktop GL, the
    // browser's EGL gives no context at all.
    if (SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES) < 0)
        fatal("Fatal error: Unable to set GL ES profile attribute\n");
    if (SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2) < 0)
        fatal("Fatal error: Unable to set GL major version attribute\n");
    if (SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0) < 0)
        fatal("Fatal error: Unable to set GL minor version attribute\n");
}

void platform_gl_start(SDL_Window *window)
{
    // The WebGL functions need no loader, the page's animation frames are
    // the vertical sync, and multisampling is the context's own.
    (void)window;
}

void platform_frame_end(SDL_Window *window, bool drawn)
{
    // A frame must never wait: the canvas keeps showing the last picture
    // when nothing was drawn, and the browser presents what was drawn when
    // the frame returns.
    (void)window;
    (void)drawn;
    // The page hears of a change only: a game in play costs one state
    // check a frame.
    bool watchable = web_play && game_watchable(web_play);
    if (watchable != web_watchable) {
        web_watchable = watchable;
        // (Two bodies: an argument's name, $0, is an extension -Wpedantic refuses.)
        if (watchable)
            EM_ASM({ if (Module.velkWatchable) Module.velkWatchable(1); });
        else
            EM_ASM({ if (Module.velkWatchable) Module.velkWatchable(0); });
    }
    if (web_silenced && !Mix_PausedMusic()) {
        web_silenced = false;
        EM_ASM({
            var audio = Module.SDL2 && Module.SDL2.audioContext;
            if (audio && audio.state === 'suspended') audio.resume();
        });
    }
}

const char *platform_shader_source(bool fragment, const char *src)
{
    return web_shader_source(fragment, src);
}

void platform_tex_image(int32_t width, int32_t height, const uint8_t *pixels)
{
    // WebGL 1 samples a texture whose sides are not powers of two as black
    // unless it is clamped: there the outer half texel repeats its own edge.
    // It takes only the unsized format, which means the same 8 bits.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

int platform_storage_keep(const char *folder, const char **step)
{
    // The page's script holds the storage, the lock other pages of the game
    // take turns by, and the line that tells the player when a copy failed.
    (void)folder;
    (void)step;
    EM_ASM({ Module.velkKeepFiles(); });
    return 0;
}

void platform_start(play_t *play)
{
    web_play = play;
}

// The page went out of sight (another tab in front, a minimised window):
// called by the page's own visibilitychange handler, which has already
// suspended the sound.  It acts before the next frame, which a hidden page
// does not get: a game in play pauses now, and every timer stands still, so
// none counts the time the page was away (the stretch is dropped at the
// first reading after it).
extern "C" EMSCRIPTEN_KEEPALIVE void web_page_hidden(void)
{
    if (!web_play)
        return;
    web_silenced = true;
    game_hide(web_play);
    play_ticks_pause(web_play);
}

const char *platform_random_name(void)
{
    return "emscripten-musl";
}

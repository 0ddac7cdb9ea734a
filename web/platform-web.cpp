// platform-web.cpp: the browser platform behind platform.h (emscripten,
// WebGL 1), and nothing else: what the page itself is told or asks goes
// through the bridge (page.h).
//
// One thread, which must never block: the loop runs one frame per animation
// frame (play-web.cpp) and the browser paces it; a hidden page gets no
// frames at all.  OpenGL ES 2 as WebGL 1, whose functions need no loader, so
// the GLSL 1.20 shaders are rewritten (shader_source_es) and textures take
// the unsized format.  Files live in memory; the page's script (pre.js) keeps
// the data folder in the page's IndexedDB and copies it there after a save.
// Sound goes through SDL's Web Audio context, which the page's script
// suspends the moment the page is hidden.  Needs emscripten's SDL2 and
// SDL2_mixer ports.
#include "platform.h"

#include <SDL.h>

#include "fatal.h"
#include "gl.h"
#include "page.h"
#include "shader.h"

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
    page_sound_back();
}

const char *platform_shader_source(bool fragment, const char *src)
{
    return shader_source_es(fragment, src);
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
    page_keep_files();
    return 0;
}

void platform_start(play_t *play)
{
    page_start(play);
}

void platform_offer_watch(bool watchable)
{
    page_offer_watch(watchable);
}


void platform_offer_share(const replay_t *record)
{
    page_offer_share(record);
}

void platform_asking_initials(bool asking)
{
    page_asking_initials(asking);
}

void platform_offer_beat(bool shown, uint32_t score)
{
    page_offer_beat(shown, score);
}

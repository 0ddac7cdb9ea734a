// platform-desktop.cpp: the desktop platform (Linux, macOS) behind
// platform.h.
//
// SDL's desktop video drivers with an OpenGL 2.1 compatibility context, its
// entry points loaded at run time by the generated loader (glad); frames
// swapped on vertical sync where the driver grants a swap interval, and
// paced by this platform's own pacer (pace.h) where it does not; files on a
// real disk, synced.  Needs SDL2, OpenGL and glad.
#include "platform.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <SDL.h>

#include "fatal.h"
#include "gl.h"
#include "platform-desktop.h"

namespace {

// The desktop's own state: the pacer that keeps presents at least one
// display refresh apart (the one window's; set up again with each GL start).
struct _platform_desktop_t {
    pace_t pace;
};
_platform_desktop_t _platform;

struct _platform_gl_attr_t {
    SDL_GLattr attr;
    int value;
    const char *message;  // written when SDL refuses the attribute
};

// A 2.1 compatibility context: the fixed-function-era GLSL 1.20 the
// shaders are written in.
constexpr std::array<_platform_gl_attr_t, 3> _platform_gl_attrs = {{
    {SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY,
     "Fatal error: Unable to set GL core profile attribute\n"},
    {SDL_GL_CONTEXT_MAJOR_VERSION, 2, "Fatal error: Unable to set GL major version attribute\n"},
    {SDL_GL_CONTEXT_MINOR_VERSION, 1, "Fatal error: Unable to set GL minor version attribute\n"},
}};

// The refresh rate of the display the window is on now, or 0 when SDL does
// not know it (Xvfb reports 0); the pacer then assumes 60 Hz.
int _platform_refresh_rate(SDL_Window *window)
{
    SDL_DisplayMode mode;
    int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) < 0)
        return 0;
    return mode.refresh_rate;
}

}  // namespace

void platform_gl_attributes(void)
{
    for (const _platform_gl_attr_t &a : _platform_gl_attrs)
        if (SDL_GL_SetAttribute(a.attr, a.value) < 0)
            fatal("%s", a.message);
}

void platform_gl_start(SDL_Window *window)
{
    // Without a swap interval (GLX under Xvfb, some drivers) the game still
    // runs: the render step paces its own frames.
    int refused = SDL_GL_SetSwapInterval(1) < 0;
    if (refused)
        fprintf(stderr, "Warning: Unable to enable vsync, pacing frames instead: %s\n", SDL_GetError());
    pace_init(&_platform.pace, &pace_clock_steady, _platform_refresh_rate(window), refused);
    if (!gladLoadGL((GLADloadfunc)SDL_GL_GetProcAddress))
        fatal("Fatal error: Failed to initialize GLAD OpenGL extension loader\n");

    // Harmless when the window was made without sample buffers.
    glEnable(GL_MULTISAMPLE);
}

void platform_frame_end(SDL_Window *window, bool drawn)
{
    if (!drawn) {
        SDL_Delay(100);  // nothing changed: sleep instead of redrawing
        return;
    }
    // Asked every frame, since the window may move to another display; a
    // look at SDL's own records, no round trip to the window system.
    pace_set_rate(&_platform.pace, _platform_refresh_rate(window));
    // While pacing, the drawing is finished first so that the swap's own
    // duration tells whether it waited for the display (a software
    // rasteriser otherwise draws inside the swap).
    if (pace_pacing(&_platform.pace))
        glFinish();
    pace_wait(&_platform.pace);
    SDL_GL_SwapWindow(window);
    pace_swapped(&_platform.pace);
}

const char *platform_shader_source(bool fragment, const char *src)
{
    (void)fragment;
    return src;
}

void platform_tex_image(int32_t width, int32_t height, const uint8_t *pixels)
{
    // Wrap modes stay at the default (repeat): linear filtering then blends
    // the outer half texel with the opposite edge.  RGBA rows are always a
    // multiple of 4 bytes: the default unpack alignment fits.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

int platform_storage_keep(const char *folder, const char **step)
{
    // The new name lives in the folder, which is synced in turn.
    *step = "open";
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    *step = "sync";
    int err = fsync(fd) ? errno : 0;
    close(fd);
    return err == EINVAL ? 0 : err;
}

const pace_t *platform_desktop_pace(void)
{
    return &_platform.pace;
}

void platform_start(play_t *play)
{
    (void)play;
}

void platform_offer_watch(bool watchable)
{
    (void)watchable;
}


void platform_offer_share(const replay_t *record)
{
    (void)record;
}

void platform_asking_initials(bool asking)
{
    (void)asking;
}

void platform_offer_beat(bool shown, uint32_t score)
{
    (void)shown;
    (void)score;
}

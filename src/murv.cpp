// murv.cpp: the root context.
//
// Context 0 is initialised before every other one, so the window, its GL
// context (current on the main thread for the whole run) and the root stage
// exist when the splash and the game build their nodes.  Nothing here is ever
// freed: the window and everything under the root stage live until exit.
//
// The render step draws only in frames in which someone marked the tree
// dirty; how a frame ends (a paced swap, or a sleep when nothing was drawn,
// on the desktop; nothing in a browser, whose animation frames pace the
// loop) is the platform's (platform.h).
#include "murv.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "check.h"
#include "clear-node.h"
#include "fatal.h"
#include "gl.h"
#include "input.h"
#include "platform.h"
#include "velk-ids.h"

const play_ops_t murv_ops = {
    murv_init,    // init
    nullptr,      // shutdown
    nullptr,      // enter: context 0 is never entered again
    nullptr,      // leave
    murv_update,  // update
    nullptr,      // render: the other contexts use murv_render
    nullptr,      // dispatch
};

struct murv_gl_attr_t {
    SDL_GLattr attr;
    int value;
    const char *message;  // written when SDL refuses the attribute
};

// 8-bit RGBA, double buffered, 4 samples; the profile and version are the
// platform's (platform_gl_attributes).
static constexpr std::array<murv_gl_attr_t, 7> murv_gl_attrs = {{
    {SDL_GL_DOUBLEBUFFER, 1, "Fatal error: Unable to set GL doublebuffer attribute\n"},
    {SDL_GL_RED_SIZE, 8, "Fatal error: Unable to set GL red size attribute\n"},
    {SDL_GL_GREEN_SIZE, 8, "Fatal error: Unable to set GL green size attribute\n"},
    {SDL_GL_BLUE_SIZE, 8, "Fatal error: Unable to set GL blue size attribute\n"},
    {SDL_GL_ALPHA_SIZE, 8, "Fatal error: Unable to set GL alpha size attribute\n"},
    {SDL_GL_MULTISAMPLESAMPLES, 4, "Fatal error: Unable to et GL multisample samples attribute\n"},
    {SDL_GL_MULTISAMPLEBUFFERS, 1, "Fatal error: Unable to set GL multisample buffers attribute\n"},
}};

namespace {

// "--window" (any case) as the first argument asks for a window; only then a
// second argument "WxH" sets the size.  Fields that do not parse keep their
// defaults, and no argument ever produces a message.
void _murv_parse_args(murv_t *murv, int argc, char **argv)
{
    if (argc < 2 || strcasecmp(argv[1], "--window"))
        return;
    murv->windowed = 1;
    if (argc < 3)
        return;
    unsigned width = murv->width;
    unsigned height = murv->height;
    sscanf(argv[2], "%ux%u", &width, &height);
    murv->width = width;
    murv->height = height;
}

SDL_Window *_murv_create_window(murv_t *murv)
{
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (!murv->windowed)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    return SDL_CreateWindow("Velk", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, (int)murv->width,
                            (int)murv->height, flags);
}

}  // namespace

void *murv_init(play_t *play, int argc, char **argv)
{
    (void)play;

    murv_t *murv = static_cast<murv_t *>(calloc(1, sizeof(murv_t)));
    if (!murv)
        fatal("Fatal error: Unable to allocate murv_t\n");

    stage_conf_t conf = {};
    conf.parent = nullptr;
    conf.layer = 0;
    conf.name = "murv";
    conf.alpha = 1.0f;
    conf.active = 1;
    murv->root = stage_new(&conf, nullptr, nullptr);
    if (!murv->root)
        fatal("Fatal error: Unable to create new stage\n");

    // First child of layer 0: drawn before every other stage of a frame.
    conf.parent = murv->root;
    conf.name = "gl-clear-murv";
    conf.alpha = 0.0f;  // ignored by the clear
    clear_node_new(&conf);

    murv->width = 800;
    murv->height = 600;
    _murv_parse_args(murv, argc, argv);

    platform_gl_attributes();
    for (const murv_gl_attr_t &a : murv_gl_attrs)
        if (SDL_GL_SetAttribute(a.attr, a.value) < 0)
            fatal("%s", a.message);

    if (!SDL_SetHint("SDL_TOUCH_MOUSE_EVENTS", "0"))
        fputs("Warning: Unable to suppress synthetic mouse events on touch\n", stderr);

    murv->window = _murv_create_window(murv);
    if (!murv->window) {
        // A driver without 4-sample visuals: give up multisampling, keep going.
        if (SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0) < 0)
            fatal("Fatal error: Unable to clear GL multisample samples attribute\n");
        if (SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0) < 0)
            fatal("Fatal error: Unable to clear GL multisample buffers attribute\n");
        murv->window = _murv_create_window(murv);
        if (!murv->window)
            fatal("Fatal error: Unable to create SDL window\n");
    }

    murv->gl_context = SDL_GL_CreateContext(murv->window);
    if (!murv->gl_context)
        fatal("Fatal error: Unable to create GL context\n");
    platform_gl_start(murv->window);
    return murv;
}

void murv_update(play_t *play, void *context)
{
    (void)context;
    play_context_enter(play, VELK_CONTEXT_SPLASH);
}

// ---------------------------------------------------------------------------
// Sizes and conversions.  Each conversion asks for the current size of its
// space at the call.  To NDC, y counts down from the top edge (as SDL reports
// positions); from NDC, y counts up from the bottom edge (as OpenGL window
// coordinates do), so a round trip gives (x, h - y).

void murv_canvas_size(murv_t *murv, int *res_width, int *res_height)
{
    ASSERT(murv);
    ASSERT(res_width);
    ASSERT(res_height);
    SDL_GL_GetDrawableSize(murv->window, res_width, res_height);
}

void murv_viewport_size(murv_t *murv, int *res_width, int *res_height)
{
    ASSERT(murv);
    ASSERT(res_width);
    ASSERT(res_height);
    SDL_GetWindowSize(murv->window, res_width, res_height);
}

namespace {

void _murv_to_ndc(int w, int h, int x, int y, float *res_x, float *res_y)
{
    float fw = (float)w;
    float fh = (float)h;
    *res_x = ((float)x / fw) * 2.0f - 1.0f;
    *res_y = (1.0f - (float)y / fh) * 2.0f - 1.0f;
}

void _murv_from_ndc(int w, int h, float x, float y, int *res_x, int *res_y)
{
    float fw = (float)w;
    float fh = (float)h;
    // roundf: halves go away from zero (2.5 pixels -> 3).
    *res_x = (int)roundf((x * fw + fw) * 0.5f);
    *res_y = (int)roundf((y * fh + fh) * 0.5f);
}

}  // namespace

void murv_canvas_to_ndc(murv_t *murv, int x, int y, float *res_x, float *res_y)
{
    ASSERT(murv);
    ASSERT(res_x);
    ASSERT(res_y);
    int w, h;
    murv_canvas_size(murv, &w, &h);
    _murv_to_ndc(w, h, x, y, res_x, res_y);
}

void murv_viewport_to_ndc(murv_t *murv, int x, int y, float *res_x, float *res_y)
{
    ASSERT(murv);
    ASSERT(res_x);
    ASSERT(res_y);
    int w, h;
    murv_viewport_size(murv, &w, &h);
    _murv_to_ndc(w, h, x, y, res_x, res_y);
}

void murv_canvas_from_ndc(murv_t *murv, float x, float y, int *res_x, int *res_y)
{
    ASSERT(murv);
    ASSERT(res_x);
    ASSERT(res_y);
    int w, h;
    murv_canvas_size(murv, &w, &h);
    _murv_from_ndc(w, h, x, y, res_x, res_y);
}

void murv_viewport_from_ndc(murv_t *murv, float x, float y, int *res_x, int *res_y)
{
    ASSERT(murv);
    ASSERT(res_x);
    ASSERT(res_y);
    int w, h;
    murv_viewport_size(murv, &w, &h);
    _murv_from_ndc(w, h, x, y, res_x, res_y);
}

uint32_t murv_viewport_id(murv_t *murv)
{
    return SDL_GetWindowID(murv->window);
}

void murv_toggle_fullscreen(murv_t *murv)
{
    // On failure the flag keeps telling the truth: nothing changed.
    if (murv->windowed) {
        int x, y, w, h;
        SDL_GetWindowPosition(murv->window, &x, &y);
        SDL_GetWindowSize(murv->window, &w, &h);
        if (SDL_SetWindowFullscreen(murv->window, SDL_WINDOW_FULLSCREEN_DESKTOP))
            return;
        murv->windowed = 0;
        murv->placed = 1;
        murv->place_x = x;
        murv->place_y = y;
        murv->place_w = w;
        murv->place_h = h;
    } else {
        if (SDL_SetWindowFullscreen(murv->window, 0))
            return;
        murv->windowed = 1;
        if (murv->placed) {
            // Where the player left it, which the window system may have
            // forgotten while the window covered the screen.
            SDL_SetWindowSize(murv->window, murv->place_w, murv->place_h);
            SDL_SetWindowPosition(murv->window, murv->place_x, murv->place_y);
        } else {
            // A window created full screen has no size of its own to go
            // back to; give it the requested one, as --window would have.
            SDL_SetWindowSize(murv->window, (int)murv->width, (int)murv->height);
            SDL_SetWindowPosition(murv->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
    }
    murv->switched = 1;
    murv->switched_at = SDL_GetTicks();
}

bool murv_switching(const murv_t *murv)
{
    return murv->switched && SDL_GetTicks() - murv->switched_at < MURV_SWITCH_FOCUS_MS;
}

bool murv_focus_lost(murv_t *murv)
{
    if (!murv_switching(murv))
        return true;
    // The first loss of a switch starts the wait; a second one (the window
    // manager bouncing the focus) does not extend it.
    if (!murv->focus_pending) {
        murv->focus_pending = 1;
        murv->focus_lost_at = SDL_GetTicks();
    }
    return false;
}

void murv_focus_back(murv_t *murv)
{
    murv->focus_pending = 0;
}

bool murv_focus_gone(murv_t *murv)
{
    if (!murv->focus_pending || SDL_GetTicks() - murv->focus_lost_at < MURV_SWITCH_FOCUS_MS)
        return false;
    murv->focus_pending = 0;
    return true;
}

// ---------------------------------------------------------------------------
// The shared steps of the splash and the game.

void murv_render(play_t *play, void *context)
{
    (void)context;
    murv_t *murv = static_cast<murv_t *>(play_context(play, VELK_CONTEXT_ROOT));
    platform_frame_end(murv->window, stage_render(murv->root, play));
}

void murv_follow_window(murv_t *murv, const SDL_Event *event)
{
    // The only place the viewport is set; until the first resize it is the
    // whole drawable, as a new context gives it.  SDL reports a change the
    // window system made as RESIZED, but one the program asked for (its own
    // full-screen switch, a set size) only as SIZE_CHANGED: that one is
    // followed too, when the drawable no longer matches the viewport.
    if (event->type != SDL_WINDOWEVENT)
        return;
    if (event->window.event == SDL_WINDOWEVENT_RESIZED || event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        int width, height;
        murv_canvas_size(murv, &width, &height);
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        if (event->window.event == SDL_WINDOWEVENT_RESIZED || viewport[2] != width || viewport[3] != height) {
            glViewport(0, 0, width, height);
            stage_dirty(murv->root);
        }
    } else if (event->window.event == SDL_WINDOWEVENT_EXPOSED) {
        // Uncovered after another window lay over it: a program that draws
        // only on change (a held splash, a paused game) must still repaint.
        stage_dirty(murv->root);
    }
}

void murv_act(murv_t *murv, uint32_t intents)
{
    if (intents & INPUT_FULLSCREEN)
        murv_toggle_fullscreen(murv);
}

void murv_dispatch(play_t *play, void *context, const SDL_Event *event)
{
    (void)context;
    murv_t *murv = static_cast<murv_t *>(play_context(play, VELK_CONTEXT_ROOT));
    murv_follow_window(murv, event);
    murv_act(murv, input_from_event(event));
}

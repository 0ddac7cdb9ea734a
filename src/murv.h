// murv.h: the root context.  It owns the window, its OpenGL context and the
// root stage that everything drawn hangs under, and offers the other contexts
// the window's sizes, coordinate conversions and the shared render and
// dispatch steps.
//
// It is context 0 and is initialised first, so the window and a current GL
// context (the platform's kind: OpenGL 2.1 on the desktop, WebGL 1 in a
// browser; platform.h) exist when later initialisers make textures and
// shaders; they fetch the root object with play_context(play, 0) and hang
// their stages under `root`.  Its first update enters context 1; it is never entered again.
// Nothing here is ever freed.  Main thread only (SDL video and OpenGL).
//
// Two pixel spaces: the canvas is the GL drawable (SDL_GL_GetDrawableSize),
// the viewport the window in screen coordinates (SDL_GetWindowSize); on a
// high-density display the canvas is the larger.  NDC run from -1 (left,
// bottom) to 1 (right, top), with no aspect correction.  Positions going to
// NDC count y down from the top (as SDL reports them); positions coming from
// NDC count y up from the bottom (as OpenGL's window coordinates do), so a
// round trip gives (x, h - y).
#pragma once

#include <cstdint>

#include <SDL.h>

#include "play.h"
#include "stage.h"

// The root object, allocated zero-filled by murv_init and never freed.
struct murv_t {
    SDL_Window *window;      // the program's only window
    SDL_GLContext gl_context;  // current on the main thread for the whole run
    stage_t *root;           // the root stage
    uint32_t width;          // requested window width (default 800)
    uint32_t height;         // requested window height (default 600)
    unsigned windowed : 1;   // a normal window rather than desktop full screen
    unsigned placed : 1;     // place_* hold where the window was before full screen
    unsigned switched : 1;   // switched_at holds the last full-screen switch
    int place_x, place_y;    // the window's place before it last went full screen
    int place_w, place_h;    // and its size
    uint32_t switched_at;    // SDL_GetTicks of the last full-screen switch
    unsigned focus_pending : 1;  // a focus loss during a switch waits to be judged
    uint32_t focus_lost_at;  // SDL_GetTicks of that loss
};

// How long the focus changes that follow the program's own full-screen
// switch belong to it: a window manager may move the focus away and back
// while it resizes the window, and that is no player leaving the game.  SDL
// reports a focus change 200 ms after the window system, at the next frame,
// and a window manager may hold the focus elsewhere for a few hundred
// milliseconds: on a busy machine the focus came back 1.1 s after its loss
// was reported, so this leaves room for twice that.
constexpr uint32_t MURV_SWITCH_FOCUS_MS = 2000;

// The root context's table: init and update only.
extern const play_ops_t murv_ops;

// Read the command line ("--window" in any case, then an optional "WxH"), ask
// for 8-bit RGBA, double buffering and 4x multisampling (retried without
// when no window results) in the platform's GL (platform_gl_attributes),
// make the window "Velk" (desktop full screen unless --window) and its GL
// context, start the platform's GL (platform_gl_start: on the desktop the
// entry points and vsync, where a refused swap interval is a warning and the
// platform paces its own frames), and make the root stage "murv" and the
// clear node under it.  Every other failure is fatal with its own message.
// In a browser the multisampling asked for is an antialiased WebGL context,
// with as many samples as the browser gives.
void *murv_init(play_t *play, int argc, char **argv);
// Enters context 1 (the splash); runs once, in the first frame.
void murv_update(play_t *play, void *context);

// Sizes and conversions: each asks for the current size at the call.  All
// assert `murv` and their result pointers non-null.
void murv_canvas_size(murv_t *murv, int *res_width, int *res_height);    // drawable, pixels
void murv_viewport_size(murv_t *murv, int *res_width, int *res_height);  // window
// (x / w) * 2 - 1 and (1 - y / h) * 2 - 1, in single precision.
void murv_canvas_to_ndc(murv_t *murv, int x, int y, float *res_x, float *res_y);
void murv_viewport_to_ndc(murv_t *murv, int x, int y, float *res_x, float *res_y);
// roundf((x * w + w) * 0.5) and the same for y: halves round away from zero.
void murv_canvas_from_ndc(murv_t *murv, float x, float y, int *res_x, int *res_y);
void murv_viewport_from_ndc(murv_t *murv, float x, float y, int *res_x, int *res_y);
uint32_t murv_viewport_id(murv_t *murv);  // the window's SDL id, as events carry it
// Between a window and desktop full screen; `windowed` follows on success,
// and a failure changes and reports nothing.  The window comes back at the
// size and place it had before it went full screen; a window that started
// full screen has none, and comes back at the requested size (--window's,
// or 800 x 600), centred.
void murv_toggle_fullscreen(murv_t *murv);
// True within MURV_SWITCH_FOCUS_MS of the last full-screen switch: a focus
// change now may be the window manager's part of that switch.  A loss then
// waits as long again for the focus to come back before it pauses the game.
bool murv_switching(const murv_t *murv);
// The keyboard focus went to another window.  True when that means the
// player left (pause now); false when it came during a switch, in which case
// the loss waits to be judged: murv_focus_back forgets it, and
// murv_focus_gone says once it has waited MURV_SWITCH_FOCUS_MS in vain.
bool murv_focus_lost(murv_t *murv);
// The keyboard focus is the window's again: a loss waiting is forgotten.
void murv_focus_back(murv_t *murv);
// True once, when a loss waiting to be judged has waited MURV_SWITCH_FOCUS_MS
// without the focus coming back: another window has it after all.
bool murv_focus_gone(murv_t *murv);
// Follow the window: on SDL_WINDOWEVENT_RESIZED set the GL viewport to the
// drawable size and mark the tree dirty; on SDL_WINDOWEVENT_SIZE_CHANGED the
// same when the drawable no longer matches the viewport; on
// SDL_WINDOWEVENT_EXPOSED mark the tree dirty (the window system lost part
// of the picture).  Every other event is ignored.
void murv_follow_window(murv_t *murv, const SDL_Event *event);
// Act on the intents of one event (input.h): INPUT_FULLSCREEN switches
// between a window and full screen; the rest are the contexts'.
void murv_act(murv_t *murv, uint32_t intents);

// The shared steps of the splash and game contexts; `context` is unused.

// Render the stage tree from the root (the stages get `play` as udata) and
// end the frame as the platform does (platform_frame_end).  On the desktop
// this is the program's only pacing: buffers are swapped if the tree was
// dirty, else it sleeps 100 ms, and a swap comes no sooner than one refresh
// of the window's display (60 Hz when unknown) after the previous one, by
// vertical sync where the swap waits for it and by the platform's pacer where
// it does not.  In a browser the page's animation frames pace the loop.
void murv_render(play_t *play, void *context);
// murv_follow_window, then murv_act on the event's intents: the splash's
// whole dispatch step.
void murv_dispatch(play_t *play, void *context, const SDL_Event *event);

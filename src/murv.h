// murv.h: the root context.  It owns the window, its OpenGL context and the
// root stage that everything drawn hangs under, and offers the other contexts
// the window's sizes, coordinate conversions and the shared render and
// dispatch steps.
#pragma once

#include <cstdint>

#include <SDL.h>

#include "play.h"
#include "stage.h"

struct murv_t {
    SDL_Window *window;      // the program's only window
    SDL_GLContext gl_context;  // current on the main thread for the whole run
    stage_t *root;           // the root stage
    uint32_t width;          // requested window width (default 800)
    uint32_t height;         // requested window height (default 600)
    unsigned windowed : 1;   // a normal window rather than desktop full screen
};

extern const play_ops_t murv_ops;

void *murv_init(play_t *play, int argc, char **argv);
void murv_update(play_t *play, void *context);

void murv_canvas_size(murv_t *murv, int *res_width, int *res_height);
void murv_viewport_size(murv_t *murv, int *res_width, int *res_height);
void murv_canvas_to_ndc(murv_t *murv, int x, int y, float *res_x, float *res_y);
void murv_viewport_to_ndc(murv_t *murv, int x, int y, float *res_x, float *res_y);
void murv_canvas_from_ndc(murv_t *murv, float x, float y, int *res_x, int *res_y);
void murv_viewport_from_ndc(murv_t *murv, float x, float y, int *res_x, int *res_y);
uint32_t murv_viewport_id(murv_t *murv);
void murv_toggle_fullscreen(murv_t *murv);

// The shared steps of the splash and game contexts.
void murv_render(play_t *play, void *context);
void murv_dispatch(play_t *play, void *context, const SDL_Event *event);

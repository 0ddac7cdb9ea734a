// The splash.  Its state lives from start-up until the splash is left; the
// logo node is made at start-up, active but fully transparent, so the first
// frames of the fade-in have nothing to upload.
#include "tolvane.h"

#include <cstdio>
#include <cstdlib>

#include "check.h"
#include "fatal.h"
#include "murv.h"
#include "tolvane-node.h"
#include "velk-ids.h"

const play_ops_t tolvane_ops = {
    tolvane_init, nullptr, tolvane_enter, tolvane_leave, tolvane_update, murv_render, murv_dispatch,
};

// The 640 x 112 logo across the whole width and a quarter of the height.
static constexpr float tolvane_model_x[16] = {
    1, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1,
};

// 1/3333 in single precision: the fade level per millisecond.
static constexpr float tolvane_fade_per_ms = 0.00030003f;

void *tolvane_init(play_t *play, int, char **)
{
    murv_t *murv = static_cast<murv_t *>(play_context(play, VELK_CONTEXT_ROOT));
    ASSERT(murv);
    tolvane_t *tolvane = static_cast<tolvane_t *>(calloc(1, sizeof(tolvane_t)));
    if (!tolvane) {
        fatal("Fatal error: Unable to allocate tolvane_t\n");
    }
    stage_conf_t conf = {};
    conf.parent = murv->root;
    conf.layer = 0;
    conf.name = "tolvane";
    conf.alpha = 0.0f;
    conf.active = 1;
    tolvane->node = tolvane_node_new(&conf, tolvane->model_x);
    if (!tolvane->node) {
        fatal("Fatal error: Unable to create tolvane->node\n");
    }
    for (int i = 0; i < 16; i++)
        tolvane->model_x[i] = tolvane_model_x[i];
    tolvane->phase = TOLVANE_FADE_IN;
    return tolvane;
}

void tolvane_enter(play_t *play, void *context)
{
    tolvane_t *tolvane = static_cast<tolvane_t *>(context);
    ASSERT(tolvane);
    play_music_set(play, 0, "assets/tolvane.ogg");
    play_ticks_reset(play, VELK_TIMER_SPLASH);
}

void tolvane_leave(play_t *, void *context)
{
    tolvane_t *tolvane = static_cast<tolvane_t *>(context);
    ASSERT(tolvane);
    stage_free(tolvane->node);
    free(tolvane);
}

void tolvane_update(play_t *play, void *context)
{
    tolvane_t *tolvane = static_cast<tolvane_t *>(context);
    ASSERT(tolvane);
    switch (tolvane->phase) {
    case TOLVANE_FADE_IN:
        stage_dirty(tolvane->node);
        if (play_ticks_elapsed(play, VELK_TIMER_SPLASH, TOLVANE_PHASE_MS)) {
            stage_set_alpha(tolvane->node, 1.0f);
            tolvane->phase = TOLVANE_HOLD;
        } else {
            stage_set_alpha(tolvane->node, (float)play_ticks(play, VELK_TIMER_SPLASH) * tolvane_fade_per_ms);
        }
        break;
    case TOLVANE_HOLD:
        // Nothing changes on screen: no redraw, so the render step sleeps.
        if (play_ticks_elapsed(play, VELK_TIMER_SPLASH, TOLVANE_PHASE_MS))
            tolvane->phase = TOLVANE_FADE_OUT;
        break;
    case TOLVANE_FADE_OUT:
        stage_dirty(tolvane->node);
        if (play_ticks_elapsed(play, VELK_TIMER_SPLASH, TOLVANE_PHASE_MS)) {
            stage_set_alpha(tolvane->node, 0.0f);
            tolvane->phase = TOLVANE_DONE;
        } else {
            stage_set_alpha(tolvane->node, 1.0f - (float)play_ticks(play, VELK_TIMER_SPLASH) * tolvane_fade_per_ms);
        }
        break;
    case TOLVANE_DONE:
        play_context_enter(play, VELK_CONTEXT_GAME);
        break;
    default:
        ASSERT(0);
    }
}

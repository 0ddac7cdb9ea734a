// The pause overlay: a shade and a panel, made once.
#include "pause-overlay.h"

#include "fatal.h"
#include "mat4.h"
#include "sprite-node.h"

// The scene under a black shade at this alpha, the panel in the middle.
static constexpr float PAUSE_SHADE_ALPHA = 0.6f;
static constexpr float PAUSE_PANEL_SCALE_X = 0.45f;
static constexpr float PAUSE_PANEL_SCALE_Y = 0.12f;

stage_t *pause_overlay_new(stage_t *root, float shade_x[16], float label_x[16])
{
    stage_conf_t conf = {};
    conf.parent = root;
    conf.layer = STAGE_LAYERS_MAX - 1;
    conf.name = "pause";
    conf.alpha = 1.0f;
    conf.active = 0;
    stage_t *stage = stage_new(&conf, nullptr, nullptr);
    if (!stage)
        fatal("Fatal error: Unable to create stage \"%s\"\n", conf.name);
    mat4_scale(shade_x, 1.0f, 1.0f, 1.0f);
    mat4_scale(label_x, PAUSE_PANEL_SCALE_X, PAUSE_PANEL_SCALE_Y, 1.0f);

    conf.parent = stage;
    conf.active = 1;
    conf.layer = 0;
    conf.name = "pause-shade";
    conf.alpha = PAUSE_SHADE_ALPHA;
    pause_shade_node_new(&conf, shade_x);
    conf.layer = 1;
    conf.name = "paused";
    conf.alpha = 1.0f;
    paused_node_new(&conf, label_x);
    return stage;
}

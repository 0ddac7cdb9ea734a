// The REPLAY mark, made once.
#include "replay-mark.h"

#include "fatal.h"
#include "mat4.h"
#include "sprite-node.h"

// At the height of the BEST mark (88 pixels to 0.05) and in proportion,
// a little in from the corner.
static constexpr float REPLAY_MARK_SCALE_Y = 0.05f;
static constexpr float REPLAY_MARK_SCALE_X = 0.12f * 312.0f / 216.0f;
static constexpr float REPLAY_MARK_MARGIN = 0.03f;

stage_t *replay_mark_new(stage_t *root, float model_x[16])
{
    stage_conf_t conf = {};
    conf.parent = root;
    conf.layer = STAGE_LAYERS_MAX - 2;  // the pause panel is on the last layer
    conf.name = "replay";
    conf.alpha = 1.0f;
    conf.active = 0;
    mat4_place(model_x, -1.0f + REPLAY_MARK_MARGIN + REPLAY_MARK_SCALE_X, 1.0f - REPLAY_MARK_MARGIN - REPLAY_MARK_SCALE_Y,
               REPLAY_MARK_SCALE_X, REPLAY_MARK_SCALE_Y, REPLAY_MARK_SCALE_Y);
    stage_t *stage = replay_node_new(&conf, model_x);
    if (!stage)
        fatal("Fatal error: Unable to create stage \"%s\"\n", conf.name);
    return stage;
}

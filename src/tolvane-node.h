// tolvane-node.h: the splash picture, a texture node with a texture of its own
// that goes when the node is freed.
#pragma once

#include "stage.h"

stage_t *tolvane_node_new(const stage_conf_t *conf, const float *model_x);

// clear-node.h: the stage that wipes the frame (colour and depth).
#pragma once

#include "stage.h"

stage_t *clear_node_new(const stage_conf_t *conf);
void clear_node_render(stage_t *stage, void *object, void *udata, float alpha);

// clear-node.h: the stage that wipes the frame (colour and depth).
//
// A node kind without an object: placed first in layer 0 of the root, it is
// drawn before every other stage.  No clear colour is set anywhere, so frames
// start at OpenGL's default, black.  Its alpha is ignored.
#pragma once

#include "stage.h"

// A stage made from `conf` (asserted non-null) with the clear callback table
// and no object; fatal ("Unable to create stage") when it cannot be made.
stage_t *clear_node_new(const stage_conf_t *conf);
// glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); all arguments ignored.
void clear_node_render(stage_t *stage, void *object, void *udata, float alpha);

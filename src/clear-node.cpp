// clear-node.cpp: the stage that wipes the frame.
//
// It has no object and no state: it is placed first in layer 0 of the root so
// that the walk reaches it before anything else, and it clears colour and
// depth.  No clear colour is ever set, so the frame starts at OpenGL's default
// (0, 0, 0, 0): black.
#include "clear-node.h"

#include <cstdio>
#include <cstdlib>

#include "check.h"
#include "fatal.h"
#include "gl.h"

static const stage_ops_t clear_node_ops = {
    nullptr,            // prepare_func
    clear_node_render,  // render_func
    nullptr,            // free_func: there is no object to release
};

stage_t *clear_node_new(const stage_conf_t *conf)
{
    ASSERT(conf);
    stage_t *stage = stage_new(conf, &clear_node_ops, nullptr);
    if (!stage) {
        fatal("Fatal error: Unable to create stage \"%s\"\n", conf->name);
    }
    return stage;
}

void clear_node_render(stage_t *stage, void *object, void *udata, float alpha)
{
    (void)stage;
    (void)object;
    (void)udata;
    (void)alpha;  // the clear is never faded
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

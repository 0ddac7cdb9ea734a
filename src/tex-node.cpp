// tex-node.cpp: the stage node kind that draws one texture.
//
// The node holds a reference on its texture and only a pointer to its
// owner's matrix: the owner moves the picture by rewriting the matrix and
// marking the tree dirty, and the node is never told.
#include "tex-node.h"

#include <cstdio>
#include <cstdlib>

#include "check.h"
#include "fatal.h"

const stage_ops_t tex_node_ops = {nullptr, tex_node_render, tex_node_free};

stage_t *tex_node_new_tex(const stage_conf_t *conf, tex_t *tex, const float *model_x)
{
    ASSERT(conf);
    auto *record = static_cast<tex_node_t *>(std::calloc(1, sizeof(tex_node_t)));
    if (!record) {
        fatal("Fatal error: Unable to allocate tex_node \"%s\"\n", conf->name);
    }
    stage_t *stage = stage_new(conf, &tex_node_ops, record);
    if (!stage) {
        fatal("Fatal error: Unable to create stage \"%s\"\n", conf->name);
    }
    record->tex = tex_ref(tex);
    // Not tested here: a null matrix stops at the first draw.
    record->model_x = model_x;
    return stage;
}

stage_t *tex_node_new_mem(const stage_conf_t *conf, int32_t width, int32_t height, const uint8_t *buf,
                          const float *model_x)
{
    tex_t *tex = tex_new(width, height, buf);
    stage_t *stage = tex_node_new_tex(conf, tex, model_x);
    // The node now holds the only reference: freeing it deletes the texture.
    tex_free(tex);
    return stage;
}

void tex_node_render(stage_t *stage, void *tex_node, void *udata, float alpha)
{
    (void)udata;
    ASSERT(stage);
    ASSERT(tex_node);
    auto *record = static_cast<tex_node_t *>(tex_node);
    tex_render(record->tex, record->model_x, alpha);
}

void tex_node_free(stage_t *stage, void *tex_node)
{
    ASSERT(stage);
    ASSERT(tex_node);
    auto *record = static_cast<tex_node_t *>(tex_node);
    tex_free(record->tex);
    std::free(record);
}

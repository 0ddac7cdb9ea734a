// tex-node.h: a stage that draws one texture with its owner's model matrix.
#pragma once

#include <cstdint>

#include "stage.h"
#include "tex.h"

struct tex_node_t {
    tex_t *tex;             // one reference held
    const float *model_x;   // the owner's matrix, read at every draw
};

extern const stage_ops_t tex_node_ops;

stage_t *tex_node_new_tex(const stage_conf_t *conf, tex_t *tex, const float *model_x);
stage_t *tex_node_new_mem(const stage_conf_t *conf, int32_t width, int32_t height, const uint8_t *buf,
                          const float *model_x);
void tex_node_render(stage_t *stage, void *tex_node, void *udata, float alpha);
void tex_node_free(stage_t *stage, void *tex_node);

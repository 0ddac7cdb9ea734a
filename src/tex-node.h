// tex-node.h: a stage that draws one texture with its owner's model matrix.
//
// When the render pass reaches a texture node it draws its texture with
// tex_render, faded by the stage's effective alpha and placed by a matrix the
// node reads through a pointer at every draw.  The owner moves or scales its
// picture by rewriting its own matrix and marking the tree dirty; the node is
// never told.  The matrix must stay in place for as long as the node lives.
//
// Each node holds one reference on its texture, given back when its stage is
// freed; the texture outlives the node while other holders remain.  Main
// thread, GL context current.
#pragma once

#include <cstdint>

#include "stage.h"
#include "tex.h"

// The record each texture node owns as its stage's object.
struct tex_node_t {
    tex_t *tex;             // one reference held
    const float *model_x;   // the owner's matrix, read at every draw
};

// render_func draws, free_func releases the record and its texture reference.
extern const stage_ops_t tex_node_ops;

// Creates a node showing `tex` and takes its own reference; the caller keeps
// its reference.  A null matrix is accepted here and stops at the first draw.
// Fatal when out of memory.
stage_t *tex_node_new_tex(const stage_conf_t *conf, tex_t *tex, const float *model_x);
// Makes a texture from pixels (as tex_new) and a node holding its only
// reference, so freeing the node deletes the texture.
stage_t *tex_node_new_mem(const stage_conf_t *conf, int32_t width, int32_t height, const uint8_t *buf,
                          const float *model_x);
// The node kind's render_func: tex_render with the node's texture and matrix.
void tex_node_render(stage_t *stage, void *tex_node, void *udata, float alpha);
// The node kind's free_func: drops the texture reference, frees the record.
void tex_node_free(stage_t *stage, void *tex_node);

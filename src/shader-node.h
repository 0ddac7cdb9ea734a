// shader-node.h: a stage that runs a program over a quad covering the viewport.
//
// When the render pass reaches a shader node it makes the node's program
// current, lets the optional uniforms callback set uniforms (with the stage's
// effective alpha and the pass's udata), and draws two triangles covering the
// viewport in normalised device coordinates.  The node sets no uniform of its
// own: a program's alpha reaches the screen only if the callback passes it on.
//
// The program must name the attributes "vertex" (vec3) and "texcoord" (vec2),
// at indices 0 and 1 of its attribute array; shader_node_new_src builds it so.
// "texcoord" carries the position's own x and y, so it runs from -1 (left,
// bottom) to 1 (right, top) across the viewport.  Blending is on with
// (source alpha, one minus source alpha).
//
// Each node holds one reference on its program, given back when its stage is
// freed.  The two quad buffers are shared by every node, built with the first
// and kept for the whole run.  Main thread, GL context current.
#pragma once

#include <cstdint>

#include "shader.h"
#include "stage.h"

// Sets the program's uniforms before each draw, with the program current:
// the node's uniforms_ctx, the udata of stage_render, the uniform locations in
// the order of the names the program was built with, the node's object and
// the stage's effective alpha.
typedef void (*shader_node_uniforms_func_t)(void *uniforms_ctx, void *udata, uint32_t n_uniforms,
                                            const int32_t *uniforms, void *object, float alpha);

// The record each shader node owns as its stage's object.
struct shader_node_t {
    shader_t *shader;                           // one reference held
    shader_node_uniforms_func_t uniforms_func;  // null: the program keeps the uniforms it holds
    void *uniforms_ctx;                         // first argument of uniforms_func; never freed here
    void *object;                               // fifth argument of uniforms_func; never freed here
};

// render_func draws, free_func releases the record and its program reference.
extern const stage_ops_t shader_node_ops;

// Creates a node on an existing program and takes its own reference; the
// caller keeps (and later drops) its reference.  Fatal when out of memory.
stage_t *shader_node_new_shader(const stage_conf_t *conf, shader_t *shader, void *object,
                                shader_node_uniforms_func_t uniforms_func, void *uniforms_ctx);
// Builds the program from sources (attributes "vertex", "texcoord"; the
// uniforms named), then creates the node holding its only reference, so
// freeing the node deletes the program.  Build errors are fatal first, before
// `conf` is even checked.
stage_t *shader_node_new_src(const stage_conf_t *conf, const char *vs_src, const char *fs_src, void *object,
                             shader_node_uniforms_func_t uniforms_func, void *uniforms_ctx, uint32_t n_uniforms,
                             const char *const *uniforms);
// The node kind's render_func: calls the uniforms callback and draws the quad.
void shader_node_render(stage_t *stage, void *shader_node, void *udata, float alpha);
// The node kind's free_func: drops the program reference, frees the record.
void shader_node_free(stage_t *stage, void *shader_node);

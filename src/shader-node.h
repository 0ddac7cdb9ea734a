// shader-node.h: a stage that runs a program over a quad covering the viewport.
#pragma once

#include <cstdint>

#include "shader.h"
#include "stage.h"

typedef void (*shader_node_uniforms_func_t)(void *uniforms_ctx, void *udata, uint32_t n_uniforms,
                                            const int32_t *uniforms, void *object, float alpha);

struct shader_node_t {
    shader_t *shader;
    shader_node_uniforms_func_t uniforms_func;
    void *uniforms_ctx;
    void *object;
};

extern const stage_ops_t shader_node_ops;

stage_t *shader_node_new_shader(const stage_conf_t *conf, shader_t *shader, void *object,
                                shader_node_uniforms_func_t uniforms_func, void *uniforms_ctx);
stage_t *shader_node_new_src(const stage_conf_t *conf, const char *vs_src, const char *fs_src, void *object,
                             shader_node_uniforms_func_t uniforms_func, void *uniforms_ctx, uint32_t n_uniforms,
                             const char *const *uniforms);
void shader_node_render(stage_t *stage, void *shader_node, void *udata, float alpha);
void shader_node_free(stage_t *stage, void *shader_node);

// shader-node.cpp: the stage node kind that runs a program over the viewport.
//
// All shader nodes share one pair of quad buffers, built with the first node
// and kept for the whole run (the texture module keeps its own pair: these
// texture coordinates run from -1 to 1 like the positions).  Each draw binds
// everything it uses, so nodes of any kind may draw in any order.
#include "shader-node.h"

#include <cstdio>
#include <cstdlib>

#include "check.h"
#include "fatal.h"
#include "gl.h"

const stage_ops_t shader_node_ops = {nullptr, shader_node_render, shader_node_free};

// Module state; a buffer name of 0 means it has not been built yet.
static GLuint quad_vertex_buffer;
static GLuint quad_texcoord_buffer;

// Indices into a shader node program's attribute locations.
enum { QUAD_ATTRIBUTE_VERTEX, QUAD_ATTRIBUTE_TEXCOORD };

static const char *const quad_attribute_names[] = {"vertex", "texcoord"};

// Two triangles covering the viewport.
static const GLfloat quad_vertices[6][3] = {
    {1.f, 1.f, 0.f}, {1.f, -1.f, 0.f}, {-1.f, 1.f, 0.f}, {1.f, -1.f, 0.f}, {-1.f, -1.f, 0.f}, {-1.f, 1.f, 0.f},
};
// Each the x and y of its position: effects see normalised device coordinates.
static const GLfloat quad_texcoords[6][2] = {
    {1.f, 1.f}, {1.f, -1.f}, {-1.f, 1.f}, {1.f, -1.f}, {-1.f, -1.f}, {-1.f, 1.f},
};
static_assert(sizeof(quad_vertices) == 72 && sizeof(quad_texcoords) == 48);

namespace {

void _quad_build_shared()
{
    quad_vertex_buffer = shader_static_buffer(quad_vertices, sizeof(quad_vertices));
    quad_texcoord_buffer = shader_static_buffer(quad_texcoords, sizeof(quad_texcoords));
}

}  // namespace

stage_t *shader_node_new_shader(const stage_conf_t *conf, shader_t *shader, void *object,
                                shader_node_uniforms_func_t uniforms_func, void *uniforms_ctx)
{
    ASSERT(conf);
    ASSERT(shader);
    if (!quad_vertex_buffer)
        _quad_build_shared();

    auto *record = static_cast<shader_node_t *>(std::calloc(1, sizeof(shader_node_t)));
    if (!record) {
        fatal("Fatal error: Unable to allocate shader_node\n");
    }
    shader_ref(shader);
    record->shader = shader;
    record->uniforms_func = uniforms_func;
    record->uniforms_ctx = uniforms_ctx;
    record->object = object;

    stage_t *stage = stage_new(conf, &shader_node_ops, record);
    if (!stage) {
        fatal("Fatal error: Unable to create stage \"%s\"\n", conf->name);
    }
    return stage;
}

stage_t *shader_node_new_src(const stage_conf_t *conf, const char *vs_src, const char *fs_src, void *object,
                             shader_node_uniforms_func_t uniforms_func, void *uniforms_ctx, uint32_t n_uniforms,
                             const char *const *uniforms)
{
    ASSERT(vs_src);
    ASSERT(fs_src);
    shader_t *shader = shader_pair_new(vs_src, fs_src, n_uniforms, uniforms, 2, quad_attribute_names);
    stage_t *stage = shader_node_new_shader(conf, shader, object, uniforms_func, uniforms_ctx);
    // The node now holds the only reference: freeing it deletes the program.
    shader_free(shader);
    return stage;
}

void shader_node_render(stage_t *stage, void *shader_node, void *udata, float alpha)
{
    ASSERT(stage);
    ASSERT(shader_node);
    auto *record = static_cast<shader_node_t *>(shader_node);
    uint32_t n_uniforms, n_attributes;
    int32_t *uniforms;
    int32_t *attributes;
    shader_use(record->shader, &n_uniforms, &uniforms, &n_attributes, &attributes);
    if (record->uniforms_func)
        record->uniforms_func(record->uniforms_ctx, udata, n_uniforms, uniforms, record->object, alpha);

    // The linker chose the attribute locations; the record holds them in the
    // order "vertex", "texcoord".  A program built with fewer names is fed
    // only those it has, never read past its record.
    shader_feed_attribute(n_attributes > QUAD_ATTRIBUTE_VERTEX ? attributes[QUAD_ATTRIBUTE_VERTEX] : -1,
                    quad_vertex_buffer, 3);
    shader_feed_attribute(n_attributes > QUAD_ATTRIBUTE_TEXCOORD ? attributes[QUAD_ATTRIBUTE_TEXCOORD] : -1,
                    quad_texcoord_buffer, 2);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDrawArrays(GL_TRIANGLES, 0, 6);

    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void shader_node_free(stage_t *stage, void *shader_node)
{
    ASSERT(stage);
    ASSERT(shader_node);
    auto *record = static_cast<shader_node_t *>(shader_node);
    shader_free(record->shader);
    std::free(record);
}

// tex.cpp: RGBA textures and the one textured-quad program that draws them.
//
// Every texture is drawn by the same program over the same two buffers, built
// with the first texture and kept for the whole run.  tex_render binds all it
// uses and leaves blending and both attribute arrays enabled, so it depends on
// no state from an earlier draw and shader nodes may draw between textures.
#include "tex.h"

#include <cstdio>
#include <cstdlib>

#include "check.h"
#include "fatal.h"
#include "gl.h"
#include "platform.h"
#include "shader.h"

// Module state; a buffer name of 0 means it has not been built yet.
static shader_t *tex_shader;
static GLuint tex_vertex_buffer;
static GLuint tex_texcoord_buffer;

// Indices into tex_shader's location arrays, in the order of the names below.
enum { TEX_UNIFORM_ALPHA, TEX_UNIFORM_MODEL_X };
enum { TEX_ATTRIBUTE_VERTEX, TEX_ATTRIBUTE_TEXCOORD };

static const char *const tex_uniform_names[] = {"alpha", "model_x"};
static const char *const tex_attribute_names[] = {"vertex", "texcoord"};

static const char tex_vs_src[] =
    "#version 120\n"
    "uniform mat4\tmodel_x;"
    "attribute vec3\tvertex;"
    "attribute vec2\ttexcoord;"
    "void main(){"
    "\tgl_TexCoord[0].xy = texcoord;"
    "\tgl_Position = model_x * vec4(vertex, 1.f);"
    "}";

static const char tex_fs_src[] =
    "#version 120\n"
    "uniform sampler2D\ttex0;"
    "uniform float\t\talpha;"
    "void main(){"
    "\tgl_FragColor = texture2D(tex0, gl_TexCoord[0].st);"
    "\tgl_FragColor.a *= alpha;"
    "}";

// Two triangles covering the square from -1 to 1.
static const GLfloat tex_vertices[6][3] = {
    {1.f, 1.f, 0.f}, {1.f, -1.f, 0.f}, {-1.f, 1.f, 0.f}, {1.f, -1.f, 0.f}, {-1.f, -1.f, 0.f}, {-1.f, 1.f, 0.f},
};
// One for one with the positions; t = 0 at the top edge, because pixel data
// comes top row first and is meant to show upright.
static const GLfloat tex_texcoords[6][2] = {
    {1.f, 0.f}, {1.f, 1.f}, {0.f, 0.f}, {1.f, 1.f}, {0.f, 1.f}, {0.f, 0.f},
};
static_assert(sizeof(tex_vertices) == 72 && sizeof(tex_texcoords) == 48);

namespace {

void _tex_build_shared()
{
    tex_shader = shader_pair_new(tex_vs_src, tex_fs_src, 2, tex_uniform_names, 2, tex_attribute_names);
    tex_vertex_buffer = shader_static_buffer(tex_vertices, sizeof(tex_vertices));
    tex_texcoord_buffer = shader_static_buffer(tex_texcoords, sizeof(tex_texcoords));
}

}  // namespace

tex_t *tex_new(int32_t width, int32_t height, const uint8_t *buf)
{
    ASSERT(buf);
    if (!tex_vertex_buffer)
        _tex_build_shared();

    auto *tex = static_cast<tex_t *>(std::calloc(1, sizeof(tex_t)));
    if (!tex) {
        fatal("Fatal error: Unable to allocate tex_t\n");
    }
    glGenTextures(1, &tex->id);
    glBindTexture(GL_TEXTURE_2D, tex->id);
    // No mipmaps; the wrap modes are the platform's.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    platform_tex_image(width, height, buf);
    glBindTexture(GL_TEXTURE_2D, 0);
    tex->refcnt = 1;
    return tex;
}

tex_t *tex_ref(tex_t *tex)
{
    ASSERT(tex);
    tex->refcnt++;
    return tex;
}

tex_t *tex_free(tex_t *tex)
{
    if (!tex)
        return nullptr;
    ASSERT(tex->refcnt > 0);
    if (--tex->refcnt == 0) {
        glDeleteTextures(1, &tex->id);
        std::free(tex);
    }
    return nullptr;
}

void tex_render(tex_t *tex, const float *model_x, float alpha)
{
    ASSERT(tex);
    ASSERT(model_x);
    int32_t *uniforms;
    int32_t *attributes;
    shader_use(tex_shader, nullptr, &uniforms, nullptr, &attributes);

    // The linker chose the attribute locations; the record holds them in the
    // order of the names.
    shader_feed_attribute(attributes[TEX_ATTRIBUTE_VERTEX], tex_vertex_buffer, 3);
    shader_feed_attribute(attributes[TEX_ATTRIBUTE_TEXCOORD], tex_texcoord_buffer, 2);

    glBindTexture(GL_TEXTURE_2D, tex->id);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUniform1f(uniforms[TEX_UNIFORM_ALPHA], alpha);
    glUniformMatrix4fv(uniforms[TEX_UNIFORM_MODEL_X], 1, GL_FALSE, model_x);
    glDrawArrays(GL_TRIANGLES, 0, 6);

    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

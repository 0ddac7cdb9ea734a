// shader.cpp: building GLSL programs and keeping their locations.
//
// A shader_t is one block: the header, then the uniform locations, then the
// attribute locations, so a program's record is one allocation and one free.
#include "shader.h"

#include <cstdio>
#include <cstdlib>

#include "check.h"
#include "fatal.h"
#include "gl.h"
#include "platform.h"

// Room for an info log, terminator included.
static constexpr GLsizei SHADER_LOG_MAX = 4096;

namespace {

// Compiles one shader of `type`; a failure ends the program with the
// compiler's log.  `what` names the stage in the message.
GLuint _shader_compile(GLenum type, const char *src, const char *what)
{
    GLuint shader = glCreateShader(type);
    // The GLSL 1.20 source, as the platform's compiler takes it.
    src = platform_shader_source(type == GL_FRAGMENT_SHADER, src);
    glShaderSource(shader, 1, &src, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) {
        static char log[SHADER_LOG_MAX];
        log[0] = '\0';
        glGetShaderInfoLog(shader, SHADER_LOG_MAX, nullptr, log);
        fatal("Fatal error: Error compiling %s shader: \"%s\"\n", what, log);
    }
    return shader;
}

}  // namespace

uint32_t shader_pair_new_bare(const char *vs_src, const char *fs_src)
{
    // The vertex shader's status is read before the fragment shader exists,
    // so a broken vertex shader reports its own log only.
    GLuint vs = _shader_compile(GL_VERTEX_SHADER, vs_src, "vertex");
    GLuint fs = _shader_compile(GL_FRAGMENT_SHADER, fs_src, "fragment");

    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        static char log[SHADER_LOG_MAX];
        log[0] = '\0';
        glGetProgramInfoLog(program, SHADER_LOG_MAX, nullptr, log);
        fatal("Fatal error: Error linking shader program: \"%s\"\n", log);
    }
    // Attached shaders live on with the program; deleting them here lets the
    // program's own deletion release them.
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

shader_t *shader_pair_new(const char *vs_src, const char *fs_src, uint32_t n_uniforms, const char *const *uniforms,
                          uint32_t n_attributes, const char *const *attributes)
{
    ASSERT(vs_src);
    ASSERT(fs_src);
    ASSERT(uniforms || !n_uniforms);
    ASSERT(attributes || !n_attributes);

    static_assert(sizeof(shader_t) % alignof(int32_t) == 0, "locations follow the header directly");
    size_t size = sizeof(shader_t) + (size_t(n_uniforms) + n_attributes) * sizeof(int32_t);
    auto *shader = static_cast<shader_t *>(std::calloc(1, size));
    if (!shader) {
        fatal("Fatal error: Unable to allocate shader\n");
    }

    shader->program = shader_pair_new_bare(vs_src, fs_src);
    shader->refcnt = 1;
    shader->n_uniforms = n_uniforms;
    shader->n_attributes = n_attributes;
    shader->uniforms = reinterpret_cast<int32_t *>(shader + 1);
    shader->attributes = shader->uniforms + n_uniforms;
    // A name the program lacks (or that the linker optimised away) gets -1,
    // which glUniform* ignores.
    for (uint32_t i = 0; i < n_uniforms; i++)
        shader->uniforms[i] = glGetUniformLocation(shader->program, uniforms[i]);
    for (uint32_t i = 0; i < n_attributes; i++)
        shader->attributes[i] = glGetAttribLocation(shader->program, attributes[i]);
    return shader;
}

void shader_ref(shader_t *shader)
{
    ASSERT(shader);
    shader->refcnt++;
}

shader_t *shader_free(shader_t *shader)
{
    ASSERT(shader);
    if (--shader->refcnt)
        return shader;
    glDeleteProgram(shader->program);
    std::free(shader);
    return nullptr;
}

void shader_use(shader_t *shader, uint32_t *n_uniforms, int32_t **uniforms, uint32_t *n_attributes,
                int32_t **attributes)
{
    ASSERT(shader);
    if (n_uniforms)
        *n_uniforms = shader->n_uniforms;
    if (uniforms)
        *uniforms = shader->uniforms;
    if (n_attributes)
        *n_attributes = shader->n_attributes;
    if (attributes)
        *attributes = shader->attributes;
    glUseProgram(shader->program);
}

void shader_feed_attribute(int32_t location, uint32_t buffer, int32_t size)
{
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    if (location < 0)
        return;
    glVertexAttribPointer(GLuint(location), size, GL_FLOAT, GL_FALSE, size * GLsizei(sizeof(GLfloat)), nullptr);
    glEnableVertexAttribArray(GLuint(location));
}

uint32_t shader_static_buffer(const void *data, size_t bytes)
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return buffer;
}

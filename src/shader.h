// shader.h: reference-counted GLSL programs with their uniform and attribute
// locations, addressed by the index of the name the builder gave.
//
// A program is built from one vertex and one fragment source (GLSL 1.20) and
// wrapped in a shader_t that also holds the locations of the uniforms and
// attributes the caller named, in the caller's order: users then set
// uniforms[i] and feed attributes[i] instead of looking names up.  A name the
// linked program lacks (or optimised away) gets location -1, which GL ignores.
// The linker chooses the attribute locations; nothing is bound before linking.
//
// A build that fails to compile or link ends the program: one line
// "Fatal error: Error compiling vertex shader: \"<log>\"" (or fragment, or
// "Error linking shader program") with the driver's log, and exit status 1.
// The vertex shader is checked before the fragment shader is even created.
//
// Lifetime comes in threes: shader_pair_new returns a count of 1, shader_ref
// adds a holder, shader_free drops one and deletes the program at 0.  Every
// call needs the GL context current, on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

// One heap block: this header, then n_uniforms and n_attributes locations.
struct shader_t {
    uint32_t program;       // GL program name
    uint32_t refcnt;        // holders; 1 after creation
    uint32_t n_uniforms;    // number of uniform locations
    uint32_t n_attributes;  // number of attribute locations
    int32_t *uniforms;      // n_uniforms locations, inside this block, in name order
    int32_t *attributes;    // n_attributes locations, inside this block, in name order
};

// Compiles and links the two sources and returns the GL program name; the
// shader objects are released with the program.  Fatal on any build error.
uint32_t shader_pair_new_bare(const char *vs_src, const char *fs_src);
// Builds a program (fatal on error) and records the locations of the named
// uniforms and attributes, in the order given.  A count of 0 allows a null
// name array.  Neither sources nor names are kept.  Count 1.
shader_t *shader_pair_new(const char *vs_src, const char *fs_src, uint32_t n_uniforms, const char *const *uniforms,
                          uint32_t n_attributes, const char *const *attributes);
// Adds a holder.
void shader_ref(shader_t *shader);
// Drops a holder; at 0 deletes the program and the record and returns null,
// otherwise returns `shader`.  A null shader is a programming error.
shader_t *shader_free(shader_t *shader);
// Makes the program current and hands out, through each non-null pointer, the
// counts and location arrays.  Callers make program 0 current when done.
void shader_use(shader_t *shader, uint32_t *n_uniforms, int32_t **uniforms, uint32_t *n_attributes,
                int32_t **attributes);
// With the program current: feeds the attribute at `location` from the array
// buffer `buffer`, `size` floats per vertex, tightly packed, and enables it.
// A location of -1 (the program lacks the attribute or never reads it) feeds
// nothing.  Leaves `buffer` bound to GL_ARRAY_BUFFER.
void shader_feed_attribute(int32_t location, uint32_t buffer, int32_t size);
// A new array buffer holding `bytes` bytes of `data` (GL_STATIC_DRAW); leaves
// GL_ARRAY_BUFFER unbound.  Returns the buffer name.
uint32_t shader_static_buffer(const void *data, size_t bytes);

// The GLSL 1.20 source `src` as WebGL 1 takes it (GLSL ES 1.00): the
// "#version" line dropped (its newline kept, so line numbers still match), a
// float suffix ("1.f") dropped from every literal, and a prelude in front
// that gives fragment shaders a float precision and stands a varying in for
// gl_TexCoord.  The body is otherwise untouched.  Returns a static buffer,
// good until the next call; fatal when the source does not fit.  Pure text,
// no GL: the browser platform's (web/shader-es.cpp, which only its build and
// the desktop's tests of it compile).
const char *shader_source_es(bool fragment, const char *src);

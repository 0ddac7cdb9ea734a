// shader.h: reference-counted GLSL programs with their uniform and attribute
// locations, addressed by the index of the name the builder gave.
#pragma once

#include <cstdint>

struct shader_t {
    uint32_t program;       // GL program name
    uint32_t refcnt;        // holders; 1 after creation
    uint32_t n_uniforms;
    uint32_t n_attributes;
    int32_t *uniforms;      // n_uniforms locations, inside this block
    int32_t *attributes;    // n_attributes locations, inside this block
};

uint32_t shader_pair_new_bare(const char *vs_src, const char *fs_src);
shader_t *shader_pair_new(const char *vs_src, const char *fs_src, uint32_t n_uniforms, const char *const *uniforms,
                          uint32_t n_attributes, const char *const *attributes);
void shader_ref(shader_t *shader);
shader_t *shader_free(shader_t *shader);  // null when the program was deleted
void shader_use(shader_t *shader, uint32_t *n_uniforms, int32_t **uniforms, uint32_t *n_attributes,
                int32_t **attributes);

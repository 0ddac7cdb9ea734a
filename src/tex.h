// tex.h: reference-counted textures made from RGBA pixels, drawn as a quad
// placed by a model matrix with an alpha factor.
#pragma once

#include <cstdint>

struct tex_t {
    uint32_t id;      // GL texture name
    uint32_t refcnt;  // holders; 1 after tex_new
};

tex_t *tex_new(int32_t width, int32_t height, const uint8_t *buf);
tex_t *tex_ref(tex_t *tex);
tex_t *tex_free(tex_t *tex);  // always null
void tex_render(tex_t *tex, const float *model_x, float alpha);

// tex.h: reference-counted textures made from RGBA pixels, drawn as a quad
// placed by a model matrix with an alpha factor.
//
// Pixels are width x height, 4 bytes each (red, green, blue, straight alpha),
// rows packed, top row first; they are copied at creation and shown upright.
// tex_render draws the square from -1 to 1 placed by a column-major 4x4 model
// matrix (as glUniformMatrix4fv takes it untransposed: scale on the diagonal,
// translation in elements 12 to 14), samples with linear filtering (wrap
// left at repeat, so each outer half texel blends with the opposite edge),
// multiplies the texel's alpha by the factor and blends with (source alpha,
// one minus source alpha).  No depth test: later draws cover earlier ones.
//
// One textured-quad program and two vertex buffers serve every texture; the
// first tex_new builds them and they are kept for the whole run.  tex_render
// binds everything it uses and relies on nothing an earlier draw left.
//
// Lifetime comes in threes: tex_new returns a count of 1, tex_ref adds a
// holder, tex_free drops one and deletes the texture at 0.  Main thread only,
// with the GL context current; GL errors are not queried.
#pragma once

#include <cstdint>

struct tex_t {
    uint32_t id;      // GL texture name
    uint32_t refcnt;  // holders; 1 after tex_new
};

// Uploads `buf` as a new texture; the caller may reuse `buf` at once.  Builds
// the shared program and buffers on the first call.  Fatal when out of memory.
tex_t *tex_new(int32_t width, int32_t height, const uint8_t *buf);
// Adds a holder; returns `tex`.
tex_t *tex_ref(tex_t *tex);
// Drops a holder (null is ignored); at 0 deletes the GL texture and the record.
// Always returns null, so callers write the result back into their pointer.
tex_t *tex_free(tex_t *tex);
// Draws `tex` with the 16 floats of `model_x` (read during the call only) and
// its alpha scaled by `alpha`.  Leaves blending and the attribute arrays on,
// program 0 current and no buffer or texture bound.
void tex_render(tex_t *tex, const float *model_x, float alpha);

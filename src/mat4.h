// mat4.h: the 4x4 matrices the program places its pictures with.
//
// Column-major, as OpenGL takes them untransposed: element 4 * column + row,
// the translation in elements 12 to 14.  Every picture is the square from -1
// to 1 scaled to its half-size and moved to its centre: translation times
// scale, which mat4_place builds in one call.
#pragma once

// out = a x b; `out` may be `a` or `b`.
inline void mat4_mul(float *out, const float *a, const float *b)
{
    float r[16];
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++)
                sum += a[4 * k + i] * b[4 * j + k];
            r[4 * j + i] = sum;
        }
    for (int i = 0; i < 16; i++)
        out[i] = r[i];
}

inline void mat4_scale(float *m, float x, float y, float z)
{
    for (int i = 0; i < 16; i++)
        m[i] = 0.0f;
    m[0] = x;
    m[5] = y;
    m[10] = z;
    m[15] = 1.0f;
}

inline void mat4_translation(float *m, float x, float y, float z)
{
    mat4_scale(m, 1.0f, 1.0f, 1.0f);
    m[12] = x;
    m[13] = y;
    m[14] = z;
}

// Translation (x, y, 0) times scale (sx, sy, sz): a picture of half-size
// (sx, sy) centred at (x, y).
inline void mat4_place(float *m, float x, float y, float sx, float sy, float sz)
{
    float t[16], s[16];
    mat4_translation(t, x, y, 0.0f);
    mat4_scale(s, sx, sy, sz);
    mat4_mul(m, t, s);
}

// shader-es.cpp: the desktop's GLSL 1.20 shader sources as WebGL 1 takes
// them (shader_source_es, in shader.h).  Pure text handling, so the desktop
// tests check it too.
#include "shader.h"

#include <cctype>
#include <cstddef>
#include <cstring>

#include "fatal.h"

namespace {

// Larger than any of the program's shaders with the prelude.
constexpr size_t WEB_SHADER_MAX = 16384;

char web_shader_buffer[WEB_SHADER_MAX];

// GLSL ES 1.00 has no gl_TexCoord; one varying takes its place in both
// stages, so what the vertex shader writes the fragment shader reads.  Only
// fragment shaders need a default float precision: the highest there is.
constexpr char web_vertex_prelude[] =
    "varying vec4 v_texCoord[1];\n"
    "#define gl_TexCoord v_texCoord\n";
constexpr char web_fragment_prelude[] =
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
    "precision highp float;\n"
    "#else\n"
    "precision mediump float;\n"
    "#endif\n"
    "varying vec4 v_texCoord[1];\n"
    "#define gl_TexCoord v_texCoord\n";

bool _web_ident(char c)
{
    return isalnum((unsigned char)c) || c == '_';
}

struct web_out_t {
    char *p;
    char *end;
};

void _web_put(web_out_t *out, char c)
{
    if (out->p + 1 >= out->end)
        fatal("Fatal error: Shader source too long for WebGL\n");
    *out->p++ = c;
}

}  // namespace

const char *shader_source_es(bool fragment, const char *src)
{
    web_out_t out = {web_shader_buffer, web_shader_buffer + sizeof(web_shader_buffer)};
    for (const char *p = fragment ? web_fragment_prelude : web_vertex_prelude; *p; p++)
        _web_put(&out, *p);
    // WebGL 1 knows only "#version 100"; the line goes, its newline stays so
    // the driver's line numbers still match.
    if (!strncmp(src, "#version", 8))
        while (*src && *src != '\n')
            src++;
    while (*src) {
        if (_web_ident(*src) && !isdigit((unsigned char)*src)) {
            // A name, digits and all ("vec4"), copied whole.
            while (_web_ident(*src))
                _web_put(&out, *src++);
        } else if (isdigit((unsigned char)*src) || (*src == '.' && isdigit((unsigned char)src[1]))) {
            // A number: digits, a point, digits, an exponent; then an "f"
            // or "F" suffix, which GLSL ES 1.00 does not allow, is left out.
            while (isdigit((unsigned char)*src) || *src == '.')
                _web_put(&out, *src++);
            if ((*src == 'e' || *src == 'E') &&
                (isdigit((unsigned char)src[1]) ||
                 ((src[1] == '+' || src[1] == '-') && isdigit((unsigned char)src[2])))) {
                _web_put(&out, *src++);
                if (*src == '+' || *src == '-')
                    _web_put(&out, *src++);
                while (isdigit((unsigned char)*src))
                    _web_put(&out, *src++);
            }
            if ((*src == 'f' || *src == 'F') && !_web_ident(src[1]))
                src++;
        } else {
            _web_put(&out, *src++);
        }
    }
    *out.p = '\0';
    return web_shader_buffer;
}

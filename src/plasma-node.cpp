/*
 * Builds a shader node from two GLSL strings and a table of uniform names; the callback then feeds
 * the pattern its opacity and clock, relying on the table's order.
 */
#include "plasma-node.h"

#include "check.h"
#include "gl.h"
#include "play.h"
#include "shader-node.h"
#include "velk-ids.h"

static const char plasma_vs[] =
    "#version 120\n"
    "attribute vec3 vertex;attribute vec2 texcoord;void main(){\tgl_TexCoord[0].xy = texcoord;"
    "\tgl_Position = vec4(vertex, 1.f);}";

static const char plasma_fs[] =
    "#version 120\n"
    "#define PI 3.1415926535897932384626433832795\n"
    "uniform float alpha;uniform float time;void main() {\tfloat v;\tfloat stime = sin(time * .01f) * 100.f;"
    "\tvec2 c = gl_TexCoord[0].st;\tc *= (sin(stime * .01f) *.5f + .5f) * 3.f + 1.f;\tv = sin((c.x + stime));"
    "\tv += sin((c.y + stime) * .5f);\tv += sin((c.x + c.y +stime) * .5f);"
    "\tc += vec2(sin(stime * .33f), cos(stime * .5f)) * 3.f;\tv += sin(sqrt(c.x * c.x + c.y * c.y + 1.f) + stime);"
    "\tvec3 col = vec3(cos(PI * v + sin(time)), sin(PI * v + cos(time * .33f)), cos(PI * v + sin(time * .66f)));"
    "\tgl_FragColor = vec4(col * .5f + .5f, alpha);}";

// The order is the callback's index: 0 is alpha, 1 is time.
static const char *const plasma_uniforms[] = {"alpha", "time"};

void plasma_set_uniforms(void *, void *udata, uint32_t n_uniforms, const int32_t *uniforms, void *, float alpha)
{
    play_t *play = static_cast<play_t *>(udata);
    ASSERT(n_uniforms == 2);
    glUniform1f(uniforms[0], alpha);
    // Milliseconds to seconds: 2500 ticks give 2.5.
    glUniform1f(uniforms[1], (float)play_ticks(play, VELK_TIMER_PLASMA) * 0.001f);
}

stage_t *plasma_node_new(const stage_conf_t *conf)
{
    return shader_node_new_src(conf, plasma_vs, plasma_fs, nullptr, plasma_set_uniforms, nullptr, 2,
                               plasma_uniforms);
}

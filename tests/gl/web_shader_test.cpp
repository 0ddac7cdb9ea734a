// The browser's shader rewrite (web/shader-es.cpp): GLSL 1.20 sources, as
// the program writes them, and the GLSL ES 1.00 that WebGL 1 must be given.
// Pure text: no display, no GL.
#include <string>

#include <gtest/gtest.h>

#include "shader.h"

namespace {

// GLSL ES 1.00 has no built-in gl_TexCoord, so the macro sends uses of it to a declared varying.
// Both stages need the same declaration to link, and with one element only index 0 is valid.
const std::string vertex_prelude =
    "varying vec4 v_texCoord[1];\n"
    "#define gl_TexCoord v_texCoord\n";
// Fragment shaders in GLSL ES have no default float precision, so this must come before the
// varying, itself made of floats. highp is optional there, hence the test of the macro.
const std::string fragment_prelude =
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
    "precision highp float;\n"
    "#else\n"
    "precision mediump float;\n"
    "#endif\n" +
    vertex_prelude;

struct Case {
    const char *what;
    // Picks both the stage passed to the rewrite and the prelude expected back.
    bool fragment;
    const char *in;
    std::string out;  // after the prelude
};

TEST(WebShader, GlslOneTwentyBecomesGlslEs)
{
    // Inputs may be bare statements, since nothing compiles them.
    const Case cases[] = {
        {"the version line goes, its newline stays", true,
         "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n",
         "\nvoid main() { gl_FragColor = vec4(1.0); }\n"},
        {"a vertex shader gets no precision", false,
         "#version 120\nattribute vec2 p;\nvoid main() { gl_TexCoord[0] = vec4(p, 0.0, 1.0); }\n",
         "\nattribute vec2 p;\nvoid main() { gl_TexCoord[0] = vec4(p, 0.0, 1.0); }\n"},
        {"no version line: nothing dropped", false, "void main() {}\n", "void main() {}\n"},
        {"float suffixes go", true, "float a = 1.f; float b = 2.5F; float c = .5f;",
         "float a = 1.; float b = 2.5; float c = .5;"},
        {"exponents keep their sign and lose the suffix", true, "float a = 1e3f; float b = 1.5e-3f; float c = 2E+2F;",
         "float a = 1e3; float b = 1.5e-3; float c = 2E+2;"},
        {"names with digits and an f are names", true, "vec4 v1f = vec4(0.0); float f = 2.0*f; mat4 m2;",
         "vec4 v1f = vec4(0.0); float f = 2.0*f; mat4 m2;"},
        {"an f that starts a name after a number stays", true, "x = 2.0fx;", "x = 2.0fx;"},
        {"plain numbers are untouched", true, "int i = 10; float x = 0.25 + 3.0;", "int i = 10; float x = 0.25 + 3.0;"},
    };
    for (const Case &c : cases) {
        // The whole text is compared, so a prelude that is repeated, misplaced or from the other
        // stage fails too.
        const std::string want = (c.fragment ? fragment_prelude : vertex_prelude) + c.out;
        EXPECT_EQ(std::string(shader_source_es(c.fragment, c.in)), want) << c.what;
    }
}

TEST(WebShaderDeathTest, TooLongIsFatal)
{
    // Spaces leave nothing to rewrite, so length alone must cause the exit.
    const std::string huge(20000, ' ');
    EXPECT_EXIT(shader_source_es(true, huge.c_str()), testing::ExitedWithCode(1),
                "Fatal error: Shader source too long for WebGL");
}

}  // namespace

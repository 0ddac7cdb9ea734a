// Shader programs: locations in name order, reference counts, build failures
// with the driver's own log, and misuse.
#include <csignal>
#include <cstdio>

#include "gl_fixture.h"
#include "shader.h"

namespace {

// Builds programs from source pairs and compares the resulting record with what GL itself reports.
// A shader starts with one reference, shader_use makes it current and lends out its location
// arrays, and the last shader_free deletes the GL program. The bare builder returns just a program
// name, which the caller deletes. Build failures end the process with status 1 and the driver's
// log, while null arguments abort on an assertion, so both kinds run in death tests.
const char VS[] =
    "#version 120\n"
    "attribute vec3 vertex;\n"
    "attribute vec2 texcoord;\n"
    "varying vec2 tc;\n"
    "void main() { tc = texcoord; gl_Position = vec4(vertex, 1.0); }\n";
// step(-2.0, tc.x) is 1 for any coordinate from -1 to 1, so it does not change the colour. It
// keeps tc in use; otherwise the compiler could drop texcoord as inactive and its location would
// be -1.
const char FS[] =
    "#version 120\n"
    "uniform vec4 color;\n"
    "uniform float alpha;\n"
    "varying vec2 tc;\n"
    "void main() { gl_FragColor = vec4(color.rgb * step(-2.0, tc.x), color.a * alpha); }\n";

TEST(Shader, LocationsFollowTheNamesGiven)
{
    // A name the program lacks gets -1 in its own slot; the others keep order.
    const char *const uniforms[] = {"alpha", "nowhere", "color"};
    // Listed in another order than the source declares them, with the unknown name in the middle,
    // so locations stored in declaration order or packed together would be noticed.
    const char *const attributes[] = {"texcoord", "missing", "vertex"};
    shader_t *shader = shader_pair_new(VS, FS, 3, uniforms, 3, attributes);
    ASSERT_NE(shader, nullptr);
    EXPECT_TRUE(glIsProgram(shader->program));
    EXPECT_EQ(shader->refcnt, 1u);
    // Both counts are asserted before the loop, which reads three entries from each array.
    ASSERT_EQ(shader->n_uniforms, 3u);
    ASSERT_EQ(shader->n_attributes, 3u);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(shader->uniforms[i], glGetUniformLocation(shader->program, uniforms[i])) << uniforms[i];
        EXPECT_EQ(shader->attributes[i], glGetAttribLocation(shader->program, attributes[i])) << attributes[i];
    }
    // The loop only shows agreement with GL, which would also hold if every name were inactive.
    // These checks make sure that the real names got usable, distinct locations and only the
    // unknown one got -1.
    EXPECT_GE(shader->uniforms[0], 0);
    EXPECT_EQ(shader->uniforms[1], -1);
    EXPECT_GE(shader->uniforms[2], 0);
    EXPECT_NE(shader->uniforms[0], shader->uniforms[2]);
    EXPECT_GE(shader->attributes[0], 0);
    EXPECT_EQ(shader->attributes[1], -1);
    EXPECT_GE(shader->attributes[2], 0);
    EXPECT_NE(shader->attributes[0], shader->attributes[2]);
    // One block: the locations sit right behind the header.
    EXPECT_EQ(reinterpret_cast<char *>(shader->uniforms), reinterpret_cast<char *>(shader + 1));
    // Three uniform slots come first, the one holding -1 included, and the attributes follow
    // directly. The arrays therefore live and die with the header.
    EXPECT_EQ(shader->attributes, shader->uniforms + 3);
    EXPECT_EQ(shader_free(shader), nullptr);
}

// Null name arrays are accepted as long as their counts are 0; the misuse test below covers null
// with a count above 0.
TEST(Shader, NoNamesAtAll)
{
    shader_t *shader = shader_pair_new(VS, FS, 0, nullptr, 0, nullptr);
    EXPECT_EQ(shader->n_uniforms, 0u);
    EXPECT_EQ(shader->n_attributes, 0u);
    // Saved first, because the record must not be read once the last reference is gone.
    GLuint program = shader->program;
    EXPECT_EQ(shader_free(shader), nullptr);
    EXPECT_FALSE(glIsProgram(program));
}

TEST(Shader, UseHandsOutWhatIsAskedAndMakesTheProgramCurrent)
{
    const char *const uniforms[] = {"color", "alpha"};
    const char *const attributes[] = {"vertex"};
    shader_t *shader = shader_pair_new(VS, FS, 2, uniforms, 1, attributes);

    // 99 matches neither expected count, so an output that was left unwritten shows up.
    uint32_t n_uniforms = 99, n_attributes = 99;
    int32_t *u = nullptr, *a = nullptr;
    shader_use(shader, &n_uniforms, &u, &n_attributes, &a);
    EXPECT_EQ(n_uniforms, 2u);
    // Pointer equality: the caller is lent the shader's own arrays, not copies, and may use them
    // only while it holds a reference.
    EXPECT_EQ(u, shader->uniforms);
    EXPECT_EQ(n_attributes, 1u);
    EXPECT_EQ(a, shader->attributes);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), shader->program);

    // Without this reset the program would still be current from the first call, and the next
    // check would pass even if shader_use did nothing.
    glUseProgram(0);
    shader_use(shader, nullptr, nullptr, nullptr, nullptr);  // only makes it current
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), shader->program);
    // Unbound before the last reference goes, since GL keeps a deleted program alive for as long
    // as it is current.
    glUseProgram(0);
    shader_free(shader);
}

// The count goes 1, 2, 1, 0. shader_free returns the shader while someone still holds it and null
// once it is gone, so a caller can tell the two apart.
TEST(Shader, DeletedExactlyWhenTheLastHolderLetsGo)
{
    shader_t *shader = shader_pair_new(VS, FS, 0, nullptr, 0, nullptr);
    GLuint program = shader->program;
    shader_ref(shader);
    EXPECT_EQ(shader->refcnt, 2u);
    EXPECT_EQ(shader_free(shader), shader);
    EXPECT_EQ(shader->refcnt, 1u);
    EXPECT_TRUE(glIsProgram(program));
    EXPECT_EQ(shader_free(shader), nullptr);
    EXPECT_FALSE(glIsProgram(program));
}

// No record and no reference count here, so the test removes the program with glDeleteProgram and
// not shader_free.
TEST(Shader, BareBuildGivesALinkedProgram)
{
    GLuint program = shader_pair_new_bare(VS, FS);
    ASSERT_TRUE(glIsProgram(program));
    GLint status = GL_FALSE, attached = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(status, GL_TRUE);
    EXPECT_EQ(attached, 2);  // the shaders live on inside the program
    glDeleteProgram(program);
    EXPECT_FALSE(glIsProgram(program));
}

// ---- Build failures -------------------------------------------------------

// Makes glCreateShader announce fragment shaders on stderr, so a death test
// can tell whether one was ever created.
PFNGLCREATESHADERPROC real_create_shader;
// Calls on through the saved pointer. Under glad, glCreateShader is a macro for the pointer
// replaced below, so using that name here would recurse without end.
GLuint announcing_create_shader(GLenum type)
{
    if (type == GL_FRAGMENT_SHADER)
        std::fprintf(stderr, "fragment shader created\n");
    return real_create_shader(type);
}
// Must run once per process: a second call would save the wrapper as the real function, and it
// would then call itself. It is used only inside a death test's statement, so the parent's GL
// table stays as it was.
void announce_fragment_shaders()
{
    real_create_shader = glad_glCreateShader;
    glad_glCreateShader = announcing_create_shader;
}

const char BROKEN[] = "#version 120\nvoid main() { gl_Position = vec4(0.0) }\n";  // missing ';'

TEST(ShaderDeathTest, BrokenVertexShaderReportsItsOwnLogOnly)
{
    // stderr opens with the message and its log (a sanitizer may add its own
    // report after it), and no fragment shader was ever created.
    const std::string re = "^" + literal_pattern("Fatal error: Error compiling vertex shader: \"") + "[^\n]*error[^\"]*" +
                           literal_pattern("\"\n");
    // Both sources are broken, so the message shows which stage was reported first. The pattern is
    // anchored at the start of stderr; a fragment shader created before the error would print its
    // line ahead of the message and break the match.
    EXPECT_EXIT(
        {
            announce_fragment_shaders();
            shader_pair_new_bare(BROKEN, BROKEN);
        },
        testing::ExitedWithCode(1), re);
    // The counted builder must fail in the same way. The wrapper is not installed in this child,
    // so only the message is checked.
    EXPECT_EXIT(shader_pair_new(BROKEN, FS, 0, nullptr, 0, nullptr), testing::ExitedWithCode(1), re);
}

TEST(ShaderDeathTest, BrokenFragmentShaderReportsItsLog)
{
    const std::string re = "^" + literal_pattern("Fatal error: Error compiling fragment shader: \"") + "[^\n]*error[^\"]*" +
                           literal_pattern("\"\n");
    // The vertex source is good here, so the failure can only come from the fragment stage.
    EXPECT_EXIT(shader_pair_new_bare(VS, BROKEN), testing::ExitedWithCode(1), re);
}

TEST(ShaderDeathTest, LinkFailureReportsTheProgramLog)
{
    // Both compile; a vertex shader without main cannot link.
    const char no_main[] = "#version 120\nattribute vec3 vertex;\nvec4 f() { return vec4(vertex, 1.0); }\n";
    // Driver logs differ in wording, so only the word "main" is required, anywhere between the
    // quotes and on any line of the log.
    const std::string re =
        "^" + literal_pattern("Fatal error: Error linking shader program: \"") + "[^\"]*main[^\"]*" + literal_pattern("\"\n");
    EXPECT_EXIT(shader_pair_new_bare(no_main, FS), testing::ExitedWithCode(1), re);
    EXPECT_EXIT(shader_pair_new(no_main, FS, 0, nullptr, 0, nullptr), testing::ExitedWithCode(1), re);
}

TEST(ShaderDeathTest, MisuseStopsOnTheConditionText)
{
    const char *const names[] = {"color"};
    EXPECT_EXIT(shader_pair_new(nullptr, FS, 1, names, 0, nullptr), testing::KilledBySignal(SIGABRT),
                assertion_pattern("vs_src"));
    EXPECT_EXIT(shader_pair_new(VS, nullptr, 1, names, 0, nullptr), testing::KilledBySignal(SIGABRT),
                assertion_pattern("fs_src"));
    // The condition ties each array to its count: null with 2 uniforms stops here, and null with 2
    // attributes in the next case, where the uniforms are valid.
    EXPECT_EXIT(shader_pair_new(VS, FS, 2, nullptr, 0, nullptr), testing::KilledBySignal(SIGABRT),
                assertion_pattern("uniforms || !n_uniforms"));
    EXPECT_EXIT(shader_pair_new(VS, FS, 1, names, 2, nullptr), testing::KilledBySignal(SIGABRT),
                assertion_pattern("attributes || !n_attributes"));
    EXPECT_EXIT(shader_ref(nullptr), testing::KilledBySignal(SIGABRT), assertion_pattern("shader"));
    EXPECT_EXIT(shader_free(nullptr), testing::KilledBySignal(SIGABRT), assertion_pattern("shader"));
    EXPECT_EXIT(shader_use(nullptr, nullptr, nullptr, nullptr, nullptr), testing::KilledBySignal(SIGABRT),
                assertion_pattern("shader"));
}

}  // namespace

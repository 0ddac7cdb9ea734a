// Shader nodes: the full-viewport quad and its coordinates, the uniforms
// callback, reference counts on the program, the shared buffers, and misuse.
#include <csignal>
#include <vector>

#include "gl_fixture.h"
#include "shader-node.h"
#include "tex.h"

namespace {

// Builds shader nodes under a scoped root and checks what they draw, what their uniforms callback
// is told and which GL objects outlive them. In the drawing tests the back buffer is cleared to a
// known colour, the root is marked dirty and rendered once, and pixels are read back, so the clear
// must come before the draw. Vertex and fragment sources go in either directly or as a prebuilt
// shader, and the node then shares that shader by reference count. Buffers shared across nodes are
// counted in a child process, and misuse is run in death tests.
constexpr int S = GL_TEST_SIZE;

// Passes the position through and hands "texcoord" on unchanged.
const char VS[] =
    "#version 120\n"
    "attribute vec3 vertex;\n"
    "attribute vec2 texcoord;\n"
    "varying vec2 tc;\n"
    "void main() { tc = texcoord; gl_Position = vec4(vertex, 1.0); }\n";
// Shows the coordinate it receives, -1 to 1 mapped to 0 to 1.
const char FS_COORD[] =
    "#version 120\n"
    "varying vec2 tc;\n"
    "void main() { gl_FragColor = vec4(tc * 0.5 + 0.5, 0.0, 1.0); }\n";
// A colour faded by an alpha, both set by the caller.
const char FS_COLOR[] =
    "#version 120\n"
    "uniform vec4 color;\n"
    "uniform float alpha;\n"
    "varying vec2 tc;\n"
    "void main() { gl_FragColor = vec4(color.rgb * step(-2.0, tc.x), color.a * alpha); }\n";

// The attributes a shader node's program must name, in this order.
const char *const QUAD_ATTRIBUTES[] = {"vertex", "texcoord"};

// The initialiser is positional, so it depends on the field order of stage_conf_t; a field
// inserted or moved there silently shifts these values. Only the parent, the name and the alpha
// vary between tests.
stage_conf_t conf_under(stage_t *parent, const char *name, float alpha = 1.f)
{
    return {parent, 0, name, alpha, 1, 0, 0};
}

// ASSERT_EQ returns from this helper only, not from the test that called it. After a failed render
// the caller still goes on to its pixel checks, so read the first failure reported, not the last.
void draw(stage_t *root)
{
    stage_dirty(root);
    ASSERT_EQ(stage_render(root, nullptr), 1);
}

TEST(ShaderNode, TexcoordRunsFromMinusOneToOneAcrossTheViewport)
{
    scoped_root_t tree;
    stage_conf_t conf = conf_under(tree.root, "coords");
    shader_node_new_src(&conf, VS, FS_COORD, nullptr, nullptr, nullptr, 0, nullptr);
    gl_clear(0.f, 0.f, 1.f);
    draw(tree.root);
    // Pixel centres sit half a pixel in: (-1 + 1/64) maps to 0.5/64 of 255.
    const int lo = 2, hi = 253;
    EXPECT_TRUE(gl_pixel_near(0, 0, {lo, lo, 0, 255}, 2));          // lower left: (-1, -1)
    EXPECT_TRUE(gl_pixel_near(S - 1, S - 1, {hi, hi, 0, 255}, 2));  // upper right: (1, 1)
    // Red and green are equal in the two corners above, so a shader with x and y swapped would
    // pass them. These two corners differ in red and green and catch a swap or a single flipped
    // axis.
    EXPECT_TRUE(gl_pixel_near(0, S - 1, {lo, hi, 0, 255}, 2));      // upper left: (-1, 1)
    EXPECT_TRUE(gl_pixel_near(S - 1, 0, {hi, lo, 0, 255}, 2));      // lower right: (1, -1)
    // Column 32 has its centre at 32.5/64, times 255 is 129.5; row 16 has its centre at 16.5/64,
    // times 255 is 65.7. Unequal fractions show that both axes are interpolated independently.
    EXPECT_TRUE(gl_pixel_near(S / 2, S / 4, {129, 66, 0, 255}, 2)); // linear in between
}

// What one callback run saw. The starting values are ones a correct call cannot leave behind, such
// as alpha -1 and null pointers, so a callback that never ran fails the checks.
struct seen_t {
    int calls = 0;
    void *ctx = nullptr;
    void *udata = nullptr;
    void *object = nullptr;
    float alpha = -1.f;
    std::vector<int32_t> locations;
    GLint program = 0;
};

// Finds its record through uniforms_ctx, which the test sets to the address of its seen_t. It uses
// slots 0 to 2 without looking at n_uniforms, so a node using it must be given at least three
// names, in the order noted below.
void record_and_set(void *uniforms_ctx, void *udata, uint32_t n_uniforms, const int32_t *uniforms, void *object,
                    float alpha)
{
    auto *seen = static_cast<seen_t *>(uniforms_ctx);
    seen->calls++;
    seen->ctx = uniforms_ctx;
    seen->udata = udata;
    seen->object = object;
    seen->alpha = alpha;
    // Copied, so that the test can compare the locations after the render without relying on the
    // array it was lent.
    seen->locations.assign(uniforms, uniforms + n_uniforms);
    // Asked here because glUniform calls act on the current program, and by the time stage_render
    // returns the test expects program 0.
    glGetIntegerv(GL_CURRENT_PROGRAM, &seen->program);
    // Names were given as "color", "nowhere", "alpha".
    glUniform4f(uniforms[0], 1.f, 0.f, 0.f, 1.f);
    glUniform1f(uniforms[1], 123.f);  // -1: ignored by GL
    glUniform1f(uniforms[2], alpha);
}

// Follows one draw from the configuration to the screen: the group's 0.5 and the node's 0.5 must
// reach the callback as 0.25, and the value the callback then sets must show in the blended
// pixels.
TEST(ShaderNode, UniformsCallbackGetsTheEffectiveAlphaAndLocationsInNameOrder)
{
    scoped_root_t tree;
    stage_conf_t group_conf = conf_under(tree.root, "group", 0.5f);
    stage_t *group = stage_new(&group_conf, nullptr, nullptr);
    stage_conf_t conf = conf_under(group, "fx", 0.5f);
    const char *const names[] = {"color", "nowhere", "alpha"};
    seen_t seen;
    // Only the addresses of these two are used. The object is tied to the node at creation, while
    // udata is handed to stage_render for that one walk; using two different variables shows that
    // the callback does not get them mixed up.
    int object, udata;
    stage_t *node = shader_node_new_src(&conf, VS, FS_COLOR, &object, record_and_set, &seen, 3, names);
    auto *record = static_cast<shader_node_t *>(stage_get_object(node));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(node->ops, &shader_node_ops);
    EXPECT_EQ(record->shader->refcnt, 1u);  // the node's, the builder's was dropped
    EXPECT_EQ(record->uniforms_func, record_and_set);
    EXPECT_EQ(record->uniforms_ctx, &seen);
    EXPECT_EQ(record->object, &object);
    GLuint program = record->shader->program;

    // Over this green, red with alpha 0.25 gives 0.25 * 255 = 64 red and 0.75 * 255 = 191 green,
    // the colour expected below.
    gl_clear(0.f, 1.f, 0.f);
    stage_dirty(tree.root);
    ASSERT_EQ(stage_render(tree.root, &udata), 1);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.ctx, &seen);
    EXPECT_EQ(seen.udata, &udata);
    EXPECT_EQ(seen.object, &object);
    EXPECT_FLOAT_EQ(seen.alpha, 0.25f);
    EXPECT_EQ(GLuint(seen.program), program);  // current while the callback runs
    // An assertion rather than an expectation, since the lines after it index the vector.
    ASSERT_EQ(seen.locations.size(), 3u);
    EXPECT_EQ(seen.locations[0], glGetUniformLocation(program, "color"));
    EXPECT_EQ(seen.locations[1], -1);
    EXPECT_EQ(seen.locations[2], glGetUniformLocation(program, "alpha"));
    // Red at a quarter over green, everywhere.
    for (auto [x, y] : {std::pair{0, 0}, {S - 1, S - 1}, {S / 2, S / 2}})
        EXPECT_TRUE(gl_pixel_near(x, y, {64, 191, 0, 255}, 3));

    // Starting at -1 keeps a query that wrote nothing from passing as the expected 0.
    GLint current = -1, buffer = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(buffer, 0);
}

// Uniform values belong to the program object, not to the node. With no callback, the node draws
// with whatever the program holds, first the zeros GL gives at link time and then the values set
// by hand.
TEST(ShaderNode, WithoutCallbackTheProgramKeepsItsUniforms)
{
    scoped_root_t tree;
    const char *const names[] = {"color", "alpha"};
    // The test keeps the builder's reference until its end because it writes through
    // shader->uniforms between the two draws. Slot 0 is "color" and slot 1 is "alpha", as in
    // names.
    shader_t *shader = shader_pair_new(VS, FS_COLOR, 2, names, 2, QUAD_ATTRIBUTES);
    stage_conf_t conf = conf_under(tree.root, "plain");
    shader_node_new_shader(&conf, shader, nullptr, nullptr, nullptr);

    // Zero after linking: black with alpha 0 draws nothing over green.
    gl_clear(0.f, 1.f, 0.f);
    draw(tree.root);
    EXPECT_TRUE(gl_pixel_near(S / 2, S / 2, {0, 255, 0, 255}, 1));

    // Whatever was set last.
    shader_use(shader, nullptr, nullptr, nullptr, nullptr);
    // Goes to the program made current just above; without shader_use first, these calls would not
    // reach this shader.
    glUniform4f(shader->uniforms[0], 0.f, 0.f, 1.f, 1.f);
    glUniform1f(shader->uniforms[1], 1.f);
    // The values stay in the program after it is unbound. Unbinding also means the next draw has
    // to make the program current itself.
    glUseProgram(0);
    gl_clear(0.f, 1.f, 0.f);
    draw(tree.root);
    EXPECT_TRUE(gl_pixel_near(S / 2, S / 2, {0, 0, 255, 255}, 1));
    shader_free(shader);
}

TEST(ShaderNode, TheProgramGoesWithItsLastNode)
{
    scoped_root_t tree;
    // Built from sources: the node holds the only reference.
    stage_conf_t conf = conf_under(tree.root, "own");
    stage_t *own = shader_node_new_src(&conf, VS, FS_COORD, nullptr, nullptr, nullptr, 0, nullptr);
    // The GL name is saved while the node exists, because the record it is read through belongs to
    // the node.
    GLuint own_program = static_cast<shader_node_t *>(own->object)->shader->program;
    EXPECT_TRUE(glIsProgram(own_program));
    stage_free(own);
    EXPECT_FALSE(glIsProgram(own_program));

    // Two nodes on one program, the builder's reference dropped.
    shader_t *shader =
        shader_pair_new(VS, FS_COORD, 0, nullptr, 2, QUAD_ATTRIBUTES);
    GLuint program = shader->program;
    stage_conf_t a_conf = conf_under(tree.root, "a");
    stage_conf_t b_conf = conf_under(tree.root, "b");
    stage_t *a = shader_node_new_shader(&a_conf, shader, nullptr, nullptr, nullptr);
    shader_node_new_shader(&b_conf, shader, nullptr, nullptr, nullptr);
    // One reference from the builder and one from each node. The steps below take it from 3 to 2
    // with shader_free and to 1 with stage_free(a).
    EXPECT_EQ(shader->refcnt, 3u);
    // A non-null result means that holders remain, so reading shader->refcnt afterwards is still
    // valid: node b keeps the record alive.
    EXPECT_EQ(shader_free(shader), shader);
    stage_free(a);
    EXPECT_EQ(shader->refcnt, 1u);
    EXPECT_TRUE(glIsProgram(program));
    gl_clear(0.f, 0.f, 1.f);
    draw(tree.root);  // the other node still draws with it
    EXPECT_TRUE(gl_pixel_near(S - 1, S - 1, {253, 253, 0, 255}, 2));
    stage_clear(tree.root);
    // GL puts off deleting a program that is still current, so this also depends on the draw above
    // having left another program, or none, in use.
    EXPECT_FALSE(glIsProgram(program));
}

TEST(ShaderNode, QuadBuffersAreBuiltOnceAndApartFromTheTextures)
{
    in_fresh_process([] {
        // The body runs in a child, where a failed gtest expectation would not count against the
        // parent's test; hence FRESH_CHECK throughout.
        scoped_root_t tree;
        int buffers = gl_count_buffers();
        stage_conf_t conf = conf_under(tree.root, "first");
        shader_node_new_src(&conf, VS, FS_COORD, nullptr, nullptr, nullptr, 0, nullptr);
        // The pair appears when the first node is created, before anything is drawn. The second
        // node adds none, and clearing the tree removes none.
        FRESH_CHECK(gl_count_buffers() == buffers + 2);
        conf.name = "second";
        shader_node_new_src(&conf, VS, FS_COORD, nullptr, nullptr, nullptr, 0, nullptr);
        FRESH_CHECK(gl_count_buffers() == buffers + 2);
        stage_clear(tree.root);
        FRESH_CHECK(gl_count_buffers() == buffers + 2);
        const uint8_t px[4] = {255, 0, 0, 255};
        tex_t *tex = tex_new(1, 1, px);
        FRESH_CHECK(gl_count_buffers() == buffers + 4);  // the textures' own pair
        tex_free(tex);
    });
}

// Both calls pass a null configuration. With a broken vertex source the compile error ends the
// process with status 1, and with good sources the null check aborts; together they pin the order
// in which the two are looked at.
TEST(ShaderNodeDeathTest, ConfigurationIsAssertedOnlyAfterTheProgramIsBuilt)
{
    const char broken[] = "#version 120\nvoid main() { gl_Position = vec4(0.0) }\n";
    EXPECT_EXIT(shader_node_new_src(nullptr, broken, FS_COORD, nullptr, nullptr, nullptr, 0, nullptr),
                testing::ExitedWithCode(1), "^" + literal_pattern("Fatal error: Error compiling vertex shader: \""));
    EXPECT_EXIT(shader_node_new_src(nullptr, VS, FS_COORD, nullptr, nullptr, nullptr, 0, nullptr),
                testing::KilledBySignal(SIGABRT), assertion_pattern("conf"));
}

// In the threadsafe style the child runs this test again from the top up to its own statement, so
// the setup must work in every child. The calls meant to stop run only there and leave the
// parent's node and counts alone.
TEST(ShaderNodeDeathTest, MisuseStopsOnTheConditionText)
{
    scoped_root_t tree;
    stage_conf_t conf = conf_under(tree.root, "x");
    shader_t *shader = shader_pair_new(VS, FS_COORD, 0, nullptr, 2, QUAD_ATTRIBUTES);
    // A hand-made record, so that the render and free calls can be given a valid second argument
    // while the stage is null. It takes no reference of its own on the shader.
    shader_node_t record = {shader, nullptr, nullptr, nullptr};
    stage_t *node = shader_node_new_shader(&conf, shader, nullptr, nullptr, nullptr);
    EXPECT_EXIT(shader_node_new_shader(nullptr, shader, nullptr, nullptr, nullptr), testing::KilledBySignal(SIGABRT),
                assertion_pattern("conf"));
    EXPECT_EXIT(shader_node_new_shader(&conf, nullptr, nullptr, nullptr, nullptr), testing::KilledBySignal(SIGABRT),
                assertion_pattern("shader"));
    EXPECT_EXIT(shader_node_new_src(&conf, nullptr, FS_COORD, nullptr, nullptr, nullptr, 0, nullptr),
                testing::KilledBySignal(SIGABRT), assertion_pattern("vs_src"));
    EXPECT_EXIT(shader_node_new_src(&conf, VS, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
                testing::KilledBySignal(SIGABRT), assertion_pattern("fs_src"));
    EXPECT_EXIT(shader_node_render(nullptr, &record, nullptr, 1.f), testing::KilledBySignal(SIGABRT),
                assertion_pattern("stage"));
    EXPECT_EXIT(shader_node_render(node, nullptr, nullptr, 1.f), testing::KilledBySignal(SIGABRT),
                assertion_pattern("shader_node"));
    EXPECT_EXIT(shader_node_free(nullptr, &record), testing::KilledBySignal(SIGABRT), assertion_pattern("stage"));
    EXPECT_EXIT(shader_node_free(node, nullptr), testing::KilledBySignal(SIGABRT), assertion_pattern("shader_node"));
    // Drops the builder's reference; the node's goes when the tree is destroyed.
    shader_free(shader);
}

}  // namespace

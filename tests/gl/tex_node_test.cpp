// Texture nodes: drawing through the stage walk with inherited alpha and the
// owner's matrix, texture reference counts, and misuse.
#include <csignal>

#include "gl_fixture.h"
#include "shader-node.h"
#include "tex-node.h"

namespace {

// Draws textures through stage nodes and checks the blended pixels, the order of drawing and the
// texture's reference count. A node takes either raw pixels, from which it makes a texture of its
// own, or an existing texture that it shares with the caller. The matrix stays with its owner: the
// node keeps just the pointer and the render reads through it, so the matrix has to be alive and
// non-null at every draw. Effective alpha comes down the tree from the group to the node.
constexpr int S = GL_TEST_SIZE;
// One RGBA texel: wherever it is sampled the result is plain red, so many checks below can use a
// tolerance of 0.
const uint8_t RED_PX[4] = {255, 0, 0, 255};

stage_conf_t conf_under(stage_t *parent, const char *name, float alpha = 1.f)
{
    return {parent, 0, name, alpha, 1, 0, 0};
}

// Also serves as the statement of a death test below, where the process is expected to abort
// inside stage_render and the comparison is never reached.
void draw(stage_t *root)
{
    stage_dirty(root);
    ASSERT_EQ(stage_render(root, nullptr), 1);
}

TEST(TexNode, UnderAHalfAlphaGroupDrawsAtHalf)
{
    scoped_root_t tree;
    stage_conf_t group_conf = conf_under(tree.root, "group", 0.5f);
    stage_t *group = stage_new(&group_conf, nullptr, nullptr);
    mat4_t x = mat4_place(1.f, 1.f, 0.f, 0.f);
    // The node's own alpha is 1, so the result is 1 * 0.5 from the group. Half red over green
    // gives 127.5 in both channels, hence 128 with a little tolerance.
    stage_conf_t conf = conf_under(group, "sprite");
    stage_t *node = tex_node_new_mem(&conf, 1, 1, RED_PX, x.m);
    EXPECT_EQ(node->ops, &tex_node_ops);
    // Compares addresses: the node refers to the caller's matrix and has no copy of it.
    EXPECT_EQ(static_cast<tex_node_t *>(node->object)->model_x, x.m);

    gl_clear(0.f, 1.f, 0.f);
    draw(tree.root);
    EXPECT_TRUE(gl_pixel_near(S / 2, S / 2, {128, 128, 0, 255}, 2));

    // An inactive group hides it.
    stage_set_active(group, 0);
    gl_clear(0.f, 1.f, 0.f);
    // The render still has to return 1 although nothing visible is drawn; being inactive is not an
    // error.
    draw(tree.root);
    EXPECT_TRUE(gl_pixel_near(S / 2, S / 2, {0, 255, 0, 255}, 0));
}

TEST(TexNode, RewritingTheOwnersMatrixMovesThePicture)
{
    scoped_root_t tree;
    // The quad runs from -1 to 1, so scale 0.25 and shift -0.5 cover x from -0.75 to -0.25, which
    // is columns 8 to 23 of 64. The probe at column 16 is inside and the one at 48 outside.
    mat4_t x = mat4_place(0.25f, 0.25f, -0.5f, 0.f);  // left quarter
    stage_conf_t conf = conf_under(tree.root, "mover");
    tex_node_new_mem(&conf, 1, 1, RED_PX, x.m);

    gl_clear(0.f, 0.f, 0.f);
    draw(tree.root);
    EXPECT_TRUE(gl_pixel_near(S / 4, S / 2, {255, 0, 0, 255}, 0));
    EXPECT_TRUE(gl_pixel_near(3 * S / 4, S / 2, {0, 0, 0, 255}, 0));

    // Element 12 is the x translation, so the picture now covers columns 40 to 55 and the two
    // probes swap colours. The new value is picked up at the next render.
    x.m[12] = 0.5f;  // nobody tells the node
    gl_clear(0.f, 0.f, 0.f);
    draw(tree.root);
    EXPECT_TRUE(gl_pixel_near(S / 4, S / 2, {0, 0, 0, 255}, 0));
    EXPECT_TRUE(gl_pixel_near(3 * S / 4, S / 2, {255, 0, 0, 255}, 0));
}

TEST(TexNode, LaterNodesCoverEarlierOnesWhateverKindDrewBefore)
{
    // A shader node between two texture nodes: each draw binds what it needs.
    static const char vs[] =
        "#version 120\nattribute vec3 vertex;\nattribute vec2 texcoord;\nvarying vec2 tc;\n"
        "void main() { tc = texcoord; gl_Position = vec4(vertex, 1.0); }\n";
    // The step term is 1 across the whole quad, so the output is solid blue; using tc keeps the
    // texcoord attribute active in the program.
    static const char fs[] =
        "#version 120\nvarying vec2 tc;\nvoid main() { gl_FragColor = vec4(0.0, 0.0, step(-2.0, tc.x), 1.0); }\n";
    scoped_root_t tree;
    // Covers the left half at full height, while the next matrix covers a small square in the
    // centre, columns and rows 24 to 39. The blue quad fills the viewport in between.
    mat4_t left = mat4_place(0.5f, 1.f, -0.5f, 0.f);
    mat4_t centre = mat4_place(0.25f, 0.25f, 0.f, 0.f);
    // The three configurations differ only in name, so what covers what follows from the order in
    // which the nodes are created below.
    stage_conf_t a = conf_under(tree.root, "under");
    stage_conf_t b = conf_under(tree.root, "blue");
    stage_conf_t c = conf_under(tree.root, "over");
    tex_node_new_mem(&a, 1, 1, RED_PX, left.m);
    shader_node_new_src(&b, vs, fs, nullptr, nullptr, nullptr, 0, nullptr);
    const uint8_t white[4] = {255, 255, 255, 255};
    tex_node_new_mem(&c, 1, 1, white, centre.m);

    gl_clear(0.f, 0.f, 0.f);
    draw(tree.root);
    EXPECT_TRUE(gl_pixel_near(S / 4, S / 2, {0, 0, 255, 255}, 0));        // red covered by blue
    EXPECT_TRUE(gl_pixel_near(S / 2, S / 2, {255, 255, 255, 255}, 0));    // white over both
    // Outside both textured areas, so only the shader node can have coloured this pixel.
    EXPECT_TRUE(gl_pixel_near(3 * S / 4, S / 4, {0, 0, 255, 255}, 0));

    draw(tree.root);  // and again, after the last draw left its state behind
    EXPECT_TRUE(gl_pixel_near(S / 2, S / 2, {255, 255, 255, 255}, 0));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(TexNode, TheTextureGoesWithItsLastHolder)
{
    scoped_root_t tree;
    mat4_t x = mat4_place(1.f, 1.f, 0.f, 0.f);

    // From memory: the node holds the only reference.
    stage_conf_t conf = conf_under(tree.root, "mem");
    stage_t *mem = tex_node_new_mem(&conf, 1, 1, RED_PX, x.m);
    tex_t *own = static_cast<tex_node_t *>(mem->object)->tex;
    // The id is copied out before stage_free, since the texture record goes together with its last
    // holder.
    GLuint own_id = own->id;
    EXPECT_EQ(own->refcnt, 1u);
    EXPECT_TRUE(glIsTexture(own_id));
    stage_free(mem);
    EXPECT_FALSE(glIsTexture(own_id));

    // From a texture the caller keeps: the caller's count survives the node.
    tex_t *kept = tex_new(1, 1, RED_PX);
    conf.name = "a";
    stage_t *a = tex_node_new_tex(&conf, kept, x.m);
    conf.name = "b";
    tex_node_new_tex(&conf, kept, x.m);
    // The caller's reference plus one for each of the two nodes. Freeing one node leaves 2, and
    // clearing the tree leaves the caller's 1.
    EXPECT_EQ(kept->refcnt, 3u);
    EXPECT_EQ(static_cast<tex_node_t *>(a->object)->tex, kept);
    stage_free(a);
    EXPECT_EQ(kept->refcnt, 2u);
    stage_clear(tree.root);
    EXPECT_EQ(kept->refcnt, 1u);
    EXPECT_TRUE(glIsTexture(kept->id));
    GLuint kept_id = kept->id;
    tex_free(kept);
    EXPECT_FALSE(glIsTexture(kept_id));
}

// Creation does not look at the matrix, so a null one is noticed only when the node is drawn. The
// tree is still freed normally in the parent, as freeing does not need a matrix.
TEST(TexNodeDeathTest, NullMatrixStopsAtTheFirstDraw)
{
    scoped_root_t tree;
    stage_conf_t conf = conf_under(tree.root, "nomatrix");
    stage_t *node = tex_node_new_mem(&conf, 1, 1, RED_PX, nullptr);  // created normally
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(static_cast<tex_node_t *>(node->object)->model_x, nullptr);
    EXPECT_EXIT(draw(tree.root), testing::KilledBySignal(SIGABRT), assertion_pattern("model_x"));
}

TEST(TexNodeDeathTest, MisuseStopsOnTheConditionText)
{
    scoped_root_t tree;
    mat4_t x = mat4_place(1.f, 1.f, 0.f, 0.f);
    stage_conf_t conf = conf_under(tree.root, "x");
    tex_t *tex = tex_new(1, 1, RED_PX);
    // Lets the render and free calls receive a valid record while the stage is null, so the stage
    // check is the one that stops them. It adds nothing to the texture's count.
    tex_node_t record = {tex, x.m};
    stage_t *node = tex_node_new_tex(&conf, tex, x.m);
    EXPECT_EXIT(tex_node_new_tex(nullptr, tex, x.m), testing::KilledBySignal(SIGABRT), assertion_pattern("conf"));
    EXPECT_EXIT(tex_node_new_tex(&conf, nullptr, x.m), testing::KilledBySignal(SIGABRT), assertion_pattern("tex"));
    EXPECT_EXIT(tex_node_new_mem(nullptr, 1, 1, RED_PX, x.m), testing::KilledBySignal(SIGABRT), assertion_pattern("conf"));
    EXPECT_EXIT(tex_node_new_mem(&conf, 1, 1, nullptr, x.m), testing::KilledBySignal(SIGABRT), assertion_pattern("buf"));
    EXPECT_EXIT(tex_node_render(nullptr, &record, nullptr, 1.f), testing::KilledBySignal(SIGABRT),
                assertion_pattern("stage"));
    EXPECT_EXIT(tex_node_render(node, nullptr, nullptr, 1.f), testing::KilledBySignal(SIGABRT),
                assertion_pattern("tex_node"));
    EXPECT_EXIT(tex_node_free(nullptr, &record), testing::KilledBySignal(SIGABRT), assertion_pattern("stage"));
    EXPECT_EXIT(tex_node_free(node, nullptr), testing::KilledBySignal(SIGABRT), assertion_pattern("tex_node"));
    // Gives up the test's own reference; the node's is released afterwards, when the tree goes out
    // of scope.
    tex_free(tex);
}

}  // namespace

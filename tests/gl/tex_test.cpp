// Textures: what tex_render puts on the screen, reference counts, the shared
// program and buffers, and misuse.
#include <csignal>
#include <vector>

#include "gl_fixture.h"
#include "tex.h"

namespace {

constexpr int S = GL_TEST_SIZE;
constexpr rgba_t RED = {255, 0, 0, 255};
constexpr rgba_t GREEN = {0, 255, 0, 255};
constexpr rgba_t BLUE = {0, 0, 255, 255};

const mat4_t IDENTITY = mat4_place(1.f, 1.f, 0.f, 0.f);

// A texture that lives for one scope.
struct scoped_tex_t {
    tex_t *tex;
    scoped_tex_t(int w, int h, std::vector<uint8_t> pixels) : tex(tex_new(w, h, pixels.data())) {}
    ~scoped_tex_t() { tex_free(tex); }
};

// Rows top first: red over blue.
std::vector<uint8_t> red_over_blue()
{
    return {255, 0, 0, 255, 0, 0, 255, 255};
}

// One row: opaque red, then fully transparent.
std::vector<uint8_t> red_and_clear()
{
    return {255, 0, 0, 255, 0, 0, 0, 0};
}

struct probe_t {
    int x, y;
    rgba_t expected;
};

// Each row: a texture, how it is drawn, and pixels to look at over a green
// background.  Pixels are sampled one texel-width's quarter away from texel
// centres at most, so linear filtering leaves a few units of slack.
struct draw_case_t {
    const char *label;
    int w, h;
    std::vector<uint8_t> pixels;
    mat4_t model_x;
    float alpha;
    std::vector<probe_t> probes;
};

TEST(Tex, DrawsUprightWithItsAlphaOverTheFrame)
{
    const draw_case_t cases[] = {
        {"2x1 red and transparent spans the viewport", 2, 1, red_and_clear(), IDENTITY, 1.f,
         {{S / 4, S / 2, RED}, {3 * S / 4, S / 2, GREEN}, {S / 4, 2, RED}, {3 * S / 4, S - 3, GREEN}}},
        {"first row at the top", 1, 2, red_over_blue(), IDENTITY, 1.f,
         {{S / 2, 3 * S / 4, RED}, {S / 2, S / 4, BLUE}, {2, 3 * S / 4, RED}, {S - 3, S / 4, BLUE}}},
        {"alpha 0.5 blends half over", 1, 2, red_over_blue(), IDENTITY, 0.5f,
         {{S / 2, 3 * S / 4, {128, 128, 0, 255}}, {S / 2, S / 4, {0, 128, 128, 255}}}},
        {"alpha 0 draws nothing", 1, 2, red_over_blue(), IDENTITY, 0.f,
         {{S / 2, 3 * S / 4, GREEN}, {S / 2, S / 4, GREEN}}},
        {"half size moved right", 1, 1, {255, 0, 0, 255}, mat4_place(0.5f, 0.5f, 0.5f, 0.f), 1.f,
         {
             {3 * S / 4, S / 2, RED},       // centre of the right half
             {S / 2 + 1, S / 4 + 1, RED},   // just inside the lower left corner
             {S - 2, 3 * S / 4 - 2, RED},   // just inside the upper right corner
             {S / 4, S / 2, GREEN},         // left half untouched
             {S / 2 - 2, S / 2, GREEN},     // just left of it
             {3 * S / 4, 3 * S / 4 + 2, GREEN},  // above it
             {3 * S / 4, S / 4 - 2, GREEN},      // below it
         }},
    };
    for (const draw_case_t &k : cases) {
        SCOPED_TRACE(k.label);
        scoped_tex_t t(k.w, k.h, k.pixels);
        gl_clear(0.f, 1.f, 0.f);
        tex_render(t.tex, k.model_x.m, k.alpha);
        for (const probe_t &p : k.probes)
            EXPECT_TRUE(gl_pixel_near(p.x, p.y, p.expected));
    }
}

TEST(Tex, LinearBlendBetweenTexels)
{
    // Across the middle of the 2x1 picture red fades into the background.
    scoped_tex_t t(2, 1, red_and_clear());
    gl_clear(0.f, 1.f, 0.f);
    tex_render(t.tex, IDENTITY.m, 1.f);
    int last_red = 256, last_green = -1;
    for (int x = S / 4; x <= 3 * S / 4; x += 4) {
        rgba_t p = gl_pixel(x, S / 2);
        EXPECT_LE(p.r, last_red) << "x " << x;
        EXPECT_GE(p.g, last_green) << "x " << x;
        EXPECT_EQ(p.b, 0) << "x " << x;
        last_red = p.r;
        last_green = p.g;
    }
    rgba_t mid = gl_pixel(S / 2, S / 2);
    EXPECT_GT(mid.r, 40);
    EXPECT_LT(mid.r, 215);
}

TEST(Tex, LeavesNoStateTheNextDrawNeeds)
{
    // Program 0 current, no buffer or texture bound; blending stays on.
    scoped_tex_t t(1, 1, {255, 0, 0, 255});
    tex_render(t.tex, IDENTITY.m, 1.f);
    GLint program = -1, buffer = -1, texture = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    EXPECT_EQ(program, 0);
    EXPECT_EQ(buffer, 0);
    EXPECT_EQ(texture, 0);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));

    // A draw after someone else's state changes still comes out right.
    GLuint stray;
    glGenBuffers(1, &stray);
    glBindBuffer(GL_ARRAY_BUFFER, stray);
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    gl_clear(0.f, 1.f, 0.f);
    tex_render(t.tex, IDENTITY.m, 0.5f);
    EXPECT_TRUE(gl_pixel_near(S / 2, S / 2, {128, 128, 0, 255}));
    glDeleteBuffers(1, &stray);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(Tex, DeletedExactlyWhenTheLastHolderLetsGo)
{
    EXPECT_EQ(tex_free(nullptr), nullptr);

    const uint8_t px[4] = {1, 2, 3, 4};
    tex_t *tex = tex_new(1, 1, px);
    ASSERT_NE(tex, nullptr);
    GLuint id = tex->id;
    EXPECT_EQ(tex->refcnt, 1u);
    EXPECT_TRUE(glIsTexture(id));
    EXPECT_EQ(tex_ref(tex), tex);
    EXPECT_EQ(tex->refcnt, 2u);
    EXPECT_EQ(tex_free(tex), nullptr);  // always null
    EXPECT_EQ(tex->refcnt, 1u);
    EXPECT_TRUE(glIsTexture(id));
    EXPECT_EQ(tex_free(tex), nullptr);
    EXPECT_FALSE(glIsTexture(id));
}

TEST(Tex, PixelsAreCopiedAtCreation)
{
    std::vector<uint8_t> px = {0, 0, 255, 255};
    tex_t *tex = tex_new(1, 1, px.data());
    px = {255, 0, 0, 255};  // the caller may reuse its buffer at once
    gl_clear(0.f, 1.f, 0.f);
    tex_render(tex, IDENTITY.m, 1.f);
    EXPECT_TRUE(gl_pixel_near(S / 2, S / 2, BLUE));
    tex_free(tex);
}

TEST(Tex, SharedProgramAndBuffersAreBuiltOnce)
{
    in_fresh_process([] {
        const uint8_t px[4] = {255, 0, 0, 255};
        int buffers = gl_count_buffers(), programs = gl_count_programs(), textures = gl_count_textures();
        tex_t *a = tex_new(1, 1, px);
        FRESH_CHECK(gl_count_buffers() == buffers + 2);
        FRESH_CHECK(gl_count_programs() == programs + 1);
        FRESH_CHECK(gl_count_textures() == textures + 1);
        tex_t *b = tex_new(1, 1, px);
        FRESH_CHECK(gl_count_buffers() == buffers + 2);
        FRESH_CHECK(gl_count_programs() == programs + 1);
        FRESH_CHECK(gl_count_textures() == textures + 2);
        // Freeing every texture keeps the shared state for the next one.
        tex_free(a);
        tex_free(b);
        FRESH_CHECK(gl_count_buffers() == buffers + 2);
        FRESH_CHECK(gl_count_programs() == programs + 1);
        FRESH_CHECK(gl_count_textures() == textures);
        mat4_t x = mat4_place(1.f, 1.f, 0.f, 0.f);
        tex_t *c = tex_new(1, 1, px);
        gl_clear(0.f, 1.f, 0.f);
        tex_render(c, x.m, 1.f);
        FRESH_CHECK(gl_pixel(S / 2, S / 2).r == 255);
        FRESH_CHECK(gl_count_programs() == programs + 1);
        tex_free(c);
    });
}

TEST(TexDeathTest, MisuseStopsOnTheConditionText)
{
    const uint8_t px[4] = {255, 0, 0, 255};
    const mat4_t x = IDENTITY;
    EXPECT_EXIT(tex_new(1, 1, nullptr), testing::KilledBySignal(SIGABRT), assertion_pattern("buf"));
    EXPECT_EXIT(tex_ref(nullptr), testing::KilledBySignal(SIGABRT), assertion_pattern("tex"));
    EXPECT_EXIT(tex_render(nullptr, x.m, 1.f), testing::KilledBySignal(SIGABRT), assertion_pattern("tex"));
    EXPECT_EXIT(
        {
            tex_t *t = tex_new(1, 1, px);
            tex_render(t, nullptr, 1.f);
        },
        testing::KilledBySignal(SIGABRT), assertion_pattern("model_x"));
    EXPECT_EXIT(
        {
            tex_t spent = {};  // a texture whose count is already 0
            tex_free(&spent);
        },
        testing::KilledBySignal(SIGABRT), assertion_pattern("tex->refcnt > 0"));
}

}  // namespace

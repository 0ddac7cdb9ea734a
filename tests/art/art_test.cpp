// The pictures as the program links them, each walked through its record:
// sizes, the terminating zero byte, alpha and palette, checked pixel by pixel.
#include "art.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

struct rgb_t {
    uint8_t r, g, b;
};

constexpr std::array<rgb_t, 16> cga_palette = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

bool in_palette(const uint8_t *px)
{
    for (const rgb_t &c : cga_palette)
        if (px[0] == c.r && px[1] == c.g && px[2] == c.b)
            return true;
    return false;
}

struct picture_case_t {
    const char *name;
    const art_t *art;
    uint32_t width;
    uint32_t height;
    bool graded_edges;   // only the baby may have alpha between 0 and 255
    bool opaque;         // every pixel alpha 255 (the digits)
};

void PrintTo(const picture_case_t &c, std::ostream *os) { *os << c.name; }

std::vector<picture_case_t> all_pictures()
{
    std::vector<picture_case_t> cases = {
        {"adult", &art_adult, 640, 608, false, false},
        {"baby", &art_baby, 640, 528, true, false},
        {"tv", &art_tv, 320, 384, false, false},
        {"virus", &art_virus, 362, 363, false, false},
        {"tolvane", &art_tolvane, 640, 112, false, false},
        {"paused", &art_paused, 392, 104, false, true},
        {"best", &art_best, 216, 88, false, true},
        {"new", &art_new, 184, 88, false, true},
        {"replay", &art_replay, 312, 88, false, true},
    };
    static const char *digit_names[10] = {"digit0", "digit1", "digit2", "digit3", "digit4",
                                          "digit5", "digit6", "digit7", "digit8", "digit9"};
    for (int d = 0; d < 10; d++)
        cases.push_back({digit_names[d], art_digits[d], 184, 288, false, true});
    // The font's glyphs, white and marked, opaque like the digits; but the
    // space, a black block with no figure (art_font checks it).
    static std::string glyph_names[2 * ART_FONT_GLYPHS];
    for (int g = 1; g < ART_FONT_GLYPHS; g++) {
        glyph_names[g] = "font" + std::to_string(g);
        glyph_names[ART_FONT_GLYPHS + g] = "font_mark" + std::to_string(g);
        cases.push_back({glyph_names[g].c_str(), art_font[g], 28, 36, false, true});
        cases.push_back({glyph_names[ART_FONT_GLYPHS + g].c_str(), art_font_mark[g], 28, 36, false, true});
    }
    return cases;
}

const uint8_t *pixel(const art_t &art, uint32_t x, uint32_t y)
{
    return art.pixels + (static_cast<size_t>(y) * art.width + x) * 4;
}

class picture_test : public testing::TestWithParam<picture_case_t> {};

TEST_P(picture_test, record_has_the_size_four_bytes_per_pixel_and_a_terminating_zero)
{
    const picture_case_t &c = GetParam();
    ASSERT_NE(c.art, nullptr);
    EXPECT_EQ(c.art->width, c.width);
    EXPECT_EQ(c.art->height, c.height);
    EXPECT_EQ(c.art->bpp, 4u);
    ASSERT_NE(c.art->pixels, nullptr);
    // The pixel array holds exactly width * height * 4 bytes and the zero:
    // the sanitizer build would stop on a read past its end.
    EXPECT_EQ(c.art->pixels[static_cast<size_t>(c.width) * c.height * 4], 0);
}

// Every record points at a pixel array of its own.
TEST(art, each_picture_has_its_own_pixels)
{
    std::set<const uint8_t *> seen;
    for (const picture_case_t &c : all_pictures())
        EXPECT_TRUE(seen.insert(c.art->pixels).second) << c.name;
}

TEST_P(picture_test, alpha_is_all_or_nothing_except_on_graded_edges)
{
    const picture_case_t &c = GetParam();
    const art_t &art = *c.art;
    size_t transparent = 0, opaque = 0, graded = 0;
    for (uint32_t y = 0; y < art.height; y++)
        for (uint32_t x = 0; x < art.width; x++) {
            uint8_t a = pixel(art, x, y)[3];
            if (a == 0)
                transparent++;
            else if (a == 255)
                opaque++;
            else
                graded++;
        }
    EXPECT_GT(opaque, 0u) << c.name;
    if (c.opaque) {
        EXPECT_EQ(transparent, 0u) << c.name;
    } else {
        // A sprite is a figure, not a filled rectangle: its corners show the background.
        EXPECT_GT(transparent, 0u) << c.name;
        EXPECT_EQ(pixel(art, 0, 0)[3], 0) << c.name;
        EXPECT_EQ(pixel(art, art.width - 1, art.height - 1)[3], 0) << c.name;
    }
    if (c.graded_edges)
        EXPECT_GT(graded, 0u) << c.name;
    else
        EXPECT_EQ(graded, 0u) << c.name;
}

TEST_P(picture_test, visible_pixels_use_only_the_sixteen_cga_colours)
{
    const picture_case_t &c = GetParam();
    const art_t &art = *c.art;
    size_t off_palette = 0;
    std::set<uint32_t> colours;
    for (uint32_t y = 0; y < art.height; y++)
        for (uint32_t x = 0; x < art.width; x++) {
            const uint8_t *px = pixel(art, x, y);
            if (px[3] == 0)
                continue;
            if (!in_palette(px))
                off_palette++;
            colours.insert(px[0] << 16 | px[1] << 8 | px[2]);
        }
    EXPECT_EQ(off_palette, 0u) << c.name;
    EXPECT_GE(colours.size(), 2u) << c.name << " needs at least a figure and its outline";
}

// The pause's shade is one opaque black block: the game stretches it over the
// window and fades it with the node's alpha.
TEST(art_pause_shade, is_opaque_black)
{
    const art_t &art = art_pause_shade;
    EXPECT_EQ(art.width, 8u);
    EXPECT_EQ(art.height, 8u);
    EXPECT_EQ(art.bpp, 4u);
    for (uint32_t i = 0; i < art.width * art.height; i++) {
        const uint8_t *px = art.pixels + 4 * i;
        EXPECT_EQ(px[0] | px[1] | px[2], 0) << i;
        EXPECT_EQ(px[3], 255) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(art, picture_test, testing::ValuesIn(all_pictures()),
                         [](const testing::TestParamInfo<picture_case_t> &info) { return std::string(info.param.name); });

// The baby's graded alpha softens its outline only: every partly transparent
// pixel lies within a few pixels of a transparent one or of the border.
TEST(art_baby, graded_alpha_lies_on_the_outline)
{
    const art_t &art = art_baby;
    constexpr int reach = 8;
    size_t inland = 0;
    for (uint32_t y = 0; y < art.height; y++)
        for (uint32_t x = 0; x < art.width; x++) {
            uint8_t a = pixel(art, x, y)[3];
            if (a == 0 || a == 255)
                continue;
            bool near = false;
            for (int dy = -reach; dy <= reach && !near; dy++)
                for (int dx = -reach; dx <= reach && !near; dx++) {
                    int nx = static_cast<int>(x) + dx, ny = static_cast<int>(y) + dy;
                    if (nx < 0 || ny < 0 || nx >= static_cast<int>(art.width) || ny >= static_cast<int>(art.height))
                        near = true;
                    else if (pixel(art, nx, ny)[3] == 0)
                        near = true;
                }
            if (!near)
                inland++;
        }
    EXPECT_EQ(inland, 0u);
}

// Digits are light grey figures on black, and no two are the same picture.
TEST(art_digits, are_light_grey_on_black_and_all_different)
{
    std::set<std::string> seen;
    for (int d = 0; d < 10; d++) {
        const art_t &art = *art_digits[d];
        size_t grey = 0, black = 0, other = 0;
        for (uint32_t y = 0; y < art.height; y++)
            for (uint32_t x = 0; x < art.width; x++) {
                const uint8_t *px = pixel(art, x, y);
                if (px[0] == 0xAA && px[1] == 0xAA && px[2] == 0xAA)
                    grey++;
                else if (px[0] == 0 && px[1] == 0 && px[2] == 0)
                    black++;
                else
                    other++;
            }
        EXPECT_EQ(other, 0u) << "digit " << d;
        EXPECT_GT(grey, 0u) << "digit " << d;
        EXPECT_GT(black, grey) << "digit " << d << ": a figure on a black ground";
        // The border is black, so neighbouring digits stand apart on screen.
        for (uint32_t x = 0; x < art.width; x++) {
            EXPECT_EQ(pixel(art, x, 0)[0], 0) << "digit " << d;
            EXPECT_EQ(pixel(art, x, art.height - 1)[0], 0) << "digit " << d;
        }
        seen.insert(std::string(reinterpret_cast<const char *>(art.pixels), art.width * art.height * 4));
    }
    EXPECT_EQ(seen.size(), 10u);
}

// No two glyphs of the font look alike, and each marked glyph is its white
// one in yellow.
TEST(art_font, glyphs_are_all_different_and_the_marked_set_is_the_same_in_yellow)
{
    std::set<std::string> seen;
    for (int g = 0; g < ART_FONT_GLYPHS; g++) {
        const art_t &white = *art_font[g], &mark = *art_font_mark[g];
        seen.insert(std::string(reinterpret_cast<const char *>(white.pixels), white.width * white.height * 4));
        for (uint32_t i = 0; i < white.width * white.height; i++) {
            const uint8_t *w = white.pixels + 4 * i, *m = mark.pixels + 4 * i;
            bool ink = w[0] == 0xFF && w[1] == 0xFF && w[2] == 0xFF;
            if (ink)
                EXPECT_TRUE(m[0] == 0xFF && m[1] == 0xFF && m[2] == 0x55) << "glyph " << g << " pixel " << i;
            else
                EXPECT_EQ(0, memcmp(w, m, 4)) << "glyph " << g << " pixel " << i;
        }
    }
    EXPECT_EQ(seen.size(), (size_t)ART_FONT_GLYPHS);
    // The space: an opaque black block of the glyphs' size.
    const art_t &space = *art_font[0];
    EXPECT_EQ(space.width, 28u);
    EXPECT_EQ(space.height, 36u);
    for (uint32_t i = 0; i < space.width * space.height; i++)
        EXPECT_EQ(0, memcmp(space.pixels + 4 * i, "\0\0\0\xff", 4)) << "pixel " << i;
}

}  // namespace

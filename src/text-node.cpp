// Lines of text from the pixel font.
#include "text-node.h"

#include <array>
#include <cstring>

#include "check.h"
#include "fatal.h"
#include "mat4.h"
#include "sprite-node.h"

// Each glyph's texture, white and marked, made at its first use and kept for
// the run as every sprite's is.
static std::array<tex_t *, ART_FONT_GLYPHS> text_tex;
// Both arrays are indexed by text_glyph's result, as are art_font and art_font_mark.
static std::array<tex_t *, ART_FONT_GLYPHS> text_mark_tex;

int text_glyph(char c)
{
    if (c >= 'a' && c <= 'z')
        c = (char)(c - 'a' + 'A');
    // strchr would find the terminator for a zero character and give an index past the last glyph,
    // hence the test. Characters not in TEXT_GLYPHS fall back to glyph 0.
    const char *at = c ? strchr(TEXT_GLYPHS, c) : nullptr;
    return at ? (int)(at - TEXT_GLYPHS) : 0;
}

float text_char_x(const text_line_t *line, int i)
{
    // Centres the line on x: three characters sit at -1, 0 and +1 widths from it, four at -1.5 to
    // +1.5.
    return line->x + ((float)i - (float)(line->n - 1) * 0.5f) * text_char_width(line->height);
}

void text_show(text_line_t *line, stage_t *parent, int layer, const char *name, const char *text, float x, float y,
               float height, uint64_t marked)
{
    // Reads line->stage, so a line must be zeroed before its first use.
    text_hide(line);
    size_t n = strlen(text);
    ASSERT(n <= (size_t)TEXT_LINE_MAX);
    // n, x and height must be set before the loop, because text_char_x reads them.
    line->n = (int)n;
    line->x = x;
    line->y = y;
    line->height = height;
    stage_conf_t conf = {};
    conf.parent = parent;
    conf.layer = layer;
    conf.name = name;
    conf.alpha = 1.0f;
    conf.active = 1;
    line->stage = stage_new(&conf, nullptr, nullptr);
    if (!line->stage)
        fatal("Fatal error: Unable to create stage \"%s\"\n", name);
    const float hw = text_char_width(height) * 0.5f, hh = height * 0.5f;
    conf.parent = line->stage;
    conf.layer = 0;
    conf.name = "char";
    for (int i = 0; i < (int)n; i++) {
        int g = text_glyph(text[i]);
        // Bit i marks character i, so 5 marks the first and third. The bound comes first because
        // shifting a 64-bit value by 64 or more is undefined.
        bool mark = i < 64 && ((marked >> i) & 1);
        mat4_place(line->model_x[i], text_char_x(line, i), y, hw, hh, hh);
        stage_t *node = mark ? sprite_node_new_cached(&text_mark_tex[g], *art_font_mark[g], &conf, line->model_x[i])
                             : sprite_node_new_cached(&text_tex[g], *art_font[g], &conf, line->model_x[i]);
        if (!node)
            fatal("Fatal error: Unable to create stage \"%s\"\n", conf.name);
    }
}

void text_hide(text_line_t *line)
{
    if (line->stage)
        stage_free(line->stage);
    text_forget(line);
}

void text_forget(text_line_t *line)
{
    // Frees nothing, unlike text_hide; the cleared pointer makes a later text_hide skip
    // stage_free.
    line->stage = nullptr;
    line->n = 0;
}

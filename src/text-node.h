// text-node.h: a line of text on screen, one picture per character from the
// game's pixel font (art/font.art), in white with any characters marked in
// yellow.
//
// A line is a stage of its own holding one texture node per character,
// made when the line is shown and freed when it is hidden or shown again;
// drawing it allocates nothing.  Its matrices live in the caller's
// text_line_t, which must stay in place while the line shows.  Places are
// the window's coordinates, -1 to 1 both ways; a character is as wide as
// TEXT_ASPECT times its height there, which reads right on a 4:3 window and
// stays readable on a wider one.
#pragma once

#include <cstdint>

#include "art.h"
#include "stage.h"

// The characters the font draws, in its pictures' order.  Lower case letters
// are drawn as capitals; anything else as a space.
constexpr char TEXT_GLYPHS[] = " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,:-!?/()'<>^_";
static_assert(sizeof(TEXT_GLYPHS) - 1 == ART_FONT_GLYPHS);
constexpr int TEXT_LINE_MAX = 48;
constexpr float TEXT_ASPECT = 0.6f;

struct text_line_t {
    float model_x[TEXT_LINE_MAX][16];  // each character's place, read at every draw
    stage_t *stage;                    // the line's stage; null while not shown
    int n;                             // characters shown
    float x, y, height;                // where it was shown: its centre, and a character's height
};

// The glyph of `c` in TEXT_GLYPHS (lower case as upper case), or 0 (a space)
// for a character the font lacks.
int text_glyph(char c);
// Show `text` (at most TEXT_LINE_MAX characters) centred at (x, y), each
// character `height` tall, as the stage `name` on `layer` under `parent`;
// character i is yellow when bit i of `marked` is set.  A line already shown
// is freed first.
void text_show(text_line_t *line, stage_t *parent, int layer, const char *name, const char *text, float x, float y,
               float height, uint64_t marked = 0);
// Free the line's stage, if shown.  Call it before its parent is freed, or
// forget the line (text_forget) when the parent was freed with it.
void text_hide(text_line_t *line);
void text_forget(text_line_t *line);
// Where character `i` of a line shown as `line` is centred, across.
float text_char_x(const text_line_t *line, int i);
// A character's width for a given height.
inline float text_char_width(float height)
{
    return height * TEXT_ASPECT;
}

// art.h: the pictures compiled into the program.
//
// Each picture is a record of three unsigned 32-bit numbers (width, height and
// 4, the bytes per pixel) and the address of its pixel array: width * height
// * 4 pixel bytes (RGBA, straight alpha, top row first, rows packed) followed
// by one terminating zero byte.  The record and the array are separate objects
// of their own types, so every read goes through the type that was written.
// The build expands the readable sources under art/ into these records.
#pragma once

#include <cstdint>

struct art_t {
    uint32_t width;
    uint32_t height;
    uint32_t bpp;            // always 4
    const uint8_t *pixels;   // width * height * bpp bytes, then one zero byte
};

extern const art_t art_adult;      // 640 x 608
extern const art_t art_baby;       // 640 x 528
extern const art_t art_tv;         // 320 x 384
extern const art_t art_virus;      // 362 x 363
extern const art_t art_tolvane;    // 640 x 112, the splash logo
extern const art_t *const art_digits[10];  // 184 x 288 each
extern const art_t art_paused;      // 392 x 104, the pause panel
extern const art_t art_pause_shade;  // 8 x 8 black, stretched to dim the scene
extern const art_t art_best;        // 216 x 88, the mark of the best score's row
extern const art_t art_new;         // 184 x 88, the mark of a new best score, beside BEST
extern const art_t art_replay;      // 312 x 88, the mark of a record played back
// The font of lines of text (text-node.h), 28 x 36 each, in the order of
// TEXT_GLYPHS: white, and yellow for what is marked.
constexpr int ART_FONT_GLYPHS = 51;
extern const art_t *const art_font[ART_FONT_GLYPHS];
extern const art_t *const art_font_mark[ART_FONT_GLYPHS];

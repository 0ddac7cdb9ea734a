// share.h: a game's record as a link: the page's address, "#", the tag
// "v1." and the record in base64url.  Sent to a friend, the link plays
// that game back in any browser or in murv, and the score it shows is the
// one the game reaches, whatever the link claims.
//
// What the link carries is the record in a compact binary form, deflated
// (raw deflate, no header), then written in base64url without padding:
//   byte     the compact form's version, SHARE_FORMAT
//   string   the game that recorded it (a byte of length, then the name)
//   string   the random number generator it drew from
//   varint   numbers drawn before the level
//   varint   the number of items, then each item as one varint:
//              a run of `count` steps with walk w (SHARE_WALKS' index):
//              (count - 1) * 13 + w; an event: 10 + what - 1
//   varint   the final score
//   8 bytes  the final state hash, least significant byte first
// Varints are unsigned LEB128, in their shortest form.  The hashes every
// 30 steps are left out: the reader gets them back by playing the game
// once with nothing drawn, which it does anyway to see that the game plays
// out to its final hash and score (game_link_check).
//
// A link is untrusted input.  Every step of reading it is bounded before
// anything is sized from it: the fragment's length, what inflating may
// produce, the items and the steps.  Whatever is wrong gives one line
// saying what, never a crash: not a link of this game, of another format,
// too large, cut short, or damaged.
//
// The compact form and base64url are here, pure; deflating is the
// platform's: zlib on the desktop (share-zlib.cpp); in a browser the page
// does it (CompressionStream), and share_deflate and share_inflate refuse
// (web/share-web.cpp).  No global state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "replay.h"

constexpr uint8_t SHARE_FORMAT = 1;
// The fragment of a link, after its "#": "v", the format, ".", then base64url.
constexpr char SHARE_TAG[] = "v1.";
// What a link may be: its base64url's characters, the compact form it
// inflates to, and the steps of its game (two hours of play: the page plays
// a link's game once unseen before showing it, which must stay short).
constexpr size_t SHARE_TEXT_MAX = 128u << 10;
constexpr size_t SHARE_PACKED_MAX = 256u << 10;
constexpr uint32_t SHARE_STEPS_MAX = REPLAY_RATE * 60 * 60 * 2;
static_assert(SHARE_STEPS_MAX <= REPLAY_STEPS_MAX);
// The walks a run may have, by their index in the compact form (replay.h's
// codes: nothing asked, then n ne e se s sw w nw and "0" in code order).
constexpr uint8_t SHARE_WALKS[10] = {4, 9, 10, 11, 12, 13, 14, 15, 16, 17};
constexpr uint32_t SHARE_SYMBOLS = 13;  // 10 walks and 3 events

// What inflating gave.
enum share_inflate_t : uint8_t {
    SHARE_INFLATED = 0,
    SHARE_CUT_SHORT = 1,   // the deflated data ends before its last block
    SHARE_DAMAGED = 2,     // not deflated data, or data follows its end
    SHARE_TOO_LARGE = 3,   // it inflates to more than the room given
    SHARE_NO_MEMORY = 4,
    SHARE_NOT_HERE = 5,    // this platform leaves deflating to the page
};

// The compact form.
// An upper bound of share_pack's bytes for `r`.
size_t share_pack_size(const replay_t *r);
// Write `r`'s compact form into `out` (at least share_pack_size bytes); its
// length.  The hashes every 30 steps are not written.
size_t share_pack(const replay_t *r, uint8_t *out, size_t size);
// Read a compact form into `r` (freed first), with no hashes but the
// final one (game_link_check gives it the rest).  A generator not in
// `generators` (null-terminated, the caller's own first) is refused.  On
// failure false, `r` empty, and one line in `error` ("cut short: ...",
// "damaged: ...", "too large: ...").
bool share_unpack(replay_t *r, const uint8_t *bytes, size_t n, const char *const *generators, char *error,
                 size_t error_size);

// base64url without padding.
constexpr size_t share_base64_size(size_t n)
{
    return (n / 3) * 4 + (n % 3 ? n % 3 + 1 : 0);
}
// Write `n` bytes as base64url into `out` (share_base64_size(n) bytes, no
// terminating zero written); the characters written.
size_t share_base64_write(const uint8_t *bytes, size_t n, char *out);
// Read `n` characters of base64url into `out` (room for n * 3 / 4 bytes);
// false with one line in `error` when they are not base64url (a character
// of another alphabet, a length no encoding has).
bool share_base64_read(const char *text, size_t n, uint8_t *out, size_t *out_n, char *error, size_t error_size);

// Whether a command-line argument names a link rather than a file: it
// starts with "#", or with a URL's scheme ("https://...").  (A file whose
// name starts with "#" is "./#name".)
bool share_is(const char *arg);
// The base64url of a link (a whole URL, or its fragment from "#"): false
// with one line in `error` when it is no link of this game, of another
// format, or longer than SHARE_TEXT_MAX.
bool share_fragment(const char *link, size_t n, const char **base64, size_t *base64_n, char *error, size_t error_size);

// The whole link, with the platform's deflate (the desktop's).
// `page` followed by "#v1." and the record: malloc'd, zero-terminated, or
// null with one line in `error`.
char *share_make(const replay_t *r, const char *page, char *error, size_t error_size);
// Read a link into `r` as share_unpack does (no hashes yet: game_link_check).
bool share_read(replay_t *r, const char *link, size_t n, const char *const *generators, char *error,
               size_t error_size);

// The platform's raw deflate (zlib's on the desktop).
// Deflate `n` bytes into a buffer from malloc, `*out` (`*out_n` bytes);
// false when out of memory or where the platform does not deflate.
bool share_deflate(const uint8_t *bytes, size_t n, uint8_t **out, size_t *out_n);
// Inflate `n` bytes into `out`, never writing past `cap` bytes.
share_inflate_t share_inflate(const uint8_t *bytes, size_t n, uint8_t *out, size_t cap, size_t *out_n);

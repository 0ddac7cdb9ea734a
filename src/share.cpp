// share.cpp: a record as a link, and back.  See share.h.
//
// The reader takes the bytes of anybody's link: each count is checked
// against what is left of the input and against the link's bounds before
// anything is sized from it, so a link that claims a huge number of items
// or steps costs nothing to refuse.
#include "share.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check.h"

// The tag's digit and the format byte must change together. The comparison is of a single
// character, so it holds for formats 0 to 9 only, and share_fragment relies on that one digit too.
static_assert(sizeof(SHARE_TAG) == 4 && SHARE_TAG[1] == '0' + SHARE_FORMAT);
// Symbols 0 to 9 are walks and 10 to 12 are the events 1 to 3, so an event added after
// REPLAY_RESUME needs a larger SHARE_SYMBOLS. That would change the meaning of every item, and so
// the format.
static_assert(REPLAY_RESUME == 3 && SHARE_SYMBOLS == sizeof(SHARE_WALKS) + 3);

namespace {

// Declared apart from its definition because GCC takes no attribute after the parameter list of a
// definition. The attribute has the compiler check the arguments from the fourth on against the
// format in the third.
void _share_error(char *error, size_t size, const char *format, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

void _share_error(char *error, size_t size, const char *format, ...)
{
    // With a size of 0 there is no room even for the terminator, and `error` is left untouched.
    if (!size)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(error, size, format, args);
    va_end(args);
}

// Writes the low seven bits first, with the top bit set on each byte that has another after it:
// 300 becomes 0xac 0x02. A 64-bit value takes at most 10 bytes, and 0 takes one.
size_t _share_put_varint(uint8_t *out, uint64_t v)
{
    size_t n = 0;
    while (v >= 0x80) {
        out[n++] = (uint8_t)(v | 0x80);
        v >>= 7;
    }
    out[n++] = (uint8_t)v;
    return n;
}

// Takes at most 32 bytes, the length and 31 characters, which is what share_pack_size counts for
// each name. A longer name is cut at 31, and an empty one is written as a length of 0, which
// _share_name refuses.
size_t _share_put_name(uint8_t *out, const char *name)
{
    size_t n = strnlen(name, 31);
    out[0] = (uint8_t)n;
    memcpy(out + 1, name, n);
    return n + 1;
}

// The compact form being read: the bytes, where the reader is, and the
// line that says what was wrong.
struct share_reader_t {
    // `bytes` is borrowed. `at` never passes `n`, so `n - at` is the number of bytes left and
    // cannot wrap; a read must check it before moving `at`.
    const uint8_t *bytes;
    size_t n, at;
    char *error;
    size_t error_size;
};

// Returns false so that a reading function can report and fail in one statement. `what` completes
// the sentence in the message.
bool _share_cut(share_reader_t *rd, const char *what)
{
    _share_error(rd->error, rd->error_size, "cut short: the link ends in %s", what);
    return false;
}

bool _share_damaged(share_reader_t *rd, const char *what)
{
    _share_error(rd->error, rd->error_size, "damaged: %s", what);
    return false;
}

// A varint up to `max`, in its shortest form.
bool _share_varint(share_reader_t *rd, uint64_t max, const char *what, uint64_t *value)
{
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
        if (rd->at == rd->n)
            return _share_cut(rd, what);
        uint8_t b = rd->bytes[rd->at++];
        // The tenth byte has room for bit 63 alone. Anything above 1, a continuation bit included,
        // would overflow the value, so the loop ends here at the latest and the shift stays below
        // 64.
        if (shift == 63 && b > 1)
            return _share_damaged(rd, what);
        v |= (uint64_t)(b & 0x7f) << shift;
        if (!(b & 0x80)) {
            // 0x80 0x00 would be a second spelling of 0 and is refused; the single byte 0x00 is
            // the proper one, which is why the first byte is exempt.
            if (b == 0 && shift)  // a longer form than needed: no writer makes one
                return _share_damaged(rd, what);
            break;
        }
    }
    // `value` is written only after this check, so a caller's variable keeps its old content when
    // the read fails.
    if (v > max) {
        _share_error(rd->error, rd->error_size, "damaged: %s is %llu, above %llu", what, (unsigned long long)v,
                    (unsigned long long)max);
        return false;
    }
    *value = v;
    return true;
}

// A name as a record keeps it: 1 to 31 letters, digits and . - _ +.
bool _share_name(share_reader_t *rd, const char *what, char *name)
{
    if (rd->at == rd->n)
        return _share_cut(rd, what);
    size_t len = rd->bytes[rd->at++];
    if (len == 0 || len > 31) {
        _share_error(rd->error, rd->error_size, "damaged: %s takes %zu bytes (1 to 31)", what, len);
        return false;
    }
    // Compared with what is left rather than by adding to `at`, and done before the loop reads any
    // character.
    if (len > rd->n - rd->at)
        return _share_cut(rd, what);
    for (size_t i = 0; i < len; i++) {
        char c = (char)rd->bytes[rd->at + i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_' || c == '+')) {
            _share_error(rd->error, rd->error_size, "damaged: %s has a character no name has", what);
            return false;
        }
        // Characters are copied as they are checked, so a refused name leaves a partial one
        // without its terminator; share_unpack then frees the record.
        name[i] = c;
    }
    // A name of 31 characters puts the terminator at index 31, so `name` must have room for 32
    // bytes.
    name[len] = 0;
    rd->at += len;
    return true;
}

// Indexed by a six-bit value. _share_base64_value is its inverse and must change with it.
constexpr char BASE64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives 0 to 63, or -1 for any other character. "=" is among those, so a padded text is refused.
int _share_base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

}  // namespace

size_t share_pack_size(const replay_t *r)
{
    // The format, two names, the draws, the count of items, each item (a
    // count below 2^32 times 13 takes at most 6 bytes), the score, the hash.
    return 1 + 2 * 32 + 10 + 5 + (size_t)r->n_items * 6 + 5 + 8;
}

size_t share_pack(const replay_t *r, uint8_t *out, size_t size)
{
    // The room is checked once, here; the writes below do not test it again.
    ASSERT(size >= share_pack_size(r));
    size_t n = 0;
    out[n++] = SHARE_FORMAT;
    n += _share_put_name(out + n, r->version);
    n += _share_put_name(out + n, r->random);
    n += _share_put_varint(out + n, r->draws);
    n += _share_put_varint(out + n, r->n_items);
    for (uint32_t i = 0; i < r->n_items; i++) {
        const replay_item_t &item = r->items[i];
        uint64_t v;
        if (item.what == REPLAY_RUN) {
            // Finds the walk's index by a plain search. Stopping at the table's length means the
            // walk has no symbol, which the assertion below catches.
            uint32_t w = 0;
            while (w < sizeof(SHARE_WALKS) && SHARE_WALKS[w] != item.walk)
                w++;
            ASSERT(w < sizeof(SHARE_WALKS) && item.count >= 1);
            // Count and walk share one number: 5 steps of the walk at index 1 give 4 * 13 + 1 =
            // 53, and share_unpack gets back 53 % 13 = 1 and 53 / 13 + 1 = 5. The widening comes
            // before the multiplication, as a large count times 13 does not fit 32 bits.
            v = (uint64_t)(item.count - 1) * SHARE_SYMBOLS + w;
        } else {
            ASSERT(item.what <= REPLAY_RESUME);
            v = sizeof(SHARE_WALKS) + item.what - 1;
        }
        n += _share_put_varint(out + n, v);
    }
    n += _share_put_varint(out + n, r->score);
    // Shifting the bytes out makes the order the same on every machine, whatever its own byte
    // order.
    for (int i = 0; i < 8; i++)
        out[n++] = (uint8_t)(r->final_hash >> (8 * i));
    ASSERT(n <= size);
    return n;
}

// Reads the fields in the order share_pack wrote them. Once reading has begun, each failure goes
// through `out`, which frees what was filled in so far; the returns before that need no such step,
// as nothing has been stored yet.
bool share_unpack(replay_t *r, const uint8_t *bytes, size_t n, const char *const *generators, char *error,
                 size_t error_size)
{
    // `n_items`, `steps` and `final_hash` are built up below by adding to them, so they must start
    // at zero.
    replay_free(r);
    if (error_size)
        error[0] = 0;
    // The first generator is named in the refusal below, so the list needs at least one entry
    // before its null.
    ASSERT(generators && generators[0]);
    share_reader_t rd = {bytes, n, 0, error, error_size};
    uint64_t value;
    bool ok = false;
    if (n > SHARE_PACKED_MAX) {
        _share_error(error, error_size, "too large: the game's record takes more than %zu bytes", SHARE_PACKED_MAX);
        return false;
    }
    if (n == 0)
        return _share_cut(&rd, "its first byte");
    if (bytes[0] != SHARE_FORMAT) {
        _share_error(error, error_size, "damaged: version %u of the record's form; this game reads version %u",
                    (unsigned)bytes[0], (unsigned)SHARE_FORMAT);
        return false;
    }
    rd.at = 1;
    if (!_share_name(&rd, "the game's version", r->version) || !_share_name(&rd, "the generator's name", r->random))
        goto out;
    {
        // The inner block keeps `g` out of the function's scope: C++ does not let a goto jump
        // forward past an initialised variable into its scope. The block around the items does the
        // same for `gap_events`.
        const char *const *g = generators;
        while (*g && strcmp(*g, r->random))
            g++;
        if (!*g) {
            // Printing the name from the link is possible here because _share_name has already
            // held it to a short length and plain characters.
            _share_error(error, error_size, "recorded with the random numbers of %s; this game draws those of %s",
                        r->random, generators[0]);
            goto out;
        }
    }
    if (!_share_varint(&rd, REPLAY_DRAWS_MAX, "the numbers drawn", &r->draws))
        goto out;
    // Every item takes at least one byte: more than the bytes left is a
    // lie, refused before anything is allocated for it.
    if (!_share_varint(&rd, UINT32_MAX, "the number of items", &value))
        goto out;
    if (value > rd.n - rd.at) {
        _share_cut(&rd, "its items");
        goto out;
    }
    // With no items nothing is allocated: malloc(0) may return null, which would be taken for a
    // lack of memory.
    if (value) {
        r->items = static_cast<replay_item_t *>(malloc((size_t)value * sizeof(replay_item_t)));
        if (!r->items) {
            _share_error(error, error_size, "out of memory");
            goto out;
        }
        // The capacity is set at once, while `n_items` grows with each item read, so the record
        // counts only filled items at any point of failure.
        r->cap_items = (uint32_t)value;
    }
    {
        // Counts the events since the last run of steps; only a run sets it back to 0.
        uint32_t gap_events = 0;
        for (uint32_t i = 0; i < r->cap_items; i++) {
            uint64_t v;
            // The bound keeps the count within 32 bits. The bound itself decodes to walk 0 with
            // SHARE_STEPS_MAX + 1 steps, which the check of the steps below refuses.
            if (!_share_varint(&rd, (uint64_t)SHARE_STEPS_MAX * SHARE_SYMBOLS, "an item", &v))
                goto out;
            uint32_t symbol = (uint32_t)(v % SHARE_SYMBOLS);
            uint32_t count = (uint32_t)(v / SHARE_SYMBOLS) + 1;
            if (symbol >= sizeof(SHARE_WALKS)) {
                // An event has one spelling. 23 would be symbol 10 with a count of 2, and is
                // refused.
                if (count != 1) {
                    _share_damaged(&rd, "an event with a count of steps");
                    goto out;
                }
                if (++gap_events > REPLAY_GAP_EVENTS_MAX) {
                    _share_damaged(&rd, "more than 4 events between two steps");
                    goto out;
                }
                r->items[r->n_items++] = {0, (uint8_t)(symbol - sizeof(SHARE_WALKS) + 1), 0};
                continue;
            }
            // `steps` never exceeds SHARE_STEPS_MAX, so the subtraction cannot wrap, whereas
            // adding `count` first could overflow.
            if (count > SHARE_STEPS_MAX - r->steps) {
                _share_error(error, error_size, "too large: more than %u steps (two hours of play)",
                            (unsigned)SHARE_STEPS_MAX);
                goto out;
            }
            gap_events = 0;
            r->steps += count;
            r->items[r->n_items++] = {count, REPLAY_RUN, SHARE_WALKS[symbol]};
        }
    }
    if (!_share_varint(&rd, UINT32_MAX, "the score", &value))
        goto out;
    r->score = (uint32_t)value;
    if (rd.n - rd.at < 8) {
        _share_cut(&rd, "the final hash");
        goto out;
    }
    // Each byte is widened before the shift, since shifting a plain int by 32 or more is
    // undefined.
    for (int i = 0; i < 8; i++)
        r->final_hash |= (uint64_t)rd.bytes[rd.at++] << (8 * i);
    if (rd.at != rd.n) {
        _share_damaged(&rd, "bytes follow the end of the record");
        goto out;
    }
    ok = true;
out:
    if (!ok)
        replay_free(r);
    return ok;
}

// Three bytes become four characters of six bits each. A tail of one byte gives two characters and
// a tail of two gives three, with the unused low bits zero: the single byte 0xff is written "_w"
// (63, then 48).
size_t share_base64_write(const uint8_t *bytes, size_t n, char *out)
{
    size_t k = 0, i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t)bytes[i] << 16 | (uint32_t)bytes[i + 1] << 8 | bytes[i + 2];
        // `v` holds 24 bits, so the top six need no mask.
        out[k++] = BASE64URL[v >> 18];
        out[k++] = BASE64URL[v >> 12 & 63];
        out[k++] = BASE64URL[v >> 6 & 63];
        out[k++] = BASE64URL[v & 63];
    }
    if (n - i == 1) {
        uint32_t v = (uint32_t)bytes[i] << 16;
        out[k++] = BASE64URL[v >> 18];
        out[k++] = BASE64URL[v >> 12 & 63];
    } else if (n - i == 2) {
        uint32_t v = (uint32_t)bytes[i] << 16 | (uint32_t)bytes[i + 1] << 8;
        out[k++] = BASE64URL[v >> 18];
        out[k++] = BASE64URL[v >> 12 & 63];
        out[k++] = BASE64URL[v >> 6 & 63];
    }
    ASSERT(k == share_base64_size(n));
    return k;
}

bool share_base64_read(const char *text, size_t n, uint8_t *out, size_t *out_n, char *error, size_t error_size)
{
    // One character over a whole group makes no byte: no encoder leaves it.
    if (n % 4 == 1) {
        _share_error(error, error_size, "cut short: the link ends in the middle of a character");
        return false;
    }
    // `acc` collects six bits per character and `bits` says how many of them are not yet written.
    // For "_w" it holds 12 bits, 4080; the byte is 4080 >> 4 = 255 and four bits stay over.
    size_t k = 0;
    uint32_t acc = 0;
    unsigned bits = 0;
    for (size_t i = 0; i < n; i++) {
        int v = _share_base64_value(text[i]);
        if (v < 0) {
            // The position in the message counts from 1 and is relative to the base64url text, not
            // to the whole link.
            _share_error(error, error_size, "damaged: a character that base64url has not, at %zu", i + 1);
            return false;
        }
        // At most 10 bits are still wanted at this point. The mask discards old ones, and the cast
        // below drops those above the byte.
        acc = (acc << 6 | (uint32_t)v) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[k++] = (uint8_t)(acc >> bits);
        }
    }
    // Bits left over in the last character are let be: a link cut short
    // leaves them, and it is better told as cut short, which inflating
    // finds.
    *out_n = k;
    return true;
}

bool share_is(const char *arg)
{
    if (arg[0] == '#')
        return true;
    // A scheme: a letter, then letters, digits, + - or ., then "://".
    size_t i = 0;
    if (!((arg[0] >= 'a' && arg[0] <= 'z') || (arg[0] >= 'A' && arg[0] <= 'Z')))
        return false;
    while ((arg[i] >= 'a' && arg[i] <= 'z') || (arg[i] >= 'A' && arg[i] <= 'Z') || (arg[i] >= '0' && arg[i] <= '9') ||
           arg[i] == '+' || arg[i] == '-' || arg[i] == '.')
        i++;
    return !strncmp(arg + i, "://", 3);
}

// On success `base64` points into `link` itself: nothing is copied or terminated, so it is good
// only as long as `link` is and must be used with its length. `link` needs no terminator either.
bool share_fragment(const char *link, size_t n, const char **base64, size_t *base64_n, char *error, size_t error_size)
{
    const char *hash = static_cast<const char *>(memchr(link, '#', n));
    if (!hash) {
        _share_error(error, error_size, "not a link to a game of Velk: it has no \"#\" and game after it");
        return false;
    }
    const char *f = hash + 1;
    // The characters after the "#", which may be 0.
    size_t m = n - (size_t)(f - link);
    // "v", a number, ".": the tag of some format of ours.
    size_t d = 1;
    // `d` ends on the index of the expected ".", after at most nine digits. In "v1.abc" it is 2,
    // so the base64url starts at index 3 and has 6 - 2 - 1 = 3 characters.
    while (d < m && d < 10 && f[d] >= '0' && f[d] <= '9')
        d++;
    // The order matters: the length is tested before `f[0]` is read, and `d == m` before `f[d]`. A
    // number starting with 0 is refused, so each format has one tag.
    if (m < 3 || f[0] != 'v' || d == 1 || d == m || f[d] != '.' || (f[1] == '0')) {
        // Its start as the line shows it: anybody's bytes, so what is not
        // printable shows as "?".
        char start[13];
        size_t k = 0;
        // Twelve characters and the terminator fill `start`. A quote is replaced as well, because
        // the message puts the text between quotes.
        for (; k < m && k < 12; k++)
            start[k] = f[k] >= 0x20 && f[k] < 0x7f && f[k] != '"' ? f[k] : '?';
        start[k] = 0;
        _share_error(error, error_size, "not a link to a game of Velk (its part after \"#\" starts \"%s\")", start);
        return false;
    }
    // More than one digit, or another digit than ours, is a well-formed tag of a different format,
    // and gets its own message.
    if (d != 2 || f[1] != SHARE_TAG[1]) {
        _share_error(error, error_size, "a game link of format %.*s; this game reads format %u", (int)(d - 1), f + 1,
                    (unsigned)SHARE_FORMAT);
        return false;
    }
    *base64 = f + d + 1;
    *base64_n = m - d - 1;
    if (*base64_n > SHARE_TEXT_MAX) {
        _share_error(error, error_size, "too large: the link's game takes more than %zu characters", SHARE_TEXT_MAX);
        return false;
    }
    return true;
}

// Packs, deflates, then writes the text into one block. Each failure leaves `text` null, and both
// work buffers are freed on the shared way out; the text is the caller's to free.
char *share_make(const replay_t *r, const char *page, char *error, size_t error_size)
{
    size_t size = share_pack_size(r);
    uint8_t *packed = static_cast<uint8_t *>(malloc(size));
    uint8_t *deflated = nullptr;
    size_t deflated_n = 0;
    char *text = nullptr;
    if (!packed) {
        _share_error(error, error_size, "out of memory");
        return nullptr;
    }
    size_t n = share_pack(r, packed, size);
    if (!share_deflate(packed, n, &deflated, &deflated_n)) {
        _share_error(error, error_size, "unable to deflate the record");
    } else if (share_base64_size(deflated_n) > SHARE_TEXT_MAX || n > SHARE_PACKED_MAX) {
        _share_error(error, error_size, "too large: the game would take %zu characters, more than a link may hold",
                    share_base64_size(deflated_n));
    } else {
        size_t page_n = strlen(page);
        // The page, "#", the tag, the base64url and the terminator, which share_base64_write does
        // not add.
        size_t total = page_n + 1 + strlen(SHARE_TAG) + share_base64_size(deflated_n) + 1;
        text = static_cast<char *>(malloc(total));
        if (!text) {
            _share_error(error, error_size, "out of memory");
        } else {
            memcpy(text, page, page_n);
            size_t k = page_n;
            text[k++] = '#';
            memcpy(text + k, SHARE_TAG, strlen(SHARE_TAG));
            k += strlen(SHARE_TAG);
            k += share_base64_write(deflated, deflated_n, text + k);
            text[k] = 0;
        }
    }
    free(deflated);
    free(packed);
    return text;
}

// Undoes share_make from the outside in: the fragment, base64url, inflating, then share_unpack.
// The first step that fails writes the message, and `r` stays empty.
bool share_read(replay_t *r, const char *link, size_t n, const char *const *generators, char *error,
               size_t error_size)
{
    replay_free(r);
    const char *b64;
    size_t b64_n;
    if (!share_fragment(link, n, &b64, &b64_n, error, error_size))
        return false;
    // Each whole group of four gives three bytes and the rest at most two: 7 characters get room
    // for 6 bytes and need 5. The added 3 also keeps the size above 0 for an empty text.
    uint8_t *deflated = static_cast<uint8_t *>(malloc(b64_n / 4 * 3 + 3));
    uint8_t *packed = static_cast<uint8_t *>(malloc(SHARE_PACKED_MAX));
    size_t deflated_n = 0, packed_n = 0;
    bool ok = false;
    if (!deflated || !packed) {
        _share_error(error, error_size, "out of memory");
    } else if (share_base64_read(b64, b64_n, deflated, &deflated_n, error, error_size)) {
        // The size of `packed` is the limit on what a small link may inflate to. Only a complete
        // stream goes on to share_unpack, which may still refuse what it holds.
        switch (share_inflate(deflated, deflated_n, packed, SHARE_PACKED_MAX, &packed_n)) {
        case SHARE_INFLATED:
            ok = share_unpack(r, packed, packed_n, generators, error, error_size);
            break;
        case SHARE_CUT_SHORT:
            _share_error(error, error_size, "cut short: the link stops before the end of its game");
            break;
        case SHARE_DAMAGED:
            _share_error(error, error_size, "damaged: the link's game does not inflate");
            break;
        case SHARE_TOO_LARGE:
            _share_error(error, error_size, "too large: the link's game inflates to more than %zu bytes",
                        SHARE_PACKED_MAX);
            break;
        case SHARE_NO_MEMORY:
            _share_error(error, error_size, "out of memory");
            break;
        case SHARE_NOT_HERE:
            _share_error(error, error_size, "links are read by the page here");
            break;
        }
    }
    free(packed);
    free(deflated);
    return ok;
}

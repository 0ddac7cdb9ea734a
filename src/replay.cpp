// replay.cpp: the record of a level and its file.  See replay.h.
//
// The reader is strict and line by line, one state machine from the first
// line to "end": a line that is not exactly what its place in the file allows
// ends the read with that line's number, so a damaged file is reported where
// the damage is.  Every count it accepts is bounded before anything is sized
// from it, and so is the work a record asks for (the draws, the events
// between steps).  Lines may end in LF or CR LF.
#include "replay.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "check.h"
#include "fd-read.h"

namespace {

// The walk's names by code (x + 1) + 3 (y + 1) + 9 asked; y counts up.
// Codes that no walk gives (a direction without "asked") have no name.
constexpr const char *_replay_walk_names[18] = {
    nullptr, nullptr, nullptr, nullptr, ".", nullptr, nullptr, nullptr, nullptr,
    "sw", "s", "se", "w", "0", "e", "nw", "n", "ne",
};

void _replay_error(char *error, size_t size, unsigned line, const char *format, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

void _replay_error(char *error, size_t size, unsigned line, const char *format, ...)
{
    if (!size)
        return;
    int n = line ? snprintf(error, size, "line %u: ", line) : 0;
    if (n < 0 || (size_t)n >= size)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(error + n, size - (size_t)n, format, args);
    va_end(args);
}

// The text replay_write is writing, and the room replay_text_size gave it.
struct replay_text_t {
    char *text;
    size_t size;
    size_t n;  // bytes written
};

void _replay_put(replay_text_t *out, const char *format, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

void _replay_put(replay_text_t *out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int k = vsnprintf(out->text + out->n, out->size - out->n, format, args);
    va_end(args);
    ASSERT(k >= 0 && (size_t)k < out->size - out->n);
    out->n += (size_t)k;
}

// Grow `*array` of `*cap` elements of `size` bytes to hold `need`, doubling.
bool _replay_grow(void **array, uint32_t *cap, uint32_t need, size_t size)
{
    if (need <= *cap)
        return true;
    uint64_t cap2 = *cap ? *cap : 16;
    while (cap2 < need)
        cap2 *= 2;
    if (cap2 > UINT32_MAX / 2)
        return false;
    void *grown = realloc(*array, (size_t)cap2 * size);
    if (!grown)
        return false;
    *array = grown;
    *cap = (uint32_t)cap2;
    return true;
}

// A token of letters, digits and . - _ + (a version, a generator's name).
bool _replay_is_name(const char *s, size_t n, size_t max)
{
    if (n == 0 || n >= max)
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_' || c == '+'))
            return false;
    }
    return true;
}

// A decimal number without leading zeros, at most `max`.
bool _replay_number(const char *s, size_t n, uint64_t max, uint64_t *value)
{
    if (n == 0 || n > 20 || (n > 1 && s[0] == '0'))
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        uint64_t d = (uint64_t)(s[i] - '0');
        if (v > (max - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *value = v;
    return true;
}

bool _replay_hex(const char *s, size_t n, uint64_t *value)
{
    if (n != 16)
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = (unsigned)(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = (unsigned)(c - 'a' + 10);
        else
            return false;
        v = v << 4 | d;
    }
    *value = v;
    return true;
}

// The line after `prefix` when the line starts with it, else null.
const char *_replay_after(const char *line, size_t n, const char *prefix, size_t *rest)
{
    size_t p = strlen(prefix);
    if (n < p || memcmp(line, prefix, p))
        return nullptr;
    *rest = n - p;
    return line + p;
}

// "<number> <token>": a number up to `max` without leading zeros, one space,
// and the rest of the line (`token`, `token_n` bytes, maybe empty).
bool _replay_number_token(const char *s, size_t n, uint64_t max, uint64_t *value, const char **token,
                          size_t *token_n)
{
    const char *space = static_cast<const char *>(memchr(s, ' ', n));
    if (!space || !_replay_number(s, (size_t)(space - s), max, value))
        return false;
    *token = space + 1;
    *token_n = n - (size_t)(space - s) - 1;
    return true;
}

bool _replay_is(const char *line, size_t n, const char *word)
{
    return strlen(word) == n && !memcmp(line, word, n);
}

// Where the reader is: which lines may come next.
enum replay_part_t { PART_FORMAT, PART_HEADER, PART_INPUTS, PART_HASHES, PART_FINAL, PART_END, PART_DONE };

// What a part's reader made of a line: taken; not its line, passed on to
// the next part; or wrong, with the error written.
enum replay_line_t { LINE_TAKEN, LINE_PASSED, LINE_WRONG };

struct replay_reader_t {
    replay_t *r;
    const char *const *generators;  // the caller's, one of which the record's must be
    unsigned line;
    int header;           // header lines read so far
    uint32_t gap_events;  // events since the last run
    replay_part_t part;
    char *error;
    size_t error_size;
};

bool _replay_fail(replay_reader_t *rd, const char *what)
{
    _replay_error(rd->error, rd->error_size, rd->line, "%s", what);
    return false;
}

// The first line names the format: another version is refused as such,
// anything else is not a record at all.
bool _replay_format_line(replay_reader_t *rd, const char *s, size_t n)
{
    size_t m;
    const char *v = _replay_after(s, n, "velk replay ", &m);
    uint64_t format;
    if (!v || !_replay_number(v, m, UINT32_MAX, &format) || format == 0)
        return _replay_fail(rd, "not a replay: the first line must be \"velk replay 1\"");
    if (format != REPLAY_FORMAT) {
        _replay_error(rd->error, rd->error_size, rd->line, "version %llu of the replay format; this game reads version %u",
                      (unsigned long long)format, (unsigned)REPLAY_FORMAT);
        return false;
    }
    rd->part = PART_HEADER;
    return true;
}

// The five header lines after the first, in order.
bool _replay_header_line(replay_reader_t *rd, const char *s, size_t n)
{
    replay_t *r = rd->r;
    size_t m;
    const char *v;
    uint64_t value;
    switch (rd->header++) {
    case 0:
        if (!(v = _replay_after(s, n, "version ", &m)) || !_replay_is_name(v, m, sizeof(r->version)))
            return _replay_fail(rd, "expected \"version\" and the game's version");
        memcpy(r->version, v, m);
        return true;
    case 1:
        if (!(v = _replay_after(s, n, "random ", &m)) || !_replay_is_name(v, m, sizeof(r->random)))
            return _replay_fail(rd, "expected \"random\" and the name of a random number generator");
        memcpy(r->random, v, m);
        for (const char *const *g = rd->generators; *g; g++)
            if (!strcmp(r->random, *g))
                return true;
        _replay_error(rd->error, rd->error_size, rd->line,
                      "recorded with the random numbers of %s; this game draws those of %s", r->random,
                      rd->generators[0]);
        return false;
    case 2:
        if (!(v = _replay_after(s, n, "draws ", &m)) || !_replay_number(v, m, REPLAY_DRAWS_MAX, &value)) {
            _replay_error(rd->error, rd->error_size, rd->line, "expected \"draws\" and a number up to %llu",
                          (unsigned long long)REPLAY_DRAWS_MAX);
            return false;
        }
        r->draws = value;
        return true;
    case 3:
        if (!(v = _replay_after(s, n, "rate ", &m)) || !_replay_number(v, m, UINT32_MAX, &value))
            return _replay_fail(rd, "expected \"rate\" and the steps a second");
        if (value != REPLAY_RATE) {
            _replay_error(rd->error, rd->error_size, rd->line, "recorded at %llu steps a second; this game steps %u",
                          (unsigned long long)value, (unsigned)REPLAY_RATE);
            return false;
        }
        return true;
    default:
        if (!_replay_is(s, n, "inputs"))
            return _replay_fail(rd, "expected \"inputs\"");
        rd->part = PART_INPUTS;
        return true;
    }
}

bool _replay_add_item(replay_reader_t *rd, replay_item_t item)
{
    replay_t *r = rd->r;
    if (!_replay_grow(reinterpret_cast<void **>(&r->items), &r->cap_items, r->n_items + 1, sizeof(replay_item_t)))
        return _replay_fail(rd, "out of memory");
    r->items[r->n_items++] = item;
    return true;
}

bool _replay_input_line(replay_reader_t *rd, const char *s, size_t n)
{
    replay_t *r = rd->r;
    size_t m;
    const char *v;
    uint64_t value;
    static constexpr struct {
        const char *word;
        uint8_t what;
    } events[] = {{"tv-gone", REPLAY_TV_GONE}, {"pause", REPLAY_PAUSE}, {"resume", REPLAY_RESUME}};
    for (const auto &e : events)
        if (_replay_is(s, n, e.word)) {
            if (++rd->gap_events > REPLAY_GAP_EVENTS_MAX) {
                _replay_error(rd->error, rd->error_size, rd->line, "more than %u events between two steps",
                              (unsigned)REPLAY_GAP_EVENTS_MAX);
                return false;
            }
            return _replay_add_item(rd, {0, e.what, 0});
        }
    if ((v = _replay_after(s, n, "score ", &m))) {
        if (!_replay_number(v, m, UINT32_MAX, &value))
            return _replay_fail(rd, "expected \"score\" and a number below 2^32");
        r->score = (uint32_t)value;
        rd->part = PART_HASHES;
        return true;
    }
    // A run: "<count> <walk>".
    if (!memchr(s, ' ', n))
        return _replay_fail(rd, "expected a run of steps (\"12 ne\"), an event or \"score\"");
    const char *walk;
    size_t w;
    if (!_replay_number_token(s, n, REPLAY_STEPS_MAX, &value, &walk, &w) || value == 0)
        return _replay_fail(rd, "a run's steps must be a number from 1 to 2592000");
    if (value > REPLAY_STEPS_MAX - r->steps)
        return _replay_fail(rd, "more steps than a day of play");
    for (uint8_t code = 0; code < 18; code++) {
        const char *name = _replay_walk_names[code];
        if (name && _replay_is(walk, w, name)) {
            r->steps += (uint32_t)value;
            rd->gap_events = 0;
            return _replay_add_item(rd, {(uint32_t)value, REPLAY_RUN, code});
        }
    }
    return _replay_fail(rd, "a run's walk must be one of . 0 n ne e se s sw w nw");
}

// A hash line while the record's steps owe one; passed on to the final line
// once every hash is there.
replay_line_t _replay_hash_line(replay_reader_t *rd, const char *s, size_t n)
{
    replay_t *r = rd->r;
    if (r->n_hashes == r->steps / REPLAY_HASH_EVERY)
        return LINE_PASSED;
    size_t m;
    const char *v = _replay_after(s, n, "hash ", &m);
    const char *hex;
    size_t hex_n;
    uint64_t step, hash;
    uint64_t expect = (uint64_t)(r->n_hashes + 1) * REPLAY_HASH_EVERY;
    if (!v || !_replay_number_token(v, m, UINT32_MAX, &step, &hex, &hex_n) || step != expect ||
        !_replay_hex(hex, hex_n, &hash)) {
        _replay_error(rd->error, rd->error_size, rd->line, "expected \"hash %llu\" and 16 hex digits",
                      (unsigned long long)expect);
        return LINE_WRONG;
    }
    if (!_replay_grow(reinterpret_cast<void **>(&r->hashes), &r->cap_hashes, r->n_hashes + 1, sizeof(uint64_t))) {
        _replay_fail(rd, "out of memory");
        return LINE_WRONG;
    }
    r->hashes[r->n_hashes++] = hash;
    return LINE_TAKEN;
}

bool _replay_line(replay_reader_t *rd, const char *s, size_t n)
{
    size_t m;
    const char *v;
    switch (rd->part) {
    case PART_FORMAT:
        return _replay_format_line(rd, s, n);
    case PART_HEADER:
        return _replay_header_line(rd, s, n);
    case PART_INPUTS:
        return _replay_input_line(rd, s, n);
    case PART_HASHES:
        switch (_replay_hash_line(rd, s, n)) {
        case LINE_TAKEN:
            return true;
        case LINE_WRONG:
            return false;
        case LINE_PASSED:
            rd->part = PART_FINAL;
            break;
        }
        [[fallthrough]];
    case PART_FINAL:
        if (!(v = _replay_after(s, n, "final ", &m)) || !_replay_hex(v, m, &rd->r->final_hash))
            return _replay_fail(rd, "expected \"final\" and 16 hex digits");
        rd->part = PART_END;
        return true;
    case PART_END:
        if (!_replay_is(s, n, "end"))
            return _replay_fail(rd, "expected \"end\"");
        rd->part = PART_DONE;
        return true;
    case PART_DONE:
        return _replay_fail(rd, "nothing may follow \"end\"");
    }
    return false;
}

}  // namespace

void replay_walk_of(uint8_t code, int *x, int *y, int *asked)
{
    *x = code % 3 - 1;
    *y = code / 3 % 3 - 1;
    *asked = code / 9 ? 1 : 0;
}

uint64_t replay_hash(uint64_t hash, const void *bytes, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < n; i++) {
        hash ^= p[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

bool replay_init(replay_t *r, uint32_t items, uint32_t hashes)
{
    *r = {};
    r->items = static_cast<replay_item_t *>(malloc((size_t)items * sizeof(replay_item_t)));
    r->hashes = static_cast<uint64_t *>(malloc((size_t)hashes * sizeof(uint64_t)));
    if (!r->items || !r->hashes) {
        replay_free(r);
        return false;
    }
    r->cap_items = items;
    r->cap_hashes = hashes;
    return true;
}

void replay_free(replay_t *r)
{
    free(r->items);
    free(r->hashes);
    *r = {};
}

void replay_clear(replay_t *r, const char *version, const char *generator, uint64_t draws)
{
    snprintf(r->version, sizeof(r->version), "%s", version);
    snprintf(r->random, sizeof(r->random), "%s", generator);
    r->draws = draws;
    r->steps = 0;
    r->score = 0;
    r->final_hash = 0;
    r->n_items = 0;
    r->n_hashes = 0;
    r->open_run = 0;
    r->gap_events = 0;
    r->lost = draws > REPLAY_DRAWS_MAX;
}

bool replay_reserve(replay_t *r, uint32_t steps)
{
    // Each step may open a run and be followed by an event.
    uint64_t items = (uint64_t)r->n_items + 2ull * steps;
    uint64_t hashes = (uint64_t)r->n_hashes + steps / REPLAY_HASH_EVERY + 1;
    if (items > UINT32_MAX / 2 || hashes > UINT32_MAX / 2 ||
        !_replay_grow(reinterpret_cast<void **>(&r->items), &r->cap_items, (uint32_t)items, sizeof(replay_item_t)) ||
        !_replay_grow(reinterpret_cast<void **>(&r->hashes), &r->cap_hashes, (uint32_t)hashes, sizeof(uint64_t))) {
        r->lost = 1;
        return false;
    }
    return true;
}

void replay_add_run(replay_t *r, uint8_t walk)
{
    ASSERT(walk < 18 && _replay_walk_names[walk]);
    if (r->steps >= REPLAY_STEPS_MAX) {
        r->lost = 1;
        return;
    }
    // Below the limit a step like the open run's never comes here:
    // replay_add_step extended the run.
    ASSERT(walk + 1 != r->open_run);
    r->steps++;
    r->gap_events = 0;
    if (r->n_items == r->cap_items) {
        r->lost = 1;
        r->open_run = 0;
        return;
    }
    r->items[r->n_items++] = {1, REPLAY_RUN, walk};
    r->open_run = (uint8_t)(walk + 1);
}

void replay_add_event(replay_t *r, uint8_t what)
{
    ASSERT(what != REPLAY_RUN);
    r->open_run = 0;  // the next step opens a run after the event
    // The television goes at most once between two steps; a pause or a
    // resume past the reader's bound is left out, as they change nothing.
    if (r->gap_events >= REPLAY_GAP_EVENTS_MAX - (what == REPLAY_TV_GONE ? 0 : 1))
        return;
    r->gap_events++;
    if (r->n_items == r->cap_items) {
        r->lost = 1;
        return;
    }
    r->items[r->n_items++] = {0, what, 0};
}

void replay_add_hash(replay_t *r, uint64_t hash)
{
    if (r->n_hashes == r->cap_hashes) {
        r->lost = 1;
        return;
    }
    r->hashes[r->n_hashes++] = hash;
}

size_t replay_text_size(const replay_t *r)
{
    // The header's lines (names under 32 bytes, numbers under 21 digits),
    // a run's line at most 7 digits, a space, two letters and a newline,
    // an event's at most 8 bytes, a hash's 5 + 10 + 1 + 16 + 1.
    return 256 + (size_t)r->n_items * 12 + (size_t)r->n_hashes * 33 + 64;
}

size_t replay_write(const replay_t *r, char *text, size_t size)
{
    ASSERT(size >= replay_text_size(r));
    replay_text_t out = {text, size, 0};
    _replay_put(&out, "velk replay %u\nversion %s\nrandom %s\ndraws %llu\nrate %u\ninputs\n", (unsigned)REPLAY_FORMAT,
                r->version, r->random, (unsigned long long)r->draws, (unsigned)REPLAY_RATE);
    for (uint32_t i = 0; i < r->n_items; i++) {
        const replay_item_t &item = r->items[i];
        switch (item.what) {
        case REPLAY_RUN:
            ASSERT(item.walk < 18 && _replay_walk_names[item.walk]);
            _replay_put(&out, "%u %s\n", (unsigned)item.count, _replay_walk_names[item.walk]);
            break;
        case REPLAY_TV_GONE:
            _replay_put(&out, "tv-gone\n");
            break;
        case REPLAY_PAUSE:
            _replay_put(&out, "pause\n");
            break;
        case REPLAY_RESUME:
            _replay_put(&out, "resume\n");
            break;
        default:
            ASSERT(0);
        }
    }
    _replay_put(&out, "score %u\n", (unsigned)r->score);
    for (uint32_t i = 0; i < r->n_hashes; i++)
        _replay_put(&out, "hash %u %016llx\n", (unsigned)((i + 1) * REPLAY_HASH_EVERY),
                    (unsigned long long)r->hashes[i]);
    _replay_put(&out, "final %016llx\nend\n", (unsigned long long)r->final_hash);
    return out.n;
}

bool replay_read(replay_t *r, const char *text, size_t n, const char *const *generators, char *error,
                 size_t error_size)
{
    replay_free(r);
    if (error_size)
        error[0] = 0;
    ASSERT(generators && generators[0]);
    replay_reader_t rd = {r, generators, 0, 0, 0, PART_FORMAT, error, error_size};
    size_t at = 0;
    bool ok = true;
    // An empty file is a first line that is not the format's.
    if (n == 0) {
        rd.line = 1;
        ok = _replay_fail(&rd, "not a replay: the first line must be \"velk replay 1\"");
    }
    while (ok && at < n) {
        rd.line++;
        const char *eol = static_cast<const char *>(memchr(text + at, '\n', n - at));
        if (!eol) {
            ok = _replay_fail(&rd, rd.part == PART_FORMAT ? "not a replay: the first line must be \"velk replay 1\""
                                                          : "the last line has no newline: the file is cut short");
            break;
        }
        size_t len = (size_t)(eol - (text + at));
        // A line may end in CR LF, as a file that went through another
        // system's editor or mail does.
        size_t used = len && text[at + len - 1] == '\r' ? len - 1 : len;
        // (The first line is judged whole: anything but the format's is not a record.)
        if (rd.part != PART_FORMAT && (memchr(text + at, '\0', used) || memchr(text + at, '\r', used)))
            ok = _replay_fail(&rd, "a stray control character");
        else
            ok = _replay_line(&rd, text + at, used);
        at += len + 1;
    }
    if (ok && rd.part != PART_DONE) {
        rd.line = 0;
        ok = _replay_fail(&rd, "the file ends before \"end\": it is cut short");
    }
    if (!ok)
        replay_free(r);
    return ok;
}

bool replay_read_file(replay_t *r, const char *path, const char *const *generators, char *error, size_t error_size)
{
    replay_free(r);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        _replay_error(error, error_size, 0, "open: %s", strerror(errno));
        return false;
    }
    // Read in growing pieces, the limit checked after every read: a file
    // one byte past it is refused without being read further.
    size_t cap = 1 << 16, n = 0;
    char *text = static_cast<char *>(malloc(cap));
    int err = 0;
    bool too_large = false;
    while (text) {
        ssize_t got = fd_read(fd, text + n, cap - n);
        if (got < 0) {
            err = errno;
            break;
        }
        n += (size_t)got;
        if (n > REPLAY_FILE_MAX) {
            too_large = true;
            break;
        }
        if (n < cap)
            break;  // the end of the file
        size_t cap2 = cap * 2 > REPLAY_FILE_MAX + 1 ? REPLAY_FILE_MAX + 1 : cap * 2;
        char *grown = static_cast<char *>(realloc(text, cap2));
        if (!grown) {
            free(text);
            text = nullptr;
            break;
        }
        text = grown;
        cap = cap2;
    }
    close(fd);
    bool ok = false;
    if (!text)
        _replay_error(error, error_size, 0, "out of memory");
    else if (too_large)
        _replay_error(error, error_size, 0, "larger than %zu bytes: not a replay", REPLAY_FILE_MAX);
    else if (err)
        _replay_error(error, error_size, 0, "read: %s", strerror(err));
    else
        ok = replay_read(r, text, n, generators, error, error_size);
    free(text);
    return ok;
}

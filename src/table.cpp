// The table's order and who enters it; keeping it is table-keep.cpp's.
#include "table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "replay.h"

// Holds a short array of entries sorted by score, each owning a malloc'd record, and turns it into
// text and back. table_insert asks table_rank for the place, shifts the lower entries down and
// takes over the record's pointer. table_write fills a buffer sized by table_text_size, while
// table_read walks a text with a cursor_t and builds the entries one by one, undoing them all if
// the text proves damaged. table_read and table_copy begin by freeing their target, so that table
// must already be zeroed or valid.
static_assert(sizeof(TABLE_CHARSET) - 1 == 37, "A-Z, 0-9 and space");
// table_read copies sizeof(t->last) bytes from this constant, so it must be exactly three letters
// and a zero.
static_assert(sizeof(TABLE_INITIALS_FIRST) - 1 == TABLE_INITIALS);

bool table_initials_valid(const char *s)
{
    // The zero test has to come first: strchr also finds the charset's own terminator, so a short
    // string would pass and be read past its end.
    for (size_t i = 0; i < TABLE_INITIALS; i++)
        if (!s[i] || !strchr(TABLE_CHARSET, s[i]))
            return false;
    return s[TABLE_INITIALS] == '\0';
}

int table_rank(const table_t *t, uint32_t score)
{
    ASSERT(t->n >= 0 && t->n <= TABLE_SIZE);
    if (score == 0)
        return -1;
    // Below every equal score: the older game keeps its place.
    int place = 0;
    // With scores 500, 300, 300, 100, a new 300 passes three entries and gets place 3. If ten
    // entries all score at least as much, place reaches 10 and the result is -1.
    while (place < t->n && t->entries[place].score >= score)
        place++;
    return place < TABLE_SIZE ? place : -1;
}

int table_insert(table_t *t, table_entry_t *e)
{
    ASSERT(table_initials_valid(e->initials));
    int place = table_rank(t, e->score);
    // Set before the place is looked at, so a game that does not enter still changes the initials
    // offered next.
    memcpy(t->last, e->initials, sizeof(t->last));
    if (place < 0) {
        free(e->game);
        e->game = nullptr;
        return -1;
    }
    // Dropping the last entry makes room for the shift. In a full table with place 3, n becomes 9
    // and the memmove takes entries 3 to 8 into 4 to 9; with place 9 it moves nothing.
    if (t->n == TABLE_SIZE) {
        free(t->entries[TABLE_SIZE - 1].game);
        t->n--;
    }
    memmove(&t->entries[place + 1], &t->entries[place], sizeof(t->entries[0]) * (size_t)(t->n - place));
    t->entries[place] = *e;
    t->n++;
    // The struct copy above duplicated the pointer; clearing this one leaves the table as the
    // record's single owner.
    e->game = nullptr;
    return place;
}

void table_free(table_t *t)
{
    for (int i = 0; i < t->n; i++)
        free(t->entries[i].game);
    // Clears the freed pointers too, so a second call frees nothing. The last used initials are
    // left alone.
    memset(t->entries, 0, sizeof(t->entries));
    t->n = 0;
}

// --- The file's text ----------------------------------------------------------

namespace {

// The version number is left out so that table_read can parse it separately; these words must stay
// the same as the start of TABLE_FILE_HEADER.
constexpr char FORMAT_WORDS[] = "velk top ten ";
constexpr char LAST_WORD[] = "last ";
constexpr char ENTRY_WORD[] = "entry ";
constexpr char END_LINE[] = "end\n";
// "2026-12-18T08:35:17Z"
constexpr size_t DATE_LEN = 20;
// The longest entry line: the word, initials, score, date, length, spaces
// and the newline.
constexpr size_t ENTRY_LINE_MAX = sizeof(ENTRY_WORD) + TABLE_INITIALS + 1 + 10 + 1 + DATE_LEN + 1 + 20 + 1;
// The dates a file may hold: years 1970 to 9999, four digits each.
constexpr int64_t DATE_MAX = 253402300799;  // 9999-12-31T23:59:59Z

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil): the system's timegm is not everywhere, and this needs
// no time zone.
int64_t _table_days(int64_t y, int64_t m, int64_t d)
{
    // Years are counted from March, which puts the leap day at the very end; January and February
    // therefore belong to the year before.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // Days since 1 March: 0 for 1 March itself, 306 for 1 January.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days. For 1970-01-01, era is 4, yoe 369 and doe 135080, so
    // 584388 + 135080 - 719468 gives 0.
    return era * 146097 + doe - 719468;
}

// The date's text (DATE_LEN characters and a zero) for `seconds`, clamped
// into what a file holds.
void _table_date_text(int64_t seconds, char *out)
{
    // Clamping keeps the year at four digits and within the range _table_date accepts, so a
    // written date can be read back.
    if (seconds < 0)
        seconds = 0;
    if (seconds > DATE_MAX)
        seconds = DATE_MAX;
    int64_t days = seconds / 86400, rest = seconds % 86400;
    // civil_from_days, the inverse of the above.
    int64_t z = days + 719468;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. On an era's last day, doe 146096, this is
    // 145999 / 365 = 399; without the last term it would be 146000 / 365 = 400, a year too many.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0, so 10 and 11 are January and February, which the lines
    // below move into the next calendar year.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = yoe + era * 400 + (m <= 2);
    // Clamped, it is always DATE_LEN characters; the compiler cannot see that.
    char text[64];
    snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ", (int)y, (int)m, (int)d, (int)(rest / 3600),
             (int)(rest / 60 % 60), (int)(rest % 60));
    ASSERT(strlen(text) == DATE_LEN);
    memcpy(out, text, DATE_LEN + 1);
}

// A reader over the text: where it is, and which line that is.
struct cursor_t {
    const char *text;
    size_t n, at;
    int line;  // the line `at` is on, from 1
};

bool _table_take(cursor_t *c, const char *word)
{
    size_t len = strlen(word);
    // at never exceeds n, so the subtraction cannot wrap. The cursor moves only on a match, which
    // lets a caller try another word at the same spot.
    if (c->n - c->at < len || memcmp(c->text + c->at, word, len))
        return false;
    c->at += len;
    return true;
}

// A decimal number without leading zeros, at most `max`.
bool _table_number(cursor_t *c, uint64_t max, uint64_t *value)
{
    size_t i = c->at;
    if (i == c->n || c->text[i] < '0' || c->text[i] > '9')
        return false;
    // A lone 0 is accepted, but 07 is refused.
    if (c->text[i] == '0' && i + 1 < c->n && c->text[i + 1] >= '0' && c->text[i + 1] <= '9')
        return false;
    uint64_t v = 0;
    for (; i < c->n && c->text[i] >= '0' && c->text[i] <= '9'; i++) {
        // Since v is checked against max after each digit, it is at most max before each
        // multiplication; with the limits used here, UINT32_MAX at the largest, 64 bits cannot
        // overflow.
        v = v * 10 + (uint64_t)(c->text[i] - '0');
        if (v > max)
            return false;
    }
    c->at = i;
    *value = v;
    return true;
}

bool _table_initials(cursor_t *c, char *out)
{
    if (c->n - c->at < TABLE_INITIALS)
        return false;
    // `out` is overwritten even when the check then fails; only the cursor stays put.
    memcpy(out, c->text + c->at, TABLE_INITIALS);
    out[TABLE_INITIALS] = '\0';
    if (!table_initials_valid(out))
        return false;
    c->at += TABLE_INITIALS;
    return true;
}

bool _table_date(cursor_t *c, int64_t *seconds)
{
    if (c->n - c->at < DATE_LEN)
        return false;
    const char *s = c->text + c->at;
    // Digits where the pattern has '9', the pattern's own character elsewhere.
    constexpr char PATTERN[] = "9999-99-99T99:99:99Z";
    static_assert(sizeof(PATTERN) - 1 == DATE_LEN);
    for (size_t i = 0; i < DATE_LEN; i++)
        if (PATTERN[i] == '9' ? s[i] < '0' || s[i] > '9' : s[i] != PATTERN[i])
            return false;
    auto num = [s](int from, int len) {
        int v = 0;
        for (int i = from; i < from + len; i++)
            v = v * 10 + (s[i] - '0');
        return v;
    };
    int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
    static constexpr int MONTH_DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month's range is tested before it indexes MONTH_DAYS. 29 February passes here for every
    // year and is settled by the leap test: 2000 has one, 2100 does not.
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > MONTH_DAYS[mo - 1] || h > 23 || mi > 59 || se > 59)
        return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap)
        return false;
    *seconds = _table_days(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
    c->at += DATE_LEN;
    return true;
}

// The end of a line: a newline, counted.
bool _table_newline(cursor_t *c)
{
    if (c->at == c->n || c->text[c->at] != '\n')
        return false;
    c->at++;
    c->line++;
    return true;
}

// A record may contain newlines; counting them keeps later line numbers true to the whole text.
void _table_lines(cursor_t *c, const char *from, size_t n)
{
    for (size_t i = 0; i < n; i++)
        c->line += from[i] == '\n';
}

}  // namespace

size_t table_text_size(const table_t *t)
{
    // Each sizeof also counts a terminating zero, so the sum is a little more than the text needs.
    size_t size = sizeof(TABLE_FILE_HEADER) + sizeof(LAST_WORD) + TABLE_INITIALS + 1 + sizeof(END_LINE);
    for (int i = 0; i < t->n; i++)
        size += ENTRY_LINE_MAX + t->entries[i].game_n;
    return size;
}

size_t table_write(const table_t *t, char *text, size_t size)
{
    ASSERT(size >= table_text_size(t));
    ASSERT(table_initials_valid(t->last));
    size_t at = (size_t)snprintf(text, size, "%s%s%s\n", TABLE_FILE_HEADER, LAST_WORD, t->last);
    for (int i = 0; i < t->n; i++) {
        const table_entry_t *e = &t->entries[i];
        char date[DATE_LEN + 1];
        _table_date_text(e->date, date);
        // An entry without a record is written with length 0, whatever its game_n says.
        size_t game_n = e->game ? e->game_n : 0;
        at += (size_t)snprintf(text + at, size - at, "%s%s %u %s %zu\n", ENTRY_WORD, e->initials, (unsigned)e->score,
                               date, game_n);
        if (game_n)
            memcpy(text + at, e->game, game_n);
        at += game_n;
    }
    // The memcpy of a record leaves no terminating zero, so this last write also ends the text.
    at += (size_t)snprintf(text + at, size - at, "%s", END_LINE);
    ASSERT(at < size);
    return at;
}

table_read_t table_read(table_t *t, const char *text, size_t n, const char *const *generators, uint32_t *version,
                        int *dropped, char *error, size_t error_size)
{
    table_free(t);
    memcpy(t->last, TABLE_INITIALS_FIRST, sizeof(t->last));
    *dropped = 0;
    if (error_size)
        error[0] = '\0';
    cursor_t c = {text, n, 0, 1};
    // Null while all is well; the first reason set stops the parsing and leads to the damaged
    // result.
    const char *why = nullptr;
    uint64_t number = 0;
    // The first line decides the version, whatever length the text has.
    if (!_table_take(&c, FORMAT_WORDS) || !_table_number(&c, UINT32_MAX, &number) || number == 0 ||
        !_table_newline(&c)) {
        why = "no first line naming the format";
    } else if (number != 1) {
        *version = (uint32_t)number;
        return TABLE_READ_OTHER_VERSION;
    } else if (n > TABLE_FILE_MAX) {
        why = "longer than a table may be";
    } else if (!_table_take(&c, LAST_WORD) || !_table_initials(&c, t->last) || !_table_newline(&c)) {
        why = "no line of the last initials";
    }
    // The end line is tried before the count is checked, so a table of exactly ten entries is
    // accepted and only an eleventh is refused.
    while (!why && !_table_take(&c, END_LINE)) {
        table_entry_t e = {};
        uint64_t score = 0, length = 0;
        // What is wrong with an entry is told at its line.
        int entry_line = c.line;
        if (t->n == TABLE_SIZE)
            why = "more than ten entries";
        else if (!_table_take(&c, ENTRY_WORD) || !_table_initials(&c, e.initials) || !_table_take(&c, " ") ||
                 !_table_number(&c, UINT32_MAX, &score) || !_table_take(&c, " ") || !_table_date(&c, &e.date) ||
                 !_table_take(&c, " ") || !_table_number(&c, TABLE_FILE_MAX, &length) || !_table_newline(&c))
            why = "not an entry nor the end";
        else if (score == 0)
            why = "an entry of no score";
        else if (t->n > 0 && score > t->entries[t->n - 1].score)
            why = "an entry above the one before it";
        else if (length > c.n - c.at)
            why = "a record cut short";
        if (why) {
            c.line = entry_line;
            break;
        }
        e.score = (uint32_t)score;
        const char *game = c.text + c.at;
        // The cursor passes the record by its stated length before its content is examined, so a
        // bad record does not disturb the entries after it.
        c.at += (size_t)length;
        _table_lines(&c, game, (size_t)length);
        if (length > 0) {
            replay_t rec = {};
            char rec_error[160];
            bool ok = replay_read(&rec, game, (size_t)length, generators, rec_error, sizeof(rec_error));
            if (ok && rec.score != e.score)
                snprintf(rec_error, sizeof(rec_error), "a game of %u", (unsigned)rec.score);
            // The comparison is saved because rec is freed before the result is used.
            bool good = ok && rec.score == e.score;
            replay_free(&rec);
            if (good) {
                e.game = static_cast<char *>(malloc((size_t)length));
                if (e.game) {
                    memcpy(e.game, game, (size_t)length);
                    e.game_n = (size_t)length;
                }
            } else {
                if (*dropped == 0 && error_size)
                    snprintf(error, error_size, "the record of the entry on line %d (%s %u): %s", entry_line,
                             e.initials, (unsigned)e.score, rec_error);
                ++*dropped;
            }
        }
        // From here the table owns e.game, so the table_free on the damaged path releases it.
        t->entries[t->n++] = e;
    }
    if (!why) {
        // _table_take moves over the end line's newline without counting it.
        c.line++;  // past the end line
        if (c.at != c.n)
            why = "more after the end";
    }
    if (why) {
        if (error_size)
            snprintf(error, error_size, "line %d: %s", c.line, why);
        table_free(t);
        memcpy(t->last, TABLE_INITIALS_FIRST, sizeof(t->last));
        *dropped = 0;
        return TABLE_READ_DAMAGED;
    }
    return TABLE_READ_OK;
}

bool table_copy(table_t *to, const table_t *from)
{
    // `to` and `from` must be different tables, since this would empty the source before it is
    // copied.
    table_free(to);
    *to = *from;
    // After the struct copy both tables point at the same records; each pass replaces one shared
    // pointer with a copy of its own.
    for (int i = 0; i < to->n; i++) {
        table_entry_t *e = &to->entries[i];
        if (!e->game)
            continue;
        e->game = static_cast<char *>(malloc(e->game_n));
        if (!e->game) {
            // The copies so far are freed; the rest are the other table's.
            for (int j = i; j < to->n; j++)
                to->entries[j].game = nullptr;
            table_free(to);
            return false;
        }
        memcpy(e->game, from->entries[i].game, e->game_n);
    }
    return true;
}

// table.h: the ten best games, each with the player's initials, its score,
// the date it ended and its record, kept between runs beside the best score.
//
// The table itself is a plain record with no storage of its own: its order,
// who enters it, and its file's text.  table_keep_t keeps it in the data
// folder (or the page's storage in a browser) as best.h keeps the best
// score, and saves off the frame loop.
//
// Order: by score, highest first; an equal score goes below the ones already
// there, so the older of two equal games ranks higher.  A score of 0 never
// enters, nor one that would rank below the tenth.
#pragma once

#include <cstddef>
#include <cstdint>

#include "best.h"

constexpr int TABLE_SIZE = 10;
constexpr size_t TABLE_INITIALS = 3;
// The characters initials are made of, in the order Up cycles through them.
constexpr char TABLE_CHARSET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
// The initials offered when none were ever used.
constexpr char TABLE_INITIALS_FIRST[] = "AAA";

struct table_entry_t {
    char initials[TABLE_INITIALS + 1];  // three of TABLE_CHARSET, then a zero
    uint32_t score;
    int64_t date;   // when the game ended, seconds since 1970-01-01 UTC
    char *game;     // the game's record as its file holds it (replay.h), malloc'd; or null
    size_t game_n;  // its length
};

struct table_t {
    table_entry_t entries[TABLE_SIZE];  // entries[0] is the best
    int n;                              // entries in use, 0..TABLE_SIZE
    char last[TABLE_INITIALS + 1];      // the initials used last, offered to the next entry
};

// Whether `s` is three characters of TABLE_CHARSET.
bool table_initials_valid(const char *s);
// The place (0 for the best) a game of `score` would take now, or -1 when it
// does not enter.
int table_rank(const table_t *t, uint32_t score);
// Put `*e` in its place, its game becoming the table's (the entry pushed off
// the end, if any, is freed); `e->game` is then null.  Its initials become
// the last used.  Returns its place, or -1 when it does not enter (its game
// is freed then too).
int table_insert(table_t *t, table_entry_t *e);
// Free every entry's game; the table is empty again.
void table_free(table_t *t);

// The table's file, kept beside the best score: its name, and the room its
// text may take at most (ten days-long records would not fit; a table past
// this is damaged).
constexpr char TABLE_FILE_NAME[] = "top-ten";
constexpr size_t TABLE_FILE_MAX = 16u << 20;

// The file's text, version 1:
//   velk top ten 1                              the format and its version
//   last ABC                                    the initials used last
//   entry ABC 12600 2026-12-18T08:35:17Z 5123   per entry, best first: initials,
//   <5123 bytes: the game's record>               score, date (UTC), the record's
//   ...                                           length in bytes (0: none), then
//   end                                           the record as replay.h writes it
// Initials are always three characters (spaces included), numbers decimal
// without leading zeros.  Scores never rise from one entry to the next.
constexpr char TABLE_FILE_HEADER[] = "velk top ten 1\n";

// What table_read found in a file's text.
enum table_read_t {
    TABLE_READ_OK,             // a table (some entries' records possibly dropped)
    TABLE_READ_DAMAGED,        // anything that is not a table of this version
    TABLE_READ_OTHER_VERSION,  // a first line naming another version of the format
};

// An upper bound of the text's length, its terminating zero included.
size_t table_text_size(const table_t *t);
// Write the text into `text` (at least table_text_size bytes); its length.
size_t table_write(const table_t *t, char *text, size_t size);
// Read `n` bytes of any kind into `*t` (freed first; empty unless OK, with
// TABLE_INITIALS_FIRST as the last initials).  A text longer than
// TABLE_FILE_MAX is damaged.  Each entry's record is read with replay_read
// against `generators`: one that does not read, or plays out to another
// score, is dropped and its entry kept without a record (a score is not
// lost to a damaged record), counted in `*dropped`.  What was wrong (the
// first dropped record, or why the text is damaged) goes to `error` as one
// line ("line 4: ..."); another version's number to `*version`.
table_read_t table_read(table_t *t, const char *text, size_t n, const char *const *generators, uint32_t *version,
                        int *dropped, char *error, size_t error_size);
// A copy of `*from` into `*to` (freed first), each record copied; false when
// out of memory (`*to` then empty).
bool table_copy(table_t *to, const table_t *from);

// The table kept between runs.  Main thread, but for the save, which runs on
// a worker (worker.h) as the best score's does.
struct table_keep_t;

// After best_init and best_load: read the table beside `best`'s file.  On the
// first start (no table yet) the best score, with its record when that
// plays out to it, becomes the table's first entry.  A damaged table counts
// as empty, with one warning, and is set aside before the next save; one that
// cannot be read or is of a later format is never replaced (one warning, and
// the table counts only for this session).  Never null.
table_keep_t *table_keep_new(best_t *best);
void table_keep_free(table_keep_t *keep);
// The table as this game knows it.  While a save is under way it is the
// table before the save; the save's answer brings in what it wrote, entries
// another game saved meanwhile included.
const table_t *table_keep_table(const table_keep_t *keep);
// Save `*e` (its game becomes the save's; `e->game` is then null) into the
// table as the file holds it now, under the best score's lock, off the frame
// loop.  A save still under way is waited for first.
void table_keep_offer_begin(table_keep_t *keep, table_entry_t *e);
// Once a frame: true, once, when the save begun last has answered, with the
// entry's place in the table it saved (-1 if it no longer entered) in
// `*rank`.  Never waits.
bool table_keep_offer_answer(table_keep_t *keep, int *rank);
// Wait for a save under way (a quit must not lose an entry).
void table_keep_offer_finish(table_keep_t *keep);

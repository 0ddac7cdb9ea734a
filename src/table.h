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

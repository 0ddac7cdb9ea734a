// replay.h: the record of one level of play, and its file.
//
// A level is fixed by how many random numbers were drawn before it (the
// game never seeds its generator, and draws from nothing else), and from
// then on by what each fixed step was given: the walk, and the outcomes that
// the wall clock decided between steps (the television going).  A record
// keeps exactly that, run-length encoded, with a hash of the game's state
// every REPLAY_HASH_EVERY steps, the hash at the end and the final score, so
// that a playback shows the same game and says where it went apart if the
// rules changed.
//
// The file is text, one item a line, each line ending in a newline:
//   velk replay 1            the format and its version (only 1 is read)
//   version 1.1.0            the game that recorded it (for the reader's eyes)
//   random glibc             the generator it drew from (one the reader's
//                            caller names; another is refused)
//   draws 36                 numbers drawn before the level
//   rate 30                  steps a second (only 30 is read)
//   inputs                   then, in the order they happened:
//   12 .                       12 steps without a direction asked
//   5 ne                       5 steps walking n ne e se s sw w or nw;
//                              "0": directions asked that cancel out
//   tv-gone                    the television went, after the steps so far
//   pause, resume              the player paused and resumed (no effect)
//   score 840                the final score
//   hash 30 0123456789abcdef the state hash after step 30, then 60, 90, ...:
//                            every multiple of 30 up to the last step
//   final 0123456789abcdef   the state hash at the end
//   end
// Numbers are decimal without leading zeros, hashes 16 lower-case hex digits.
//
// Recording allocates only in replay_reserve, which the game calls between
// frames; the steps themselves write into room reserved beforehand.  The
// reader takes any bytes: whatever it cannot use gives one line naming the
// line number and what was wrong, never a crash.  Lines may end in CR LF.
// No global state, and nothing of the platform or the framework: the caller
// names the generator its numbers come from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "check.h"

constexpr uint32_t REPLAY_FORMAT = 1;
constexpr uint32_t REPLAY_RATE = 30;                      // steps a second, the game's
constexpr uint32_t REPLAY_HASH_EVERY = 30;                // a state hash once a second
constexpr uint32_t REPLAY_STEPS_MAX = 30u * 60 * 60 * 24;  // a day of play
constexpr size_t REPLAY_FILE_MAX = 64u << 20;              // far above a day's record
// The draws before a level, bounded by what a day of play in one run can
// reach, so that a record never asks for more than a second or two of
// drawing before its first step.  A level draws REPLAY_DRAWS_LEVEL numbers
// as it is built (two for each virus and baby) and at most
// REPLAY_DRAWS_STEP_MAX in a step (one for the television's chance and two
// for its place; four for each virus, two to move it and two for the baby
// that replaces one it infects; two for a delivered baby's new place).
// Watching a record draws nothing that counts (the count is put back after
// it), and no step runs while the score shows, which it does for a second
// between levels: a second of play is at most
// REPLAY_RATE * REPLAY_DRAWS_STEP_MAX + REPLAY_DRAWS_LEVEL numbers.
constexpr uint64_t REPLAY_DRAWS_LEVEL = 36;
constexpr uint64_t REPLAY_DRAWS_STEP_MAX = 37;
constexpr uint64_t REPLAY_DRAWS_MAX = 86400 * (REPLAY_RATE * REPLAY_DRAWS_STEP_MAX + REPLAY_DRAWS_LEVEL);
static_assert(REPLAY_DRAWS_MAX == 99014400);
// Events between two steps: the television goes at most once, and pauses
// and resumes, which change nothing, are kept up to this bound.
constexpr uint32_t REPLAY_GAP_EVENTS_MAX = 4;
// Room a new record starts with: a ten-minute game (18 000 steps) even if the
// walk changed at every step, and its 600 hashes.
constexpr uint32_t REPLAY_ITEMS_START = 18000;
constexpr uint32_t REPLAY_HASHES_START = 600;

// What an item is: a run of steps with one walk, or an event between steps.
enum : uint8_t {
    REPLAY_RUN = 0,
    REPLAY_TV_GONE = 1,  // the television went, and the adult is free
    REPLAY_PAUSE = 2,
    REPLAY_RESUME = 3,
};

struct replay_item_t {
    uint32_t count;  // REPLAY_RUN: steps, at least 1; 0 for an event
    uint8_t what;    // REPLAY_*
    uint8_t walk;    // REPLAY_RUN: replay_walk_code
};

struct replay_t {
    char version[32];         // the game that recorded it
    char random[32];          // the generator rand() was
    uint64_t draws;           // numbers drawn before the level
    uint32_t steps;           // steps in the runs
    uint32_t score;           // the final score
    uint64_t final_hash;      // the state at the end
    replay_item_t *items;     // in order; owned
    uint32_t n_items, cap_items;
    uint64_t *hashes;         // hashes[i]: the state after step (i + 1) * REPLAY_HASH_EVERY; owned
    uint32_t n_hashes, cap_hashes;
    uint8_t open_run;         // recording: 1 + the walk of the run that ends items, which a
                              // step with that walk extends; 0 (zero-filled, after an event)
                              // when the next step opens a run
    uint8_t gap_events;       // recording: events since the last step
    unsigned lost : 1;        // a step or event found no room: not a whole game
};

// A walk (each of x and y -1, 0 or 1; asked 0 or 1) as one number, and back.
inline uint8_t replay_walk_code(int x, int y, int asked)
{
    ASSERT(x >= -1 && x <= 1 && y >= -1 && y <= 1);
    return (uint8_t)((x + 1) + 3 * (y + 1) + 9 * (asked ? 1 : 0));
}
void replay_walk_of(uint8_t code, int *x, int *y, int *asked);

// FNV-1a, 64 bits: the state hash is built from this over exact bits.
// replay_hash_word takes a 32-bit word as one unit (xor, then multiply):
// the same for a given number on every machine, whatever its byte order,
// and a quarter of the multiplications of going byte by byte.
constexpr uint64_t REPLAY_HASH_START = 0xcbf29ce484222325ull;
uint64_t replay_hash(uint64_t hash, const void *bytes, size_t n);
inline uint64_t replay_hash_word(uint64_t hash, uint32_t word)
{
    return (hash ^ word) * 0x100000001b3ull;
}

// Lifecycle.  A zero-filled replay_t is empty and may be freed.
// Room for `items` items and `hashes` hashes; false when out of memory.
bool replay_init(replay_t *r, uint32_t items, uint32_t hashes);
void replay_free(replay_t *r);  // the arrays; the record is empty again
// Start a new level's record: nothing recorded, `draws` numbers drawn before
// it from `generator` (its name, "glibc"), by the game of `version`.  Keeps
// the room it has.  Past REPLAY_DRAWS_MAX the record is lost from the start.
void replay_clear(replay_t *r, const char *version, const char *generator, uint64_t draws);

// Recording.
// Room for `steps` more steps with an event after each and their hashes,
// doubling what is short; false when out of memory (the record is then lost).
bool replay_reserve(replay_t *r, uint32_t steps);
// One step with this walk (replay_walk_code); one event; one hash.  Never
// allocate: without room, or past REPLAY_STEPS_MAX, the record is marked lost.
void replay_add_run(replay_t *r, uint8_t walk);  // a step that opens a run: replay_add_step's slow half
inline void replay_add_step(replay_t *r, uint8_t walk)
{
    // Every step of a game comes here, and most walk as the one before: that
    // case is two counts and one well-predicted branch, inline.
    if (walk + 1 == r->open_run && r->steps < REPLAY_STEPS_MAX) {
        r->steps++;
        r->items[r->n_items - 1].count++;
        return;
    }
    replay_add_run(r, walk);
}
// An event after the steps so far; a pause or resume past
// REPLAY_GAP_EVENTS_MAX since the last step is left out.
void replay_add_event(replay_t *r, uint8_t what);
void replay_add_hash(replay_t *r, uint64_t hash);
// The step just added is one whose state hash the record keeps (a multiple
// of REPLAY_HASH_EVERY with its hash not yet added).
inline bool replay_hash_due(const replay_t *r)
{
    return r->steps == (r->n_hashes + 1) * REPLAY_HASH_EVERY;
}

// The file.
// An upper bound of the text's length, its terminating zero included.
size_t replay_text_size(const replay_t *r);
// Write the text into `text` (at least replay_text_size bytes); its length.
size_t replay_write(const replay_t *r, char *text, size_t size);
// Read `n` bytes of text into `r` (freed first); a record of a generator
// not in `generators` (the names the caller can draw again, null-terminated,
// its own first: "glibc", ...) is refused.  On failure false, `r` empty, and
// one line without its newline in `error` ("line 7: ...").
bool replay_read(replay_t *r, const char *text, size_t n, const char *const *generators, char *error,
                 size_t error_size);
// Read a file as replay_read does; a file that cannot be read, or larger than
// REPLAY_FILE_MAX, is an error too ("open: No such file or directory").
bool replay_read_file(replay_t *r, const char *path, const char *const *generators, char *error, size_t error_size);
// The same, for a caller that draws from one generator alone.
inline bool replay_read(replay_t *r, const char *text, size_t n, const char *generator, char *error,
                        size_t error_size)
{
    const char *const one[] = {generator, nullptr};
    return replay_read(r, text, n, one, error, error_size);
}
inline bool replay_read_file(replay_t *r, const char *path, const char *generator, char *error, size_t error_size)
{
    const char *const one[] = {generator, nullptr};
    return replay_read_file(r, path, one, error, error_size);
}

// best.h: the best score, kept between runs.
//
// The file lives in the user's data folder as SDL names it for the program
// "velk" (SDL_GetPrefPath with an empty organisation: $XDG_DATA_HOME/velk/,
// by default ~/.local/share/velk/, on Linux; Application Support/velk/ on
// macOS) and is called "best-score".  It is plain text, two lines:
//   velk best score 1
//   <score in decimal>
// the first naming the format and its version.  A missing file is a best of
// 0; a file that cannot be read or does not hold exactly this counts as 0
// with one "Warning: " line.  It is replaced only by a higher score, and
// atomically: the new text goes to "best-score.tmp" in the same folder, is
// flushed and synced to the disk, and only then renamed over the old file,
// so a crash or a full disk leaves the old file whole.  A failed write gives
// one "Warning: " line and the game goes on.
//
// The paths are built once, at best_init, at whatever length the data folder
// has; nothing here allocates afterwards.  Main thread.
#pragma once

#include <cstdint>

struct best_t {
    uint32_t score;  // the best score known, 0 if none
    char *file;      // "<data folder>best-score", or null without a data folder
    char *tmp;       // "<data folder>best-score.tmp", or null
};

constexpr char BEST_FILE_NAME[] = "best-score";
constexpr char BEST_FILE_HEADER[] = "velk best score 1\n";

// Find the data folder (SDL creates it if needed) and read the best score.
// Without a data folder: one warning, a best of 0, and nothing is saved.
void best_init(best_t *best);
// Read the best score from `best->file` into `best->score` (0 when missing,
// and with one warning when unreadable or damaged).
void best_load(best_t *best);
// The game ended with `score`: if it is above the best, it becomes the best
// and is saved.  Returns 1 if the best changed.
int best_offer(best_t *best, uint32_t score);

// The two halves of a save, apart so tests can stop between them as a crash
// would: write and sync the temporary file (0 on success, -1 after a
// warning), then rename it over the best-score file (the same).
int best_write_tmp(const best_t *best, uint32_t score);
int best_commit(const best_t *best);

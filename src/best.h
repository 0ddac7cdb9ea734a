// best.h: the best score, kept between runs.
//
// The file lives in the user's data folder as SDL names it for the program
// "velk" (SDL_GetPrefPath with an empty organisation: $XDG_DATA_HOME/velk/,
// by default ~/.local/share/velk/, on Linux; Application Support/velk/ on
// macOS) and is called "best-score".  It is plain text, two lines:
//   velk best score 1
//   <score in decimal>
// the first naming the format and its version.
//
// A player's best is never lost to the game itself:
// - A missing file is a best of 0.
// - A file that exists but cannot be read, or one whose first line names
//   another version of the format (a later release's), is never replaced nor
//   removed: one "Warning: " line says the best will not be saved this
//   session, and the session's best counts only while it runs.
// - A damaged file (any other text: a first line naming no version, or
//   version 1's without exactly one score after it) counts as 0 with one
//   warning; before a new best is written over its name it is moved aside,
//   with one more warning, to "best-score.damaged", in place of an older
//   copy there: the latest damaged file is the one a player would look into.
// - A new best replaces the file atomically: its text goes to a temporary
//   file of its own in the same folder ("best-score.tmp.XXXXXX", from
//   mkstemp), is written, synced and closed, then renamed over the old file,
//   and the folder is synced; a crash or a full disk leaves the old file
//   whole.
// - A file that is a symbolic link (to a synced folder, say) stays one: the
//   new file is written beside the link's target and renamed over it, so the
//   link and the file it points to stay as the player made them.
// - Games running at once take turns through a lock on "best-score.lock"
//   beside it (flock; never removed, as removing a lock file races).  Under
//   the lock a writer reads the file again and replaces it only with a higher
//   score, so a lower score never replaces a higher one.  The lock file is
//   opened read-only (made when missing), so one the player cannot write
//   still serves; a lock another game keeps longer than BEST_LOCK_WAIT_MS
//   (one stopped mid-save, in a debugger or by Ctrl+Z) skips the save with
//   one warning, rather than freezing this game at its game over.
// - The game that set the best may be kept with it, as its record (replay.h),
//   in "best-game.replay" beside the file a save replaces (in the data
//   folder, or beside a symbolic link's target): under the same lock, just
//   before the score, written the same way (a temporary file of its own,
//   "best-game.replay.tmp.XXXXXX", written, synced, closed, renamed over the
//   old record, the folder synced).  A best saved without its record (none
//   given, or one that could not be saved, with one warning) removes the old
//   record, before the score's rename: a record never stands for a game
//   it is not.
// - A record is offered for watching only when the score it names is the
//   best score.  A crash between the record's rename and the score's leaves
//   a new record beside the old score, which is then not offered; so does
//   anything else that parts them (a file copied in by hand, a failed
//   removal).
// - A game over never waits for the save: best_offer_begin runs it on a
//   thread of its own (worker.h), where it may wait for the lock and the
//   disk, and the frame loop takes its answer when it comes.
// Every failed step gives one "Warning: " line naming the step, the path and
// that step's own error, and the game goes on.
//
// The paths are built once, at best_init, at whatever length the data folder
// has; nothing here allocates afterwards (files are read and written through
// plain descriptors: a stdio stream would allocate its buffer).  Main thread,
// but for the save best_offer_begin hands to its worker: while it runs, the
// main thread touches nothing of best_t but through the functions that say
// they may be called then.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keep-file.h"
#include "worker.h"

struct best_t {
    uint32_t score;  // the best score known, 0 if none
    int saving;      // 1 while the file may be written; 0 without a data folder, or
                     // after the file was found unreadable or in another format
    char *file;      // "<data folder>best-score", or null without a data folder
    // The three names below follow the file that a save replaces: the
    // best-score file itself, or the target of a symbolic link standing at
    // its name.  Each has room for any path (PATH_MAX and its suffix).
    char *tmp;       // "<file or target>.tmp.XXXXXX": the last temporary file's name
    char *lock;      // "<data folder>best-score.lock"
    char *damaged;   // "<file or target>.damaged"
    char *folder;    // the folder of the file or target, ending in "/", to sync after a rename
    char *target;    // the path the last save replaced (the file, or a link's target)
    char *game;      // "<folder>best-game.replay": the best game's record, beside the file or target
    char *game_tmp;  // "<folder>best-game.replay.tmp.XXXXXX": its last temporary file's name
    // The save off the frame loop: what it was given, and what came of it.
    worker_t worker;
    int asked;             // a save was begun and its answer not yet taken
    uint32_t asked_score;  // the score offered
    char *asked_game;      // the record's text (malloc'd; freed with the answer), or null
    size_t asked_n;
    int became;            // best_offer_game's result, once the worker is done
};

constexpr char BEST_FILE_NAME[] = "best-score";
constexpr char BEST_FILE_HEADER[] = "velk best score 1\n";
constexpr char BEST_GAME_NAME[] = "best-game.replay";
// How long a save waits for another game's lock before it gives up.
constexpr uint32_t BEST_LOCK_WAIT_MS = KEEP_FILE_LOCK_WAIT_MS;

// Find the data folder (SDL creates it if needed) and read the best score.
// Without a data folder: one warning, a best of 0, and nothing is saved.
void best_init(best_t *best);
// Free the paths best_init made (the game keeps them until it exits).
void best_free(best_t *best);
// Read the best score from `best->file` into `best->score`: 0 when missing,
// and with one warning when damaged; unreadable or in another format, 0 with
// one warning and `saving` cleared.
void best_load(best_t *best);
// The game ended with `score`.  Returns 1 exactly when it became the best:
// above the best this session knew and above the file's (read again under
// the lock), in which case it is saved if it may be.  Afterwards
// `best->score` is the best known, including a higher one another game
// wrote meanwhile.
int best_offer(best_t *best, uint32_t score);
// The same, and when `score` is saved as the best, the `n` bytes of `game`
// (the game's record, as its file holds it) are saved as the best game.
int best_offer_game(best_t *best, uint32_t score, const char *game, size_t n);

// The same off the frame loop: best_offer_game(score, game, n) on a worker
// thread, or at once where none can start.  `game` (null, or `n` bytes from
// malloc) is the save's and freed with its answer.  A save still under way
// from an earlier game over is waited for first (and its answer dropped).
// Until best_offer_answer has given the answer, nothing of `best` may be
// read but through best_offer_answer, best_offer_finish and best_game_ready.
void best_offer_begin(best_t *best, uint32_t score, char *game, size_t n);
// Once a frame: true, once, when the save begun last has answered, with what
// best_offer_game returned in `*became`; false while it runs, or when none
// was begun.  Never waits.
bool best_offer_answer(best_t *best, int *became);
// Wait for a save under way to finish (a quit must not lose a best); its
// answer is still best_offer_answer's to give.
void best_offer_finish(best_t *best);
// The best game may be watched: no save is under way, and the record beside
// the best score names the best score.  False
// otherwise, with why in `error` (when not null): "open: " or "read: " and
// the system's reason for a record that cannot be read, or what keeps the
// record from being the best game.  The record's path is then `best->game`.
bool best_game_ready(best_t *best, char *error, size_t error_size);

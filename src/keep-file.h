// keep-file.h: the steps that keep a player's file safe, shared by the best
// score (best.cpp) and the top-ten table (table-keep.cpp).
//
// A kept file is replaced whole, never written in place: its new text goes
// to a temporary file of its own beside the file it replaces ("<target>.tmp."
// and six letters, from mkstemp), is written, synced and closed, then renamed
// over the old file, and the folder is synced (or, in a browser, the page
// asked to copy it to its storage); a crash or a full disk leaves the old
// file whole.  A symbolic link at the file's name stays one: the target is
// the file it points to.  Games running at once take turns through a flock
// on a lock file beside the best score, waited for KEEP_FILE_LOCK_WAIT_MS at
// most.  A damaged file is moved aside to "<target>.damaged" before a new
// file takes its name.
//
// Every step that fails gives one "Warning: " line naming the step, the path
// and that step's own error, saying what could not be saved (`what`, e.g.
// "the best score": "Unable to save the best score: ...").  Nothing here
// allocates: paths are the caller's, with KEEP_FILE_PATH_ROOM bytes of room.
// Any thread, one save at a time per set of paths.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

// mkstemp's pattern at the end of a temporary file's name.
constexpr char KEEP_FILE_TMP_SUFFIX[] = ".tmp.XXXXXX";
constexpr char KEEP_FILE_DAMAGED_SUFFIX[] = ".damaged";
// Room for any path and the longest suffix put after it.
constexpr size_t KEEP_FILE_PATH_ROOM = PATH_MAX + sizeof(KEEP_FILE_TMP_SUFFIX);
// How long a save waits for another game's lock before it gives up.
constexpr uint32_t KEEP_FILE_LOCK_WAIT_MS = 2000;

// Follow a symbolic link at `file`'s name, and name the files a save of it
// uses: `target` (the file it replaces: `file`, or the link's target),
// `tmp` ("<target>.tmp.XXXXXX"), `damaged` ("<target>.damaged") and `folder`
// (the target's folder, ending in "/").  Each has KEEP_FILE_PATH_ROOM bytes.
void keep_file_aim(const char *file, char *target, char *tmp, char *damaged, char *folder);

// Take the lock on the file `lock` (made when missing), waiting for another
// game's turn at most KEEP_FILE_LOCK_WAIT_MS.  Gives the descriptor for
// keep_file_unlock in `*fd`; false after a warning.
bool keep_file_lock(const char *lock, const char *what, int *fd);
void keep_file_unlock(int fd);

// Make a temporary file (its name written over `tmp`'s pattern) and write
// the `n` bytes of `text` to it, synced and closed.  0, or -1 after a
// warning with the temporary file removed.
int keep_file_write_tmp(char *tmp, const char *text, size_t n, const char *what);
// Write `n` bytes of `text` to `fd`, sync it and close it; `name` is the
// file's name for the warnings.  `fd` is closed either way.  0 or -1.
int keep_file_write_fd(int fd, const char *name, const char *text, size_t n, const char *what);
// Rename `tmp` over `target`, then make it durable (`folder` synced).  A
// failed rename warns, removes `tmp` and gives -1; a failed sync warns that
// `saved` ("The best score") "was saved but may not outlast a crash" and
// counts as done.
int keep_file_commit(const char *tmp, const char *target, const char *folder, const char *what,
                     const char *saved);
// Move a damaged `target` aside to `damaged`, in place of any older copy
// (the latest is the one a player would look into), saying so: "Kept the
// damaged <kind> file as ...".  False after a warning, the file left where
// it is.
bool keep_file_set_aside(const char *target, const char *damaged, const char *what, const char *kind);

// The pieces, for a caller with a step of its own.
// All of `n` bytes to `fd`; 0, or the errno of the write that failed.
int keep_file_write_all(int fd, const char *text, size_t n);
// Put a written file on the disk, as far as the system can; 0, or the errno.
int keep_file_sync(int fd);
// Make the last rename in `folder` durable in the platform's own way; 0, or
// the errno of the step named in `*step`.
int keep_file_sync_folder(const char *folder, const char **step);
// "Warning: Unable to save <what>: <step> "<path>": <reason>".
void keep_file_warn(const char *what, const char *step, const char *path, int err);
void keep_file_warn_rename(const char *what, const char *from, const char *to, int err);

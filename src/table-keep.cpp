// table-keep.cpp: the top-ten table kept between runs (table.h), with the
// best score's care and under its lock; the steps of a safe save are
// keep-file.cpp's.
//
// The file is read whole at the start and again under the lock by every
// save, so a save inserts its entry into the table as the file holds it
// then, entries another game saved meanwhile included.  The lock is the best
// score's (flock on "best-score.lock"): a game's two saves, the best's and
// the table's, take turns like two games' saves.
#include "table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"
#include "fatal.h"
#include "fd-read.h"
#include "keep-file.h"
#include "random.h"
#include "replay.h"
#include "worker.h"

struct table_keep_t {
    best_t *best;    // its lock, and on the first start its score and record
    table_t table;   // the table as this game knows it (main thread)
    int saving;      // the file may be written; 0 without a data folder, or after it was found
                     // unreadable or in another format
    char *file;      // "<data folder>top-ten", or null without a data folder
    // The files a save uses (keep_file_aim), KEEP_FILE_PATH_ROOM bytes each.
    char *target, *tmp, *damaged, *folder;
    // The save off the frame loop: what it was given, and what came of it.
    worker_t worker;
    int asked;            // a save was begun and its answer not yet taken
    int takeover;         // it is the first start's: it saves only where there is no table yet
    table_entry_t entry;  // the entry offered
    table_t work;         // the table the save wrote, which becomes `table` with its answer
    int rank;             // the entry's place in `work`, or -1
};

namespace {

// What a warning says could not be saved, and names the file.
constexpr char WHAT[] = "the top ten";
constexpr char KIND[] = "top ten";

enum found_t {
    FOUND_OK,
    FOUND_MISSING,
    FOUND_DAMAGED,
    FOUND_OTHER_VERSION,
    FOUND_FAILED,
};

// Read the file at `path` into `*t` (empty unless FOUND_OK).  It is only
// ever replaced whole, by a rename, so this needs no lock to see either the
// old file or the new one.  With `warn`, one warning for what is not a
// table (and for records dropped from one).
found_t _table_read_file(const char *path, table_t *t, bool warn)
{
    table_free(t);
    memcpy(t->last, TABLE_INITIALS_FIRST, sizeof(t->last));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT)
            return FOUND_MISSING;
        if (warn)
            fprintf(stderr,
                    "Warning: Unable to read the top ten: open \"%s\": %s; the top ten will not be saved this "
                    "session\n",
                    path, strerror(err));
        return FOUND_FAILED;
    }
    // Room for the file and one byte more, which tells a file that grew
    // meanwhile or is past the bound (too long to be a table).
    struct stat st;
    size_t room = fstat(fd, &st) == 0 && st.st_size >= 0 && (uint64_t)st.st_size < TABLE_FILE_MAX
                      ? (size_t)st.st_size + 1
                      : TABLE_FILE_MAX + 1;
    char *text = static_cast<char *>(malloc(room));
    ssize_t got = text ? fd_read(fd, text, room) : -1;
    int err = text ? errno : ENOMEM;
    close(fd);
    if (got < 0) {
        free(text);
        if (warn)
            fprintf(stderr,
                    "Warning: Unable to read the top ten: read \"%s\": %s; the top ten will not be saved this "
                    "session\n",
                    path, strerror(err));
        return FOUND_FAILED;
    }
    uint32_t version = 0;
    int dropped = 0;
    char error[256];
    table_read_t read = table_read(t, text, (size_t)got, RANDOM_GENERATORS, &version, &dropped, error, sizeof(error));
    free(text);
    switch (read) {
    case TABLE_READ_OK:
        if (warn && dropped)
            fprintf(stderr, "Warning: The top ten file \"%s\" holds %d damaged record%s, left out (%s)\n", path,
                    dropped, dropped == 1 ? "" : "s", error);
        return FOUND_OK;
    case TABLE_READ_DAMAGED:
        if (warn)
            fprintf(stderr, "Warning: Ignoring a damaged top ten file \"%s\" (%s)\n", path, error);
        return FOUND_DAMAGED;
    case TABLE_READ_OTHER_VERSION:
        if (warn)
            fprintf(stderr,
                    "Warning: The top ten file \"%s\" is in another version of its format (%u); the top ten will "
                    "not be saved this session\n",
                    path, (unsigned)version);
        return FOUND_OTHER_VERSION;
    }
    return FOUND_DAMAGED;
}

// `keep->entry` into `*t`, as a game of this session only or into the file's
// table; the first start's entry leaves the last initials as they were (a
// player never typed its three spaces).
void _table_insert(table_keep_t *keep, table_t *t)
{
    char last[sizeof(t->last)];
    memcpy(last, t->last, sizeof(last));
    keep->rank = table_insert(t, &keep->entry);
    if (keep->takeover)
        memcpy(t->last, last, sizeof(last));
}

// The save's table when it cannot be the file's: this session's, with the
// entry.
void _table_insert_session(table_keep_t *keep)
{
    if (!table_copy(&keep->work, &keep->table))
        fatal("Fatal error: Unable to allocate the top ten\n");
    _table_insert(keep, &keep->work);
}

// Under the lock: `keep->work` (with the entry) replaces the file; a damaged
// file is set aside first.
void _table_write(table_keep_t *keep, bool damaged)
{
    size_t size = table_text_size(&keep->work);
    char *text = static_cast<char *>(malloc(size));
    if (!text) {
        fprintf(stderr, "Warning: Unable to save the top ten: no memory for its %zu bytes\n", size);
        return;
    }
    size_t n = table_write(&keep->work, text, size);
    keep_file_aim(keep->file, keep->target, keep->tmp, keep->damaged, keep->folder);
    int failed = keep_file_write_tmp(keep->tmp, text, n, WHAT);
    free(text);
    if (failed)
        return;
    if (damaged && !keep_file_set_aside(keep->target, keep->damaged, WHAT, KIND)) {
        unlink(keep->tmp);
        return;
    }
    keep_file_commit(keep->tmp, keep->target, keep->folder, WHAT, "The top ten");
}

// The save: on the worker's thread, or at once where none can start.
void _table_save_job(void *data)
{
    table_keep_t *keep = static_cast<table_keep_t *>(data);
    keep->rank = -1;
    if (!keep->saving) {
        _table_insert_session(keep);
        return;
    }
    int lock;
    if (!keep_file_lock(keep->best->lock, WHAT, &lock)) {
        _table_insert_session(keep);
        return;
    }
    // Read again under the lock: another game may have saved since.
    found_t found = _table_read_file(keep->file, &keep->work, false);
    switch (found) {
    case FOUND_OK:
        if (keep->takeover) {
            // Another game made the table meanwhile, and took the best in.
            free(keep->entry.game);
            keep->entry.game = nullptr;
            break;
        }
        _table_insert(keep, &keep->work);
        if (keep->rank >= 0)
            _table_write(keep, false);
        break;
    case FOUND_MISSING:
    case FOUND_DAMAGED:
        // An entry that does not enter leaves even a damaged file in place.
        _table_insert(keep, &keep->work);
        if (keep->rank >= 0)
            _table_write(keep, found == FOUND_DAMAGED);
        break;
    case FOUND_OTHER_VERSION:
    case FOUND_FAILED:
        // Changed since the start (a later release ran meanwhile, or the
        // file became unreadable): leave it alone from now on.
        _table_read_file(keep->file, &keep->work, true);
        keep->saving = 0;
        _table_insert_session(keep);
        break;
    }
    keep_file_unlock(lock);
}

// A block of KEEP_FILE_PATH_ROOM bytes.
char *_table_room(void)
{
    char *path = static_cast<char *>(calloc(1, KEEP_FILE_PATH_ROOM));
    if (!path)
        fatal("Fatal error: Unable to allocate the top ten's paths\n");
    return path;
}

// The save under way, if any: the program's end waits for it on every way
// out, as it does for the best score's.  Registered after the framework's
// own exit handler (the first save comes after it started), so it runs
// before SDL is shut down.
table_keep_t *table_saving;

void _table_finish_at_exit(void)
{
    if (table_saving)
        table_keep_offer_finish(table_saving);
}

// Take the answer of the save begun last: its table becomes this game's.
void _table_take_answer(table_keep_t *keep)
{
    if (table_saving == keep)
        table_saving = nullptr;
    keep->asked = 0;
    keep->takeover = 0;
    free(keep->entry.game);
    keep->entry = {};
    table_free(&keep->table);
    keep->table = keep->work;
    keep->work = {};
}

void _table_begin(table_keep_t *keep, table_entry_t *e, bool takeover);

// The first start: the best score (with its record when that plays out to
// it) becomes the table's first entry, with the initials of no one, dated
// when the best was saved.
void _table_take_best(table_keep_t *keep)
{
    best_t *best = keep->best;
    table_entry_t e = {};
    memcpy(e.initials, "   ", sizeof(e.initials));
    e.score = best->score;
    struct stat st;
    if (best->file && stat(best->file, &st) == 0)
        e.date = (int64_t)st.st_mtime;
    if (best_game_ready(best, nullptr, 0)) {
        replay_t rec = {};
        char error[160];
        // The record is read whole; it is kept only when it plays out to the
        // best score, and fits in a table with nine others like it.
        int fd = open(best->game, O_RDONLY | O_CLOEXEC);
        struct stat gs;
        if (fd >= 0 && fstat(fd, &gs) == 0 && gs.st_size > 0 &&
            (size_t)gs.st_size <= TABLE_FILE_MAX / (TABLE_SIZE + 1)) {
            e.game = static_cast<char *>(malloc((size_t)gs.st_size));
            ssize_t got = e.game ? fd_read(fd, e.game, (size_t)gs.st_size) : -1;
            if (got == gs.st_size &&
                replay_read(&rec, e.game, (size_t)got, RANDOM_GENERATORS, error, sizeof(error)) &&
                rec.score == e.score) {
                e.game_n = (size_t)got;
            } else {
                free(e.game);
                e.game = nullptr;
            }
            replay_free(&rec);
        }
        if (fd >= 0)
            close(fd);
    }
    // The table shows it at once; the save brings the file's in.
    table_entry_t shown = e;
    if (e.game) {
        shown.game = static_cast<char *>(malloc(e.game_n));
        if (!shown.game)
            fatal("Fatal error: Unable to allocate the top ten\n");
        memcpy(shown.game, e.game, e.game_n);
    }
    table_insert(&keep->table, &shown);
    memcpy(keep->table.last, TABLE_INITIALS_FIRST, sizeof(keep->table.last));
    _table_begin(keep, &e, true);
}

}  // namespace

table_keep_t *table_keep_new(best_t *best)
{
    table_keep_t *keep = static_cast<table_keep_t *>(calloc(1, sizeof(table_keep_t)));
    if (!keep)
        fatal("Fatal error: Unable to allocate the top ten\n");
    keep->best = best;
    memcpy(keep->table.last, TABLE_INITIALS_FIRST, sizeof(keep->table.last));
    if (!best->file)
        return keep;  // no data folder: best_init said so
    // Beside the best score's name, in the data folder.
    const char *slash = strrchr(best->file, '/');
    size_t dir = slash ? (size_t)(slash - best->file + 1) : 0;
    keep->file = _table_room();
    if (snprintf(keep->file, KEEP_FILE_PATH_ROOM, "%.*s%s", (int)dir, best->file, TABLE_FILE_NAME) >= (int)PATH_MAX)
        fatal("Fatal error: Top ten path too long\n");
    keep->target = _table_room();
    keep->tmp = _table_room();
    keep->damaged = _table_room();
    keep->folder = _table_room();
    keep_file_aim(keep->file, keep->target, keep->tmp, keep->damaged, keep->folder);
    found_t found = _table_read_file(keep->file, &keep->table, true);
    keep->saving = found != FOUND_OTHER_VERSION && found != FOUND_FAILED;
    if (found == FOUND_MISSING && best->score > 0 && best->saving)
        _table_take_best(keep);
    return keep;
}

void table_keep_free(table_keep_t *keep)
{
    if (!keep)
        return;
    table_keep_offer_finish(keep);
    if (keep->asked)
        _table_take_answer(keep);
    table_free(&keep->table);
    free(keep->file);
    free(keep->target);
    free(keep->tmp);
    free(keep->damaged);
    free(keep->folder);
    free(keep);
}

const table_t *table_keep_table(const table_keep_t *keep)
{
    return &keep->table;
}

void table_keep_offer_begin(table_keep_t *keep, table_entry_t *e)
{
    _table_begin(keep, e, false);
}

namespace {

void _table_begin(table_keep_t *keep, table_entry_t *e, bool takeover)
{
    if (keep->asked) {
        // An earlier save, still under way: its table is taken, its answer
        // dropped.
        table_keep_offer_finish(keep);
        _table_take_answer(keep);
    }
    keep->asked = 1;
    keep->takeover = takeover;
    keep->entry = *e;
    e->game = nullptr;
    keep->rank = -1;
    static bool waits_at_exit = false;
    if (!waits_at_exit)
        waits_at_exit = atexit(_table_finish_at_exit) == 0;
    table_saving = keep;
    worker_start(&keep->worker, "velk-table", _table_save_job, keep);
}

}  // namespace

bool table_keep_offer_answer(table_keep_t *keep, int *rank)
{
    if (!keep->asked || !worker_done(&keep->worker))
        return false;
    *rank = keep->rank;
    _table_take_answer(keep);
    return true;
}

void table_keep_offer_finish(table_keep_t *keep)
{
    worker_wait(&keep->worker);
    if (table_saving == keep)
        table_saving = nullptr;
}

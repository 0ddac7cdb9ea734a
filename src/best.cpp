// best.cpp: the best score file.  See best.h for the format and the rules.
//
// Plain descriptors throughout: a stdio stream allocates its buffer, and a
// save happens long after best_init.  Two steps differ between systems:
// syncing a file (macOS needs F_FULLFSYNC to reach the disk, below) and
// making the renamed file durable, a folder's sync or a browser's copy to
// its storage, which is the platform's (platform.h).
#include "best.h"
#include "best-internal.h"
#include "fd-read.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <sys/file.h>
#include <unistd.h>

#include <SDL.h>

#include "fatal.h"
#include "platform.h"
#include "replay.h"

namespace {

// The first line's words before the version number.
constexpr char FORMAT_WORDS[] = "velk best score ";
// mkstemp's pattern, which it replaces with the name it chose.
constexpr char TMP_PATTERN[] = "XXXXXX";
constexpr char TMP_SUFFIX[] = ".tmp.XXXXXX";
constexpr char DAMAGED_SUFFIX[] = ".damaged";
// Room for any path and the longest suffix put after it.
constexpr size_t PATH_ROOM = PATH_MAX + sizeof(TMP_SUFFIX);
// Room for a folder of any path's length with the record's name and suffix.
constexpr size_t GAME_ROOM = PATH_ROOM + sizeof(BEST_GAME_NAME);
// The record's line that names its score.
constexpr char GAME_SCORE_WORD[] = "score ";
// How often a save waiting for the lock tries again.
constexpr uint32_t LOCK_POLL_MS = 20;

// What reading the file found.
enum best_read_t {
    BEST_READ_OK,             // a score
    BEST_READ_MISSING,        // no file: a best of 0
    BEST_READ_DAMAGED,        // this version's first line without a score after it, or no first line
    BEST_READ_OTHER_VERSION,  // a first line naming another version of the format
    BEST_READ_FAILED,         // a file that is there but could not be read
};

struct best_found_t {
    best_read_t what;
    uint32_t score;    // BEST_READ_OK
    uint32_t version;  // BEST_READ_OTHER_VERSION
    const char *step;  // BEST_READ_FAILED: the call that failed
    int err;           // BEST_READ_FAILED: its errno
};

// `dir` followed by `name`, in a block of exactly the length needed: the
// folder comes from the environment and may be of any length, and it is
// copied, never used as a format.
char *_best_path(const char *dir, const char *name)
{
    size_t a = strlen(dir), b = strlen(name);
    char *path = static_cast<char *>(malloc(a + b + 1));
    if (!path)
        fatal("Fatal error: Unable to allocate best score path\n");
    memcpy(path, dir, a);
    memcpy(path + a, name, b + 1);
    return path;
}

// A block of `room` bytes, room for any path and its suffix, holding `dir`
// and `name`.
char *_best_room(const char *dir, const char *name, size_t room = PATH_ROOM)
{
    char *path = static_cast<char *>(calloc(1, room));
    if (!path)
        fatal("Fatal error: Unable to allocate best score path\n");
    if (snprintf(path, room, "%s%s", dir, name) >= (int)room)
        fatal("Fatal error: Best score path too long\n");
    return path;
}

// The version number that the first line "velk best score <n>" names, with
// `*rest` set just past that line; 0 when the text opens with no such line.
uint32_t _best_version(const char *text, size_t n, size_t *rest)
{
    size_t i = sizeof(FORMAT_WORDS) - 1;
    if (n < i || memcmp(text, FORMAT_WORDS, i))
        return 0;
    if (i == n || text[i] < '1' || text[i] > '9')
        return 0;
    uint64_t version = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; i++) {
        version = version * 10 + (uint64_t)(text[i] - '0');
        if (version > UINT32_MAX)
            return 0;
    }
    if (i == n || text[i] != '\n')
        return 0;
    *rest = i + 1;
    return (uint32_t)version;
}

// The decimal number of version 1's second line, which must end the file;
// false if anything else is there.
bool _best_parse_score(const char *text, size_t n, uint32_t *score)
{
    if (n == 0 || text[0] < '0' || text[0] > '9')
        return false;
    uint64_t value = 0;
    size_t i = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + (uint64_t)(text[i] - '0');
        if (value > UINT32_MAX)
            return false;
    }
    if (i + 1 != n || text[i] != '\n')
        return false;
    *score = (uint32_t)value;
    return true;
}

// Read and judge the file.  It is only ever replaced whole, by a rename, so
// this needs no lock to see either the old file or the new one.
best_found_t _best_read(const char *path)
{
    best_found_t found = {};
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        found.what = err == ENOENT ? BEST_READ_MISSING : BEST_READ_FAILED;
        found.step = "open";
        found.err = err;
        return found;
    }
    // A good file is a few dozen bytes; one that fills the buffer is damaged,
    // unless its first line names another version, whose length is its own.
    char text[64];
    ssize_t got = fd_read(fd, text, sizeof(text));
    if (got < 0) {
        found.what = BEST_READ_FAILED;
        found.step = "read";
        found.err = errno;
        close(fd);
        return found;
    }
    size_t n = (size_t)got;
    // Nothing was written through this descriptor, so closing it cannot lose anything.
    close(fd);
    size_t rest = 0;
    uint32_t version = _best_version(text, n, &rest);
    if (version > 1) {
        found.what = BEST_READ_OTHER_VERSION;
        found.version = version;
    } else if (version == 1 && n < sizeof(text) && _best_parse_score(text + rest, n - rest, &found.score)) {
        found.what = BEST_READ_OK;
    } else {
        found.what = BEST_READ_DAMAGED;
    }
    return found;
}

// The warning for a file that best_load or a save found unusable.  A damaged
// file is only ignored; the other two stop saving for the session.
void _best_warn_found(const best_t *best, const best_found_t *found)
{
    switch (found->what) {
    case BEST_READ_DAMAGED:
        fprintf(stderr, "Warning: Ignoring a damaged best score file \"%s\"\n", best->file);
        break;
    case BEST_READ_OTHER_VERSION:
        fprintf(stderr,
                "Warning: The best score file \"%s\" is in another version of its format (%u); "
                "the best score will not be saved this session\n",
                best->file, (unsigned)found->version);
        break;
    case BEST_READ_FAILED:
        fprintf(stderr,
                "Warning: Unable to read the best score: %s \"%s\": %s; "
                "the best score will not be saved this session\n",
                found->step, best->file, strerror(found->err));
        break;
    case BEST_READ_OK:
    case BEST_READ_MISSING:
        break;
    }
}

void _best_warn_save(const char *step, const char *path, int err)
{
    fprintf(stderr, "Warning: Unable to save the best score: %s \"%s\": %s\n", step, path, strerror(err));
}

void _best_warn_rename(const char *from, const char *to, int err)
{
    fprintf(stderr, "Warning: Unable to save the best score: rename \"%s\" to \"%s\": %s\n", from, to,
            strerror(err));
}

// All of `n` bytes to `fd`; 0, or the errno of the write that failed.
int _best_write_all(int fd, const char *text, size_t n)
{
    while (n > 0) {
        ssize_t done = write(fd, text, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return errno;
        text += done;
        n -= (size_t)done;
    }
    return 0;
}

// Put a written file on the disk, as far as the system can; 0, or the
// errno.  On macOS fsync only hands the data to the drive, which may keep it
// in its cache a while; F_FULLFSYNC asks the drive to write it out.  Not
// every file system takes F_FULLFSYNC (network shares, some external
// drives): there fsync is the most there is, and its answer is the answer.
int _best_sync_file(int fd)
{
#ifdef __APPLE__
    if (fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
#endif
    return fsync(fd) ? errno : 0;
}

// Make the last rename durable, in the platform's own way (a synced folder,
// a browser page's storage).  This is the one place that runs after every
// save.  0, or the errno of the step that failed in `*step`.
int _best_sync_folder(const char *folder, const char **step)
{
    return platform_storage_keep(folder, step);
}

// Take the lock that lets one game at a time replace the file.  It is held
// on a file beside it, as the best-score file itself is renamed over.  A
// save takes a few milliseconds, so it waits for another game's, polling,
// but never longer than BEST_LOCK_WAIT_MS: a game stopped mid-save must not
// freeze this one.  flock needs no write access, so the file is opened
// read-only (made when missing): one left by a run as another user serves.
// In a browser flock always succeeds: a page's files live in its own memory,
// and the page's script takes turns with other pages for the storage.
// Gives the descriptor for _best_unlock in `*fd`; false after a warning.
bool _best_lock(const best_t *best, int *fd)
{
    *fd = open(best->lock, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (*fd < 0) {
        _best_warn_save("open", best->lock, errno);
        return false;
    }
    for (uint32_t waited = 0;; waited += LOCK_POLL_MS) {
        if (flock(*fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            _best_warn_save("lock", best->lock, errno);
            break;
        }
        if (waited >= BEST_LOCK_WAIT_MS) {
            fprintf(stderr, "Warning: Unable to save the best score: lock \"%s\": another game kept it for %u ms\n",
                    best->lock, (unsigned)BEST_LOCK_WAIT_MS);
            break;
        }
        struct timespec pause = {0, (long)LOCK_POLL_MS * 1000000L};
        nanosleep(&pause, nullptr);
    }
    close(*fd);
    return false;
}

// Closing the descriptor lets the lock go.
void _best_unlock(int fd)
{
    if (fd >= 0)
        close(fd);
}

// Move a damaged file aside before a new best takes its name, in place of
// any older copy: the latest is the one a player would look into.  False
// after a warning, and the damaged file then stays where it is.
bool _best_keep_damaged(const best_t *best)
{
    struct stat st;
    bool older = lstat(best->damaged, &st) == 0;
    if (rename(best->target, best->damaged)) {
        _best_warn_rename(best->target, best->damaged, errno);
        return false;
    }
    fprintf(stderr, "Warning: Kept the damaged best score file as \"%s\"%s\n", best->damaged,
            older ? ", in place of an older copy" : "");
    return true;
}

// Under the lock, before the score's rename: the best is saved without its
// record, so the last best game's record goes, lest it stand for this one.
// A failure warns; the record then names another score than the best and is
// not offered anyway.
void _best_drop_game(const best_t *best)
{
    if (unlink(best->game) && errno != ENOENT)
        fprintf(stderr, "Warning: Unable to remove the last best game: unlink \"%s\": %s\n", best->game,
                strerror(errno));
}

// Under the lock, after best_aim and before the score: the game that set it
// replaces the last best game's record beside the score's file, by the steps
// a score takes.  False after a warning, the old record whole (the caller
// then removes it).
bool _best_save_game(best_t *best, const char *game, size_t n)
{
    size_t len = strlen(best->game_tmp);
    memcpy(best->game_tmp + len - (sizeof(TMP_PATTERN) - 1), TMP_PATTERN, sizeof(TMP_PATTERN) - 1);
    int fd = mkstemp(best->game_tmp);
    if (fd < 0) {
        _best_warn_save("create", best->game_tmp, errno);
        return false;
    }
    const char *step = nullptr;
    int err = _best_write_all(fd, game, n);
    if (err)
        step = "write";
    if (!step && (err = _best_sync_file(fd)))
        step = "sync";
    if (close(fd) && !step) {
        err = errno;
        step = "close";
    }
    if (!step && rename(best->game_tmp, best->game)) {
        _best_warn_rename(best->game_tmp, best->game, errno);
        unlink(best->game_tmp);
        return false;
    }
    if (step) {
        _best_warn_save(step, best->game_tmp, err);
        unlink(best->game_tmp);
        return false;
    }
    err = _best_sync_folder(best->folder, &step);
    if (err)
        fprintf(stderr, "Warning: The best game was saved but may not outlast a crash: %s \"%s\": %s\n", step,
                best->folder, strerror(err));
    return true;
}

// Under the lock: the file holds less than `score` (or is missing, or
// damaged), so `score` replaces it, and `game`, when given, the best game.
void _best_save(best_t *best, uint32_t score, bool damaged, const char *game, size_t n)
{
    // The record first: a crash between the two renames leaves a new record
    // beside the old score, which names another score and is not offered.
    best_aim(best);
    if (!game || !_best_save_game(best, game, n))
        _best_drop_game(best);
    if (best_write_tmp(best, score))
        return;
    if (damaged && !_best_keep_damaged(best)) {
        unlink(best->tmp);
        return;
    }
    best_commit(best);
}

// The score that the record at `path` names on its "score " line, -1 when
// it names none; false with the failed call and its reason in `error`.  Read
// in pieces, as far as a record may be long, with no buffer but the stack's.
bool _best_game_score(const char *path, int64_t *score, char *error, size_t error_size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            snprintf(error, error_size, "open: %s", strerror(errno));
        return false;
    }
    constexpr size_t WORD = sizeof(GAME_SCORE_WORD) - 1;
    char text[4096];
    size_t column = 0, total = 0;
    bool maybe = true;  // the line so far may be the score's
    bool cr = false;    // and it ended in a carriage return (a copy made on Windows)
    uint64_t value = 0;
    *score = -1;
    for (;;) {
        ssize_t got = fd_read(fd, text, sizeof(text));
        if (got < 0) {
            if (error)
                snprintf(error, error_size, "read: %s", strerror(errno));
            close(fd);
            return false;
        }
        if (got == 0 || total > REPLAY_FILE_MAX)
            break;
        total += (size_t)got;
        for (ssize_t i = 0; i < got; i++) {
            char c = text[i];
            if (c == '\n') {
                if (maybe && column > WORD) {
                    *score = (int64_t)value;
                    close(fd);
                    return true;
                }
                column = 0;
                maybe = true;
                cr = false;
                value = 0;
                continue;
            }
            if (maybe && column < WORD) {
                maybe = c == GAME_SCORE_WORD[column];
            } else if (maybe && !cr && c >= '0' && c <= '9') {
                value = value * 10 + (uint64_t)(c - '0');
                maybe = value <= UINT32_MAX;
            } else if (maybe && !cr && c == '\r' && column > WORD) {
                cr = true;
            } else {
                maybe = false;
            }
            column++;
        }
    }
    close(fd);
    return true;
}

// The save best_offer_begin hands to its worker.
void _best_offer_job(void *data)
{
    best_t *best = static_cast<best_t *>(data);
    best->became = best_offer_game(best, best->asked_score, best->asked_game, best->asked_n);
}

}  // namespace

void best_init(best_t *best)
{
    *best = {};
    char *dir = SDL_GetPrefPath("", "velk");
    if (!dir) {
        fprintf(stderr, "Warning: Unable to find a folder for the best score: %s\n", SDL_GetError());
        return;
    }
    best->file = _best_path(dir, BEST_FILE_NAME);
    best->lock = _best_path(best->file, ".lock");
    // Rewritten by every save for the file it replaces (best_aim).
    best->folder = _best_room(dir, "");
    best->target = _best_room(best->file, "");
    best->tmp = _best_room(best->file, TMP_SUFFIX);
    best->damaged = _best_room(best->file, DAMAGED_SUFFIX);
    best->game = _best_room(dir, BEST_GAME_NAME, GAME_ROOM);
    best->game_tmp = _best_room(best->game, TMP_SUFFIX, GAME_ROOM);
    SDL_free(dir);
    best_load(best);
    // The record lies beside the file a link at its name points to.
    best_aim(best);
}

void best_free(best_t *best)
{
    best_offer_finish(best);
    free(best->asked_game);
    free(best->file);
    free(best->tmp);
    free(best->lock);
    free(best->damaged);
    free(best->folder);
    free(best->target);
    free(best->game);
    free(best->game_tmp);
    *best = {};
}

void best_load(best_t *best)
{
    best->score = 0;
    best->saving = 0;
    if (!best->file)
        return;
    best_found_t found = _best_read(best->file);
    _best_warn_found(best, &found);
    if (found.what == BEST_READ_OK)
        best->score = found.score;
    best->saving = found.what != BEST_READ_OTHER_VERSION && found.what != BEST_READ_FAILED;
}

int best_offer(best_t *best, uint32_t score)
{
    return best_offer_game(best, score, nullptr, 0);
}

int best_offer_game(best_t *best, uint32_t score, const char *game, size_t n)
{
    if (!best->saving) {
        // No folder, or a file to leave alone (its warning was given): the
        // best still counts for this run.
        if (score <= best->score)
            return 0;
        best->score = score;
        return 1;
    }
    if (score <= best->score) {
        // No new best here, but another game may have saved a higher one.
        best_found_t found = _best_read(best->file);
        if (found.what == BEST_READ_OK && found.score > best->score)
            best->score = found.score;
        return 0;
    }
    int lock;
    if (!_best_lock(best, &lock)) {
        best->score = score;
        return 1;
    }
    // Read again under the lock: another game may have saved since this one
    // started, or since its last offer.
    best_found_t found = _best_read(best->file);
    int became = 1;
    switch (found.what) {
    case BEST_READ_OK:
        if (found.score >= score) {
            best->score = found.score;
            became = 0;
        } else {
            _best_save(best, score, false, game, n);
        }
        break;
    case BEST_READ_MISSING:
        _best_save(best, score, false, game, n);
        break;
    case BEST_READ_DAMAGED:
        _best_save(best, score, true, game, n);
        break;
    case BEST_READ_OTHER_VERSION:
    case BEST_READ_FAILED:
        // Changed since the start (a later release ran meanwhile, or the
        // file became unreadable): leave it alone from now on.
        _best_warn_found(best, &found);
        best->saving = 0;
        break;
    }
    _best_unlock(lock);
    if (became)
        best->score = score;
    return became;
}

void best_aim(best_t *best)
{
    // A symbolic link at the file's name is the player's (a best score kept
    // in a synced folder, say): the save replaces the file it points to, so
    // the link goes on pointing at the newest best.  realpath follows a
    // chain of links; a link to nothing yet is followed one step, taken from
    // the link's folder when relative.  Anything else (no file, a plain file,
    // a link that cannot be followed) is replaced at the file's own name.
    char *target = best->target;
    struct stat st;
    bool followed = false;
    if (lstat(best->file, &st) == 0 && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (realpath(best->file, real)) {
            snprintf(target, PATH_ROOM, "%s", real);
            followed = true;
        } else if (errno == ENOENT) {
            char link[PATH_MAX];
            ssize_t n = readlink(best->file, link, sizeof(link) - 1);
            if (n > 0) {
                link[n] = '\0';
                const char *slash = strrchr(best->file, '/');
                int dir_len = link[0] == '/' || !slash ? 0 : (int)(slash - best->file + 1);
                followed = snprintf(target, PATH_ROOM, "%.*s%s", dir_len, best->file, link) < (int)PATH_MAX;
            }
        }
    }
    if (!followed)
        snprintf(target, PATH_ROOM, "%s", best->file);
    snprintf(best->tmp, PATH_ROOM, "%s%s", target, TMP_SUFFIX);
    snprintf(best->damaged, PATH_ROOM, "%s%s", target, DAMAGED_SUFFIX);
    const char *slash = strrchr(target, '/');
    snprintf(best->folder, PATH_ROOM, "%.*s", slash ? (int)(slash - target + 1) : 0, target);
    if (!best->folder[0])
        snprintf(best->folder, PATH_ROOM, "./");
    if (best->game) {
        snprintf(best->game, GAME_ROOM, "%s%s", best->folder, BEST_GAME_NAME);
        snprintf(best->game_tmp, GAME_ROOM, "%s%s", best->game, TMP_SUFFIX);
    }
}

int best_write_tmp(best_t *best, uint32_t score)
{
    // mkstemp wrote the last name over its pattern.
    size_t n = strlen(best->tmp);
    memcpy(best->tmp + n - (sizeof(TMP_PATTERN) - 1), TMP_PATTERN, sizeof(TMP_PATTERN) - 1);
    int fd = mkstemp(best->tmp);
    if (fd < 0) {
        _best_warn_save("create", best->tmp, errno);
        return -1;
    }
    if (best_write_fd(fd, best->tmp, score)) {
        unlink(best->tmp);
        return -1;
    }
    return 0;
}

int best_write_fd(int fd, const char *name, uint32_t score)
{
    char text[sizeof(BEST_FILE_HEADER) + 16];
    int n = snprintf(text, sizeof(text), "%s%u\n", BEST_FILE_HEADER, (unsigned)score);
    // Every step must succeed before the file may replace the old one: a
    // full disk shows at the write, the sync or (on a network file system)
    // the close, and each reports its own error.
    const char *step = nullptr;
    int err = _best_write_all(fd, text, (size_t)n);
    if (err)
        step = "write";
    if (!step) {
        err = _best_sync_file(fd);
        if (err)
            step = "sync";
    }
    if (close(fd) && !step) {
        err = errno;
        step = "close";
    }
    if (step) {
        _best_warn_save(step, name, err);
        return -1;
    }
    return 0;
}

int best_commit(best_t *best)
{
    if (rename(best->tmp, best->target)) {
        _best_warn_rename(best->tmp, best->target, errno);
        unlink(best->tmp);
        return -1;
    }
    const char *step = "";
    int err = _best_sync_folder(best->folder, &step);
    if (err)
        fprintf(stderr, "Warning: The best score was saved but may not outlast a crash: %s \"%s\": %s\n", step,
                best->folder, strerror(err));
    return 0;
}

namespace {

// The save under way, if any.  The program's end waits for it on every way
// out (a closed window or a TERM signal ends the loop without the game
// seeing a quit), so a best is never lost to a thread cut off mid-save.
// Registered after the framework's own exit handler, so it runs before
// SDL is shut down.
best_t *best_saving;

void _best_finish_at_exit(void)
{
    if (best_saving)
        best_offer_finish(best_saving);
}

}  // namespace

void best_offer_begin(best_t *best, uint32_t score, char *game, size_t n)
{
    if (best->asked) {
        // An earlier game over's save, still under way: its answer is stale.
        int became;
        best_offer_finish(best);
        best_offer_answer(best, &became);
    }
    best->asked = 1;
    best->asked_score = score;
    best->asked_game = game;
    best->asked_n = n;
    best->became = 0;
    static bool waits_at_exit = false;
    if (!waits_at_exit)
        waits_at_exit = atexit(_best_finish_at_exit) == 0;
    best_saving = best;
    worker_start(&best->worker, "velk-best", _best_offer_job, best);
}

bool best_offer_answer(best_t *best, int *became)
{
    if (!best->asked || !worker_done(&best->worker))
        return false;
    if (best_saving == best)
        best_saving = nullptr;
    best->asked = 0;
    free(best->asked_game);
    best->asked_game = nullptr;
    *became = best->became;
    return true;
}

void best_offer_finish(best_t *best)
{
    worker_wait(&best->worker);
    if (best_saving == best)
        best_saving = nullptr;
}

bool best_game_ready(best_t *best, char *error, size_t error_size)
{
    if (best->asked) {
        if (error)
            snprintf(error, error_size, "the best score is being saved");
        return false;
    }
    if (!best->game) {
        if (error)
            snprintf(error, error_size, "the best score is not kept this session");
        return false;
    }
    // The file a link at the score's name points to now, read again each
    // time, up to its score's line (a page asks every frame while a game
    // over waits): a record is small, and no file system's stamp of a change
    // is fine enough to tell two writes in a row apart.
    best_aim(best);
    int64_t named;
    if (!_best_game_score(best->game, &named, error, error_size))
        return false;
    if (named < 0) {
        if (error)
            snprintf(error, error_size, "it names no score");
        return false;
    }
    if (named != (int64_t)best->score) {
        if (error)
            snprintf(error, error_size, "it is the game of a score of %u, not of the best score, %u",
                     (unsigned)named, (unsigned)best->score);
        return false;
    }
    return true;
}

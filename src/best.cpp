// best.cpp: the best score file.  See best.h for the format and the rules.
//
// Plain descriptors throughout: a stdio stream allocates its buffer, and a
// save happens long after best_init.  The steps of a safe save (the lock,
// the temporary file, its sync, the rename, the folder's sync) are
// keep-file.cpp's, which the top-ten table shares.
#include "best.h"
#include "best-internal.h"
#include "fd-read.h"
#include "keep-file.h"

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
#include "replay.h"

namespace {

// The first line's words before the version number.
constexpr char FORMAT_WORDS[] = "velk best score ";
constexpr const char *TMP_SUFFIX = KEEP_FILE_TMP_SUFFIX;
constexpr const char *DAMAGED_SUFFIX = KEEP_FILE_DAMAGED_SUFFIX;
constexpr size_t PATH_ROOM = KEEP_FILE_PATH_ROOM;
// What a warning says could not be saved.
constexpr char WHAT[] = "the best score";
// Room for a folder of any path's length with the record's name and suffix.
constexpr size_t GAME_ROOM = PATH_ROOM + sizeof(BEST_GAME_NAME);
// The record's line that names its score.
constexpr char GAME_SCORE_WORD[] = "score ";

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
    if (keep_file_write_tmp(best->game_tmp, game, n, WHAT))
        return false;
    return keep_file_commit(best->game_tmp, best->game, best->folder, WHAT, "The best game") == 0;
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
    if (damaged && !keep_file_set_aside(best->target, best->damaged, WHAT, "best score")) {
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
    if (!keep_file_lock(best->lock, WHAT, &lock)) {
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
    keep_file_unlock(lock);
    if (became)
        best->score = score;
    return became;
}

void best_aim(best_t *best)
{
    keep_file_aim(best->file, best->target, best->tmp, best->damaged, best->folder);
    if (best->game) {
        snprintf(best->game, GAME_ROOM, "%s%s", best->folder, BEST_GAME_NAME);
        snprintf(best->game_tmp, GAME_ROOM, "%s%s", best->game, TMP_SUFFIX);
    }
}

int best_write_tmp(best_t *best, uint32_t score)
{
    char text[sizeof(BEST_FILE_HEADER) + 16];
    int n = snprintf(text, sizeof(text), "%s%u\n", BEST_FILE_HEADER, (unsigned)score);
    return keep_file_write_tmp(best->tmp, text, (size_t)n, WHAT);
}

int best_write_fd(int fd, const char *name, uint32_t score)
{
    char text[sizeof(BEST_FILE_HEADER) + 16];
    int n = snprintf(text, sizeof(text), "%s%u\n", BEST_FILE_HEADER, (unsigned)score);
    return keep_file_write_fd(fd, name, text, (size_t)n, WHAT);
}

int best_commit(best_t *best)
{
    return keep_file_commit(best->tmp, best->target, best->folder, WHAT, "The best score");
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

// keep-file.cpp: the steps of a safe save (keep-file.h).
//
// Plain descriptors throughout: a stdio stream allocates its buffer, and a
// save happens long after the paths were made.  Two steps differ between
// systems: syncing a file (macOS needs F_FULLFSYNC to reach the disk, below)
// and making the renamed file durable, a folder's sync or a browser's copy
// to its storage, which is the platform's (platform.h).
#include "keep-file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"

namespace {

// mkstemp's pattern, which it replaces with the name it chose.
constexpr char TMP_PATTERN[] = "XXXXXX";
// How often a save waiting for the lock tries again.
constexpr uint32_t LOCK_POLL_MS = 20;

// Put mkstemp's pattern back over the name it chose last time.
void _keep_file_pattern(char *tmp)
{
    size_t n = strlen(tmp);
    memcpy(tmp + n - (sizeof(TMP_PATTERN) - 1), TMP_PATTERN, sizeof(TMP_PATTERN) - 1);
}

}  // namespace

void keep_file_warn(const char *what, const char *step, const char *path, int err)
{
    fprintf(stderr, "Warning: Unable to save %s: %s \"%s\": %s\n", what, step, path, strerror(err));
}

void keep_file_warn_rename(const char *what, const char *from, const char *to, int err)
{
    fprintf(stderr, "Warning: Unable to save %s: rename \"%s\" to \"%s\": %s\n", what, from, to, strerror(err));
}

int keep_file_write_all(int fd, const char *text, size_t n)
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

// On macOS fsync only hands the data to the drive, which may keep it in its
// cache a while; F_FULLFSYNC asks the drive to write it out.  Not every file
// system takes F_FULLFSYNC (network shares, some external drives): there
// fsync is the most there is, and its answer is the answer.
int keep_file_sync(int fd)
{
#ifdef __APPLE__
    if (fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
#endif
    return fsync(fd) ? errno : 0;
}

// This is the one place that runs after every save.
int keep_file_sync_folder(const char *folder, const char **step)
{
    return platform_storage_keep(folder, step);
}

void keep_file_aim(const char *file, char *target, char *tmp, char *damaged, char *folder)
{
    // A symbolic link at the file's name is the player's (a file kept in a
    // synced folder, say): the save replaces the file it points to, so the
    // link goes on pointing at the newest.  realpath follows a chain of
    // links; a link to nothing yet is followed one step, taken from the
    // link's folder when relative.  Anything else (no file, a plain file, a
    // link that cannot be followed) is replaced at the file's own name.
    struct stat st;
    bool followed = false;
    if (lstat(file, &st) == 0 && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (realpath(file, real)) {
            snprintf(target, KEEP_FILE_PATH_ROOM, "%s", real);
            followed = true;
        } else if (errno == ENOENT) {
            char link[PATH_MAX];
            ssize_t n = readlink(file, link, sizeof(link) - 1);
            if (n > 0) {
                link[n] = '\0';
                const char *slash = strrchr(file, '/');
                int dir_len = link[0] == '/' || !slash ? 0 : (int)(slash - file + 1);
                followed = snprintf(target, KEEP_FILE_PATH_ROOM, "%.*s%s", dir_len, file, link) < (int)PATH_MAX;
            }
        }
    }
    if (!followed)
        snprintf(target, KEEP_FILE_PATH_ROOM, "%s", file);
    snprintf(tmp, KEEP_FILE_PATH_ROOM, "%s%s", target, KEEP_FILE_TMP_SUFFIX);
    snprintf(damaged, KEEP_FILE_PATH_ROOM, "%s%s", target, KEEP_FILE_DAMAGED_SUFFIX);
    const char *slash = strrchr(target, '/');
    snprintf(folder, KEEP_FILE_PATH_ROOM, "%.*s", slash ? (int)(slash - target + 1) : 0, target);
    if (!folder[0])
        snprintf(folder, KEEP_FILE_PATH_ROOM, "./");
}

// The lock is held on a file beside the kept one, as that one is renamed
// over.  A save takes a few milliseconds, so it waits for another game's,
// polling, but never longer than KEEP_FILE_LOCK_WAIT_MS: a game stopped
// mid-save must not freeze this one.  flock needs no write access, so the
// file is opened read-only (made when missing): one left by a run as
// another user serves.  Two descriptors of one process conflict too, so the
// best score's save and the table's take turns like two games'.  In a
// browser flock always succeeds: a page's files live in its own memory, and
// the page's script takes turns with other pages for the storage.
bool keep_file_lock(const char *lock, const char *what, int *fd)
{
    *fd = open(lock, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (*fd < 0) {
        keep_file_warn(what, "open", lock, errno);
        return false;
    }
    for (uint32_t waited = 0;; waited += LOCK_POLL_MS) {
        if (flock(*fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            keep_file_warn(what, "lock", lock, errno);
            break;
        }
        if (waited >= KEEP_FILE_LOCK_WAIT_MS) {
            fprintf(stderr, "Warning: Unable to save %s: lock \"%s\": another game kept it for %u ms\n", what, lock,
                    (unsigned)KEEP_FILE_LOCK_WAIT_MS);
            break;
        }
        struct timespec pause = {0, (long)LOCK_POLL_MS * 1000000L};
        nanosleep(&pause, nullptr);
    }
    close(*fd);
    return false;
}

// Closing the descriptor lets the lock go.
void keep_file_unlock(int fd)
{
    if (fd >= 0)
        close(fd);
}

int keep_file_write_fd(int fd, const char *name, const char *text, size_t n, const char *what)
{
    // Every step must succeed before the file may replace the old one: a
    // full disk shows at the write, the sync or (on a network file system)
    // the close, and each reports its own error.
    const char *step = nullptr;
    int err = keep_file_write_all(fd, text, n);
    if (err)
        step = "write";
    if (!step) {
        err = keep_file_sync(fd);
        if (err)
            step = "sync";
    }
    if (close(fd) && !step) {
        err = errno;
        step = "close";
    }
    if (step) {
        keep_file_warn(what, step, name, err);
        return -1;
    }
    return 0;
}

int keep_file_write_tmp(char *tmp, const char *text, size_t n, const char *what)
{
    _keep_file_pattern(tmp);
    int fd = mkstemp(tmp);
    if (fd < 0) {
        keep_file_warn(what, "create", tmp, errno);
        return -1;
    }
    if (keep_file_write_fd(fd, tmp, text, n, what)) {
        unlink(tmp);
        return -1;
    }
    return 0;
}

int keep_file_commit(const char *tmp, const char *target, const char *folder, const char *what,
                     const char *saved)
{
    if (rename(tmp, target)) {
        keep_file_warn_rename(what, tmp, target, errno);
        unlink(tmp);
        return -1;
    }
    const char *step = "";
    int err = keep_file_sync_folder(folder, &step);
    if (err)
        fprintf(stderr, "Warning: %s was saved but may not outlast a crash: %s \"%s\": %s\n", saved, step, folder,
                strerror(err));
    return 0;
}

bool keep_file_set_aside(const char *target, const char *damaged, const char *what, const char *kind)
{
    struct stat st;
    bool older = lstat(damaged, &st) == 0;
    if (rename(target, damaged)) {
        keep_file_warn_rename(what, target, damaged, errno);
        return false;
    }
    fprintf(stderr, "Warning: Kept the damaged %s file as \"%s\"%s\n", kind, damaged,
            older ? ", in place of an older copy" : "");
    return true;
}

// best.cpp: the best score file.  See best.h for the format and the rules.
#include "best.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <SDL.h>

#include "fatal.h"

#ifdef __EMSCRIPTEN__
#include "web.h"
#endif

namespace {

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

// The decimal number of the second line, which must end the file; false if
// anything else is there.
bool _best_parse(const char *text, uint32_t *score)
{
    size_t header = strlen(BEST_FILE_HEADER);
    if (strncmp(text, BEST_FILE_HEADER, header))
        return false;
    const char *p = text + header;
    if (*p < '0' || *p > '9')
        return false;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (uint64_t)(*p - '0');
        if (value > UINT32_MAX)
            return false;
    }
    if (strcmp(p, "\n"))
        return false;
    *score = (uint32_t)value;
    return true;
}

}  // namespace

void best_init(best_t *best)
{
    best->score = 0;
    char *dir = SDL_GetPrefPath("", "velk");
    if (!dir) {
        fprintf(stderr, "Warning: Unable to find a folder for the best score: %s\n", SDL_GetError());
        return;
    }
    best->file = _best_path(dir, BEST_FILE_NAME);
    best->tmp = _best_path(best->file, ".tmp");
    SDL_free(dir);
    best_load(best);
}

void best_load(best_t *best)
{
    best->score = 0;
    if (!best->file)
        return;
    FILE *f = fopen(best->file, "rb");
    if (!f) {
        if (errno != ENOENT)
            fprintf(stderr, "Warning: Unable to read the best score from \"%s\": %s\n", best->file,
                    strerror(errno));
        return;
    }
    // A good file is a few dozen bytes; anything that fills the buffer is damaged.
    char text[64];
    size_t n = fread(text, 1, sizeof(text) - 1, f);
    int failed = ferror(f);
    int err = errno;
    fclose(f);
    if (failed) {
        fprintf(stderr, "Warning: Unable to read the best score from \"%s\": %s\n", best->file, strerror(err));
        return;
    }
    text[n] = 0;
    uint32_t score;
    if (n == sizeof(text) - 1 || strlen(text) != n || !_best_parse(text, &score)) {
        fprintf(stderr, "Warning: Ignoring a damaged best score file \"%s\"\n", best->file);
        return;
    }
    best->score = score;
}

int best_write_tmp(const best_t *best, uint32_t score)
{
    if (!best->tmp)
        return -1;
    FILE *f = fopen(best->tmp, "wb");
    if (!f) {
        fprintf(stderr, "Warning: Unable to save the best score to \"%s\": %s\n", best->tmp, strerror(errno));
        return -1;
    }
    // Every step must succeed before the file may replace the old one: a
    // full disk shows up at the write, the flush or the sync.
    bool ok = fprintf(f, "%s%u\n", BEST_FILE_HEADER, (unsigned)score) > 0;
    ok = ok && fflush(f) == 0;
    ok = ok && fsync(fileno(f)) == 0;
    int err = errno;
    ok = (fclose(f) == 0) && ok;
    if (!ok) {
        fprintf(stderr, "Warning: Unable to save the best score to \"%s\": %s\n", best->tmp, strerror(err ? err : errno));
        remove(best->tmp);
        return -1;
    }
    return 0;
}

int best_commit(const best_t *best)
{
    if (rename(best->tmp, best->file)) {
        fprintf(stderr, "Warning: Unable to save the best score to \"%s\": %s\n", best->file, strerror(errno));
        remove(best->tmp);
        return -1;
    }
#ifdef __EMSCRIPTEN__
    // In a browser the files live in memory: copy them to the page's storage.
    web_storage_sync();
#endif
    return 0;
}

int best_offer(best_t *best, uint32_t score)
{
    if (score <= best->score)
        return 0;
    best->score = score;
    // Without a data folder the warning was given at start: the best still
    // counts for this run.
    if (best->file && !best_write_tmp(best, score))
        best_commit(best);
    return 1;
}

// test-home.h: for test programs: a home folder of the process's own.
//
// test_home_enter() gives the process a new temporary folder as HOME, with
// XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_STATE_HOME at their
// usual places inside it.  Nothing the test runs then writes to the user's
// home (the game's best score, SDL's and Mesa's caches), nothing there (a
// damaged best score, a player's controller mappings) changes what the test
// sees, and no two test programs running at once share a file.
//
// The process that made the folder removes it when it exits.  A process it
// starts keeps the same one: a death test's child, which runs the test
// program again, finds VELK_TEST_HOME equal to HOME and enters nothing new.
// Call it first thing in main, before anything reads the environment.  A
// folder that cannot be made stops the test program with status 1.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace test_home_detail {

inline char made[PATH_MAX];  // the folder this process made, or ""
inline pid_t maker;          // the process that made it

inline int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

// At exit, in the maker only: a child forked by a death test exits through
// the same handlers while its parent still uses the folder.
inline void remove_made(void)
{
    if (made[0] && getpid() == maker)
        nftw(made, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

[[noreturn]] inline void fail(const char *what, const char *path)
{
    fprintf(stderr, "test home: %s %s: %s\n", what, path, strerror(errno));
    exit(1);
}

}  // namespace test_home_detail

// The process's home: made and entered on the first call, HOME afterwards.
inline const char *test_home_enter(void)
{
    using namespace test_home_detail;
    const char *home = getenv("HOME"), *mark = getenv("VELK_TEST_HOME");
    if (home && mark && strcmp(home, mark) == 0)
        return home;

    const char *tmp = getenv("TMPDIR");
    snprintf(made, sizeof made, "%s/velk-test-home-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(made))
        fail("cannot make", made);
    maker = getpid();
    atexit(remove_made);

    // X clients find the display's key under HOME unless told where it is.
    char path[PATH_MAX];
    if (home && !getenv("XAUTHORITY")) {
        snprintf(path, sizeof path, "%s/.Xauthority", home);
        if (access(path, R_OK) == 0)
            setenv("XAUTHORITY", path, 1);
    }

    static const char *const folders[] = {"/.local", "/.local/share", "/.local/state", "/.config", "/.cache"};
    static const struct {
        const char *variable, *folder;
    } places[] = {
        {"HOME", ""},
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_STATE_HOME", "/.local/state"},
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_CACHE_HOME", "/.cache"},
    };
    for (const char *folder : folders) {
        snprintf(path, sizeof path, "%s%s", made, folder);
        if (mkdir(path, 0700) != 0)
            fail("cannot make", path);
    }
    for (const auto &place : places) {
        snprintf(path, sizeof path, "%s%s", made, place.folder);
        setenv(place.variable, path, 1);
    }
    setenv("VELK_TEST_HOME", made, 1);
    return made;
}

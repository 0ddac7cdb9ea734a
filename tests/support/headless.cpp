// headless.cpp: the environment and the program started for tests.
#include "headless.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test-home.h"

void headless_environment(void)
{
    test_home_enter();
    setenv("SDL_VIDEO_X11_FORCE_EGL", "1", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
}

play_t *headless_start(const play_ops_t *const *ops)
{
    headless_environment();
    // A data folder of this start's own, even in a death test's child, which
    // shares its parent's home: the best score a test wrote is never read by
    // another.  Without one the test stops: the game would fall back to a
    // folder that is not the test's.
    static char data_home[PATH_MAX];
    snprintf(data_home, sizeof data_home, "%s/data-XXXXXX", test_home_enter());
    if (!mkdtemp(data_home)) {
        fprintf(stderr, "headless: cannot make %s: %s\n", data_home, strerror(errno));
        exit(1);
    }
    setenv("XDG_DATA_HOME", data_home, 1);
    static char arg0[] = "murv", arg1[] = "--window", arg2[] = "320x240";
    static char *argv[] = {arg0, arg1, arg2, nullptr};
    return play_startup(3, argv, ops);
}

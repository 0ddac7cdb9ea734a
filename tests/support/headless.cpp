// headless.cpp: the environment and the program started for tests.
#include "headless.h"

#include <cstdlib>

void headless_environment(void)
{
    setenv("SDL_VIDEO_X11_FORCE_EGL", "1", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
}

play_t *headless_start(const play_ops_t *const *ops)
{
    headless_environment();
    // The best score goes to a folder of the test's own, never the user's.
    static char data_home[] = "/tmp/velk-test-data-XXXXXX";
    if (mkdtemp(data_home))
        setenv("XDG_DATA_HOME", data_home, 1);
    static char arg0[] = "murv", arg1[] = "--window", arg2[] = "320x240";
    static char *argv[] = {arg0, arg1, arg2, nullptr};
    return play_startup(3, argv, ops);
}

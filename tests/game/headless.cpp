// The program started for tests, and the main of the test programs that do.
#include "headless.h"

#include <cstdlib>

play_t *headless_start(const play_ops_t *const *ops)
{
    setenv("SDL_VIDEO_X11_FORCE_EGL", "1", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // The best score goes to a folder of the test's own, never the user's.
    static char data_home[] = "/tmp/velk-test-data-XXXXXX";
    if (mkdtemp(data_home))
        setenv("XDG_DATA_HOME", data_home, 1);
    static char arg0[] = "murv", arg1[] = "--window", arg2[] = "320x240";
    static char *argv[] = {arg0, arg1, arg2, nullptr};
    return play_startup(3, argv, ops);
}

#ifndef HEADLESS_NO_MAIN
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Each death test runs in a fresh process: the window and GL context of
    // this one must not be shared with a child that exits.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
#endif

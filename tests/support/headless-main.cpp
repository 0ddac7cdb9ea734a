// headless-main.cpp: the main of every test program that opens a window or
// starts the program (the GL, root, game and splash suites).  Suites that need
// more set-up register a testing::Environment of their own.
#include <gtest/gtest.h>

#include "headless.h"

int main(int argc, char **argv)
{
    headless_environment();
    testing::InitGoogleTest(&argc, argv);
    // Each death test runs in a freshly started process: no window, GL
    // context or module state of this one is shared with a child that exits.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}

// count-alloc.h: how many heap blocks the program asks for while counting.
//
// count-alloc.cpp wraps malloc, calloc and realloc for the whole test program
// (not in sanitizer builds, whose allocator must not be wrapped).  Only the
// thread that calls count_alloc_start counts, until it calls count_alloc_stop:
// what other threads (SDL's audio thread) ask for meanwhile is not counted.
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

// False when the allocator cannot be wrapped (sanitizer builds).
bool count_alloc_available(void);
void count_alloc_start(void);
long count_alloc_stop(void);  // blocks asked for since the start

// Opens a test that counts: skipped where the allocator cannot be wrapped,
// and failed at once if the counter does not see this program's requests
// (a count of 0 would then prove nothing).
#define COUNT_ALLOC_OR_SKIP()                                              \
    do {                                                                   \
        if (!count_alloc_available())                                      \
            GTEST_SKIP() << "the allocator is the sanitizer's";            \
        count_alloc_start();                                               \
        void *volatile count_alloc_probe = malloc(16);                     \
        free(count_alloc_probe);                                           \
        ASSERT_EQ(count_alloc_stop(), 1) << "the counter misses requests"; \
    } while (0)

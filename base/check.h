// check.h: the one way this code base states a programming error.
//
// ASSERT(cond) stops the program when cond is false, printing the condition's
// own text, and it stays on in every build type: a broken invariant is a bug
// to be found, never a state to run on in.  The line has the shape of the C
// library's assert so tools and eyes already know it:
//
//   file:line: function: Assertion `cond' failed.
//
// and the process ends with abort() (SIGABRT).
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void check_fail(const char *cond, const char *file, int line, const char *func)
{
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, cond);
    std::fflush(stderr);
    std::abort();
}

#define ASSERT(cond) ((cond) ? (void)0 : check_fail(#cond, __FILE__, __LINE__, __func__))

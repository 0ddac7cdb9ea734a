// fatal.h: the one way the program stops on a failure it cannot go on from.
//
// fatal() writes one line to standard error, the whole of it given by the
// caller ("Fatal error: ...\n", formatted like printf), and ends the process
// with status 1 at once.  The exit handlers run (SDL_Quit among them).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#if defined(__GNUC__) || defined(__clang__)
[[noreturn]] inline void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
#endif

[[noreturn]] inline void fatal(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::exit(1);
}

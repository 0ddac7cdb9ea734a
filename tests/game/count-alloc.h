// count-alloc.h: how many heap blocks the program asks for while counting.
//
// count-alloc.cpp wraps malloc, calloc and realloc for the whole test program
// (not in sanitizer builds, whose allocator must not be wrapped).  Only the
// thread that calls count_alloc_start counts, until it calls count_alloc_stop:
// what other threads (SDL's audio thread) ask for meanwhile is not counted.
#pragma once

// False when the allocator cannot be wrapped (sanitizer builds).
bool count_alloc_available(void);
void count_alloc_start(void);
long count_alloc_stop(void);  // blocks asked for since the start

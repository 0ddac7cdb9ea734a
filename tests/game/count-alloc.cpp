// count-alloc.cpp: see count-alloc.h.  glibc's own entry points do the work.
#include "count-alloc.h"

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define COUNT_ALLOC_OFF 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COUNT_ALLOC_OFF 1
#endif

namespace {
bool counting;
long count;
}  // namespace

#ifndef COUNT_ALLOC_OFF
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t size);

void *malloc(size_t size)
{
    if (counting)
        count++;
    return __libc_malloc(size);
}

void *calloc(size_t n, size_t size)
{
    if (counting)
        count++;
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t size)
{
    if (counting)
        count++;
    return __libc_realloc(p, size);
}
}

bool count_alloc_available(void)
{
    return true;
}
#else
bool count_alloc_available(void)
{
    return false;
}
#endif

void count_alloc_start(void)
{
    count = 0;
    counting = true;
}

long count_alloc_stop(void)
{
    counting = false;
    return count;
}

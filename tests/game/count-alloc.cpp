// count-alloc.cpp: see count-alloc.h.  glibc's own entry points do the work.
#include "count-alloc.h"

#include <atomic>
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
// Only the thread that started counting counts: the audio thread mixes the
// tune meanwhile, and what it asks for is not the frame's.  The switch is the
// thread's own; the count is atomic all the same, so that no thread's
// request can ever tear it.  Both are initialised before any code runs, so
// the wrappers below may be called at any time, from any thread.
constinit thread_local bool counting = false;
std::atomic<long> count{0};
}  // namespace

#ifndef COUNT_ALLOC_OFF
static void count_one(void)
{
    if (counting)
        count.fetch_add(1, std::memory_order_relaxed);
}

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t size);

void *malloc(size_t size)
{
    count_one();
    return __libc_malloc(size);
}

void *calloc(size_t n, size_t size)
{
    count_one();
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t size)
{
    count_one();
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
    count.store(0, std::memory_order_relaxed);
    counting = true;
}

long count_alloc_stop(void)
{
    counting = false;
    return count.load(std::memory_order_relaxed);
}

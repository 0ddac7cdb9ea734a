// Loaded with dlopen by dynamic-tls.cpp: a module whose thread-local bytes
// glibc allocates with malloc on each thread's first access, as it does for
// the GL driver's compiler (libLLVM) that Mesa loads.  Built plain, as that
// driver is.
#include <cstddef>

namespace {
thread_local char tls_bytes[32];
}

// This thread's copy of the bytes; the first call allocates the block.
extern "C" char *dynamic_tls_bytes()
{
    return tls_bytes;
}

// The size glibc asks malloc for when it allocates the block.
extern "C" const std::size_t dynamic_tls_size = sizeof tls_bytes;

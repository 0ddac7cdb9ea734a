// The leak check at exit survives a dynamic TLS block that starts 16 bytes
// into a page.  Left to note such blocks itself, clang 14's runtime reads the
// 16 bytes before one for a glibc 2.19 header, finds the allocator's chunk
// header instead (a stack id where the start should be, a huge size), scans
// from that address and its tracer dies with "Tracer caught signal 11".  The
// leak-checked runs turn that bookkeeping off (scripts/test.sh says why).
// Mesa's libLLVM block lands on such a spot only now and then; this program
// puts a block there every time and exits, and passes when the leak check
// that follows finishes.
//
//   dynamic_tls MODULE    MODULE is the built dynamic-tls-module.cpp
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The runtime's hook for a program's own defaults (ASAN_OPTIONS still wins
// where it names the same option): without a quarantine a freed block goes
// straight back to this thread's cache, and the next block of its size class
// is allocated on the same spot.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}

namespace {

constexpr int max_blocks = 4096;
void *taken[max_blocks];

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: dynamic_tls MODULE\n");
        return 2;
    }
    void *module = dlopen(argv[1], RTLD_NOW);
    if (!module) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto bytes = reinterpret_cast<char *(*)()>(dlsym(module, "dynamic_tls_bytes"));
    auto size = static_cast<const std::size_t *>(dlsym(module, "dynamic_tls_size"));
    if (!bytes || !size) {
        fprintf(stderr, "%s lacks dynamic_tls_bytes or dynamic_tls_size\n", argv[1]);
        return 1;
    }

    // Blocks of the module's size until one starts 16 bytes into a page.
    int spot = 0;
    for (; spot < max_blocks; spot++) {
        taken[spot] = malloc(*size);
        if (reinterpret_cast<std::uintptr_t>(taken[spot]) % 4096 == 16)
            break;
    }
    if (spot == max_blocks) {
        fprintf(stderr, "no block of %zu bytes started 16 bytes into a page\n", *size);
        return 1;
    }
    for (int i = 0; i < spot; i++)
        free(taken[i]);
    free(taken[spot]);  // freed last: the next block of this size goes there

    char *block = bytes();
    if (block != taken[spot]) {
        fprintf(stderr, "the TLS block landed at %p, not at %p\n", static_cast<void *>(block), taken[spot]);
        return 1;
    }
    printf("dynamic TLS block at %p\n", static_cast<void *>(block));
    return 0;
}

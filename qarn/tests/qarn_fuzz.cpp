// libFuzzer target: random operation sequences on the index, compared with
// the plain reference and brute force of qarn_harness.h, under
// AddressSanitizer.  The first four bytes choose the root box, the limits
// and whether memory may run out on purpose; every further byte is a choice
// of the harness.  A mismatch prints what differed and aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "qarn_harness.h"

namespace {

struct bytes_source : source_t {
    const uint8_t *data;
    size_t size, at = 0;
    bytes_source(const uint8_t *d, size_t n) : data(d), size(n) {}
    unsigned pick(unsigned n) override
    {
        if (n <= 1 || at >= size)
            return 0;
        unsigned v = data[at++];
        if (n > 256 && at < size)
            v = v << 8 | data[at++];
        return v % n;
    }
    bool done() const override { return at >= size; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    static const qarn_aabb_t roots[] = {
        {{-1, -1}, {1, 1}}, {{-1.25f, -0.75f}, {0.75f, 1}}, {{0, 0}, {0.5f, 0.5f}}, {{-1, 0}, {1, 0}}};
    bytes_source src(data + 4, size - 4);
    // Depth at most 5: with max_objects 0 a box over the root fills 4^5 leaves,
    // and the reference and the checks grow with the number of leaves.
    harness_t h(src, roots[data[0] % 4], data[1] % 6, data[2] % 6, 1 + data[3] % 3, data[0] & 0x80);
    while (!src.done() && h.step()) {
    }
    if (h.ok())
        h.validate();
    if (!h.ok()) {
        std::fprintf(stderr, "qarn_fuzz: mismatch: %s\n", h.error.c_str());
        std::abort();
    }
    return 0;
}

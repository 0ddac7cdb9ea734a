// Benchmarks of the pad: one pad_get plus one pad_put of a zero-filled block,
// in batches, against glibc's calloc/free and against
// std::pmr::unsynchronized_pool_resource (with the block cleared, since pads
// hand out zeroed blocks); and the memory a pad holds against the bytes
// that live, on a workload with random lifetimes.
//
//   build-qarn/qarn/bench/pad_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>
#include <version>
#if __has_include(<memory_resource>)
#include <memory_resource>
#endif

#include "pad.h"

namespace {

constexpr int kBatch = 256;

// Each block is written once, as a caller would.
inline void touch(void *p)
{
    *static_cast<volatile uint64_t *>(p) = 1;
}

void BM_pad(benchmark::State &state)
{
    unsigned size = unsigned(state.range(0));
    pad_t *pad = pad_new(8192, PAD_ZERO);
    void *blocks[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            blocks[i] = pad_get(pad, size);
            touch(blocks[i]);
        }
        for (int i = 0; i < kBatch; i++)
            pad_put(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    pad_free(pad);
}

void BM_calloc(benchmark::State &state)
{
    size_t size = size_t(state.range(0));
    void *blocks[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            blocks[i] = std::calloc(1, size);
            touch(blocks[i]);
        }
        for (int i = 0; i < kBatch; i++)
            std::free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_pad)->Arg(48)->Arg(160);
BENCHMARK(BM_calloc)->Arg(48)->Arg(160);

#if defined(__cpp_lib_memory_resource)  // older libc++ (macOS) lacks it
void BM_pmr_pool(benchmark::State &state)
{
    size_t size = size_t(state.range(0));
    std::pmr::unsynchronized_pool_resource pool;
    void *blocks[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            blocks[i] = pool.allocate(size, 8);
            std::memset(blocks[i], 0, size);
            touch(blocks[i]);
        }
        for (int i = 0; i < kBatch; i++)
            pool.deallocate(blocks[i], size, 8);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_pmr_pool)->Arg(48)->Arg(160);
#endif

// Random lifetimes: each step one block is born and each live block dies
// with a chance of 1/mean, so about `mean` blocks live at once and lifetimes
// are geometric.  Reports the heap bytes the pad holds (chunks with their
// headers) over the bytes of live blocks, averaged over the run, and the
// worst moment.
void BM_pad_held_over_live(benchmark::State &state)
{
    unsigned size = unsigned(state.range(0));
    unsigned mean = unsigned(state.range(1));
    double sum_ratio = 0, worst = 0;
    long samples = 0;
    for (auto _ : state) {
        pad_t *pad = pad_new(8192, PAD_ZERO);
        std::mt19937 rng(42);
        std::vector<void *> live;
        for (unsigned step = 0; step < 40 * mean; step++) {
            live.push_back(pad_get(pad, size));
            // Each live block dies with probability 1/mean: draw how many die.
            std::binomial_distribution<size_t> deaths(live.size(), 1.0 / mean);
            for (size_t n = deaths(rng); n > 0 && !live.empty(); n--) {
                size_t k = std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng);
                pad_put(live[k]);
                live[k] = live.back();
                live.pop_back();
            }
            if (step >= 4 * mean && step % 16 == 0 && !live.empty()) {
                size_t chunks = 0;
                for (link_t *l = pad->used_chunks.next; l != &pad->used_chunks; l = l->next)
                    chunks++;
                for (link_t *l = pad->free_chunks.next; l != &pad->free_chunks; l = l->next)
                    chunks++;
                double held = double(chunks) * (sizeof(pad_chunk_t) + pad->chunk_size);
                double ratio = held / (double(live.size()) * size);
                sum_ratio += ratio;
                worst = std::max(worst, ratio);
                samples++;
            }
        }
        pad_free(pad);
    }
    state.counters["held/live"] = sum_ratio / double(samples);
    state.counters["worst"] = worst;
}

BENCHMARK(BM_pad_held_over_live)->Args({48, 1000})->Args({160, 1000})->Args({48, 20000})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Benchmark of the index: one frame of a game-like workload.  N boxes lie
// uniformly over the root box with the same overlap density at every N
// (half-extents 0.5 to 1.5 times 0.6 / sqrt(N)); each frame every object
// moves about a tenth of its size (bouncing off the root's edges), is moved
// in the index, and the index is searched with its box, as the game does
// for its entities.  Variants: qarn (qarn_new(null, 4, 4, 1); max_depth 8 at
// N = 100000), a brute-force scan over bare boxes, the same scan over
// records like the index's (placed boxes, hits through a callback), and a
// Boost.Geometry R*-tree (remove and insert to move).  Every variant must
// report the same hits: the first frame of each run is checked against the
// others, and a mismatch fails the run.
//
// Every run of qarn or the R*-tree fills its structure, then moves the
// world through kWarmFrames untimed frames, and at N = 100000 times a fixed
// number of frames, so that all runs time the same stretch of the world's
// history: the index's pads keep changing for tens of frames after the fill
// (splits leave holes in the ref pad's chunks, and moves fill and empty
// them), and the first frames after a fill are not the later ones.  Each
// benchmark runs kRepetitions times; the aggregates give mean, median,
// spread (stddev, cv) and the extremes (min, max).
//
// BM_compare runs frames of each variant in turn, each on its own copy of
// the world, and reports per-frame CPU times and the ratios (qarn/brute,
// qarn/records: how many times brute force's time qarn takes; rtree/qarn:
// how many times faster than the R*-tree qarn is).  Interleaved turns see
// the same load, so on a busy machine the ratios hold better than separate
// timings do.
//
// BM_qarn_costs splits a qarn frame's cost between moves that keep their
// leaves, moves that change them, and searches (see there).
//
//   build/test/qarn/bench/qarn_bench
//   build/test/qarn/bench/qarn_bench --benchmark_filter=compare
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <random>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>

#include "qarn.h"

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

constexpr int kWarmFrames = 10;
constexpr int kRepetitions = 5;

struct world_t {
    std::vector<float> cx, cy, hx, hy, vx, vy;

    explicit world_t(unsigned n)
    {
        std::mt19937 rng(1234);
        std::uniform_real_distribution<float> pos(-1.0f, 1.0f), scale(0.5f, 1.5f), angle(0.0f, 6.2831853f);
        float h = 0.6f / std::sqrt(float(n));
        for (unsigned i = 0; i < n; i++) {
            cx.push_back(pos(rng));
            cy.push_back(pos(rng));
            hx.push_back(h * scale(rng));
            hy.push_back(h * scale(rng));
            // A tenth of the box's size per frame.
            float speed = 0.1f * (hx.back() + hy.back());
            float a = angle(rng);
            vx.push_back(speed * std::cos(a));
            vy.push_back(speed * std::sin(a));
        }
    }
    size_t size() const { return cx.size(); }
    qarn_aabb_t box(size_t i) const { return {{cx[i] - hx[i], cy[i] - hy[i]}, {cx[i] + hx[i], cy[i] + hy[i]}}; }
    // Centers stay inside the root box, so every box overlaps it.
    void step(size_t i)
    {
        cx[i] += vx[i];
        if (cx[i] < -1.0f || cx[i] > 1.0f) {
            vx[i] = -vx[i];
            cx[i] += 2 * vx[i];
        }
        cy[i] += vy[i];
        if (cy[i] < -1.0f || cy[i] > 1.0f) {
            vy[i] = -vy[i];
            cy[i] += 2 * vy[i];
        }
    }
};

// What a frame found: the number of (searcher, hit) pairs and an
// order-independent checksum of them.
struct tally_t {
    uint64_t hits = 0, sum = 0;
    void add(size_t searcher, size_t hit)
    {
        hits++;
        sum += (uint64_t(searcher) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(hit) * 0xC2B2AE3D27D4EB4Full);
    }
    bool operator==(const tally_t &o) const { return hits == o.hits && sum == o.sum; }
};

// The first frame's tally of the first variant run at each N.
std::map<int64_t, tally_t> first_frames;

bool check_first_frame(benchmark::State &state, const tally_t &t)
{
    auto [it, fresh] = first_frames.emplace(state.range(0), t);
    if (!fresh && !(it->second == t)) {
        state.SkipWithError("hits differ from another variant");
        return false;
    }
    return true;
}

// --- qarn ---

struct qarn_search_t {
    tally_t *tally;
    size_t searcher;
};

int qarn_hit(void *data, qarn_object_t *, const v2f_t *, const qarn_aabb_t *, void *user)
{
    auto *s = static_cast<qarn_search_t *>(data);
    s->tally->add(s->searcher, size_t(reinterpret_cast<uintptr_t>(user)));
    return QARN_SEARCH_HIT;
}

struct qarn_variant_t {
    static constexpr bool settles = true;
    world_t w;
    qarn_t *q;
    std::vector<qarn_object_t *> objects;

    explicit qarn_variant_t(unsigned n) : w(n), q(qarn_new(nullptr, 4, n >= 100000 ? 8 : 4, 1))
    {
        for (size_t i = 0; i < w.size(); i++) {
            qarn_aabb_t b = w.box(i);
            objects.push_back(qarn_object_new(q, nullptr, nullptr, &b, reinterpret_cast<void *>(uintptr_t(i))));
        }
    }
    ~qarn_variant_t() { qarn_free(q); }
    void move(size_t i, const qarn_aabb_t &b) { objects[i] = qarn_object_move(q, objects[i], nullptr, nullptr, &b); }
    void search(size_t i, const qarn_aabb_t &b, tally_t &t)
    {
        qarn_search_t s = {&t, i};
        qarn_search_by_aabb(q, nullptr, nullptr, &b, qarn_hit, &s);
    }
    void frame(tally_t &t)
    {
        for (size_t i = 0; i < w.size(); i++) {
            w.step(i);
            qarn_aabb_t b = w.box(i);
            move(i, b);
            search(i, b, t);
        }
    }
};

// --- brute force ---

struct brute_variant_t {
    static constexpr bool settles = false;
    world_t w;
    std::vector<qarn_aabb_t> boxes;

    explicit brute_variant_t(unsigned n) : w(n)
    {
        for (size_t i = 0; i < w.size(); i++)
            boxes.push_back(w.box(i));
    }
    void frame(tally_t &t)
    {
        for (size_t i = 0; i < w.size(); i++) {
            w.step(i);
            qarn_aabb_t s = w.box(i);
            boxes[i] = s;
            for (size_t j = 0; j < boxes.size(); j++) {
                const qarn_aabb_t &b = boxes[j];
                if (b.max.x >= s.min.x && s.max.x >= b.min.x && b.max.y >= s.min.y && s.max.y >= b.min.y)
                    t.add(i, j);
            }
        }
    }
};

// --- brute force over records like the index's ---
//
// The same scan over records that hold what a qarn object holds (position,
// anchor, box, user pointer), each box placed as the index places it and
// each hit reported through a qarn_search_func_t: what a caller would pay
// for dropping the index but keeping its interface.

struct record_t {
    v2f_t pos, anchor;
    qarn_aabb_t aabb;
    void *user;
};

struct records_variant_t {
    static constexpr bool settles = false;
    world_t w;
    std::vector<record_t> records;

    explicit records_variant_t(unsigned n) : w(n)
    {
        for (size_t i = 0; i < w.size(); i++)
            records.push_back({{0, 0}, {0, 0}, w.box(i), reinterpret_cast<void *>(uintptr_t(i))});
    }
    void frame(tally_t &t)
    {
        for (size_t i = 0; i < w.size(); i++) {
            w.step(i);
            qarn_aabb_t s = w.box(i);
            records[i].aabb = s;
            qarn_search_t search = {&t, i};
            static qarn_search_func_t volatile callback = qarn_hit;  // called through a pointer, as qarn does
            qarn_search_func_t func = callback;
            for (record_t &r : records) {
                float sx = r.pos.x + r.anchor.x * (r.aabb.max.x - r.aabb.min.x) * 0.5f;
                float sy = r.pos.y + r.anchor.y * (r.aabb.max.y - r.aabb.min.y) * 0.5f;
                if (r.aabb.max.x + sx >= s.min.x && s.max.x >= r.aabb.min.x + sx && r.aabb.max.y + sy >= s.min.y &&
                    s.max.y >= r.aabb.min.y + sy)
                    func(&search, nullptr, &r.pos, &r.aabb, r.user);
            }
        }
    }
};

// --- Boost.Geometry R*-tree ---

using point_t = bg::model::point<float, 2, bg::cs::cartesian>;
using box_t = bg::model::box<point_t>;
using value_t = std::pair<box_t, uint32_t>;
using rtree_t = bgi::rtree<value_t, bgi::rstar<16>>;

box_t to_box(const qarn_aabb_t &b)
{
    return box_t(point_t(b.min.x, b.min.y), point_t(b.max.x, b.max.y));
}

struct rtree_variant_t {
    static constexpr bool settles = true;
    world_t w;
    rtree_t tree;
    std::vector<box_t> boxes;

    explicit rtree_variant_t(unsigned n) : w(n)
    {
        for (size_t i = 0; i < w.size(); i++) {
            boxes.push_back(to_box(w.box(i)));
            tree.insert(value_t(boxes.back(), uint32_t(i)));  // one by one, as the index is filled
        }
    }
    void frame(tally_t &t)
    {
        for (size_t i = 0; i < w.size(); i++) {
            w.step(i);
            tree.remove(value_t(boxes[i], uint32_t(i)));
            boxes[i] = to_box(w.box(i));
            tree.insert(value_t(boxes[i], uint32_t(i)));
            tree.query(bgi::intersects(boxes[i]),
                       boost::iterators::make_function_output_iterator([&](const value_t &v) { t.add(i, v.second); }));
        }
    }
};

// --- Runs ---

// Fills a variant, checks its first frame against the other variants, moves
// the world through the warm-up frames (structures only: the scans keep
// nothing that settles), then times one frame per iteration.
template <typename variant_t>
void BM_variant(benchmark::State &state)
{
    variant_t v(unsigned(state.range(0)));
    tally_t first;
    v.frame(first);
    if (check_first_frame(state, first)) {
        for (int f = 1; f < (variant_t::settles ? kWarmFrames : 1); f++) {
            tally_t t;
            v.frame(t);
        }
        for (auto _ : state) {
            tally_t t;
            v.frame(t);
            benchmark::DoNotOptimize(t);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["hits/search"] = double(first.hits) / double(state.range(0));
}

double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU time of `frames` frames of a variant.
template <typename variant_t>
double time_frames(variant_t &v, int frames)
{
    double start = cpu_seconds();
    for (int f = 0; f < frames; f++) {
        tally_t t;
        v.frame(t);
        benchmark::DoNotOptimize(t);
    }
    return cpu_seconds() - start;
}

// One turn of frames of each variant per iteration: qarn and the R*-tree
// always, brute force (bare and over records) up to N = 1000.  Turns last
// about a millisecond or more, so reading the clock costs nothing to speak of.
void BM_compare(benchmark::State &state)
{
    unsigned n = unsigned(state.range(0));
    bool brute = n <= 1000;
    int frames = std::max(1, int(20000 / n));
    qarn_variant_t qarn(n);
    rtree_variant_t rtree(n);
    brute_variant_t bare(brute ? n : 0);
    records_variant_t records(brute ? n : 0);
    time_frames(qarn, kWarmFrames);
    time_frames(rtree, kWarmFrames);
    double t_qarn = 0, t_rtree = 0, t_bare = 0, t_records = 0;
    for (auto _ : state) {
        t_qarn += time_frames(qarn, frames);
        t_rtree += time_frames(rtree, frames);
        if (brute) {
            t_bare += time_frames(bare, frames);
            t_records += time_frames(records, frames);
        }
    }
    double per_frame = 1e6 / (double(state.iterations()) * frames);
    state.counters["qarn_us"] = t_qarn * per_frame;
    state.counters["rtree_us"] = t_rtree * per_frame;
    state.counters["rtree/qarn"] = t_rtree / t_qarn;
    if (brute) {
        state.counters["brute_us"] = t_bare * per_frame;
        state.counters["records_us"] = t_records * per_frame;
        state.counters["qarn/brute"] = t_qarn / t_bare;
        state.counters["qarn/records"] = t_qarn / t_records;
    }
}

// Whether a move kept the object in the same leaves: the leaves of its
// refs, in order, before and after.
void leaves_of(const qarn_object_t *o, std::vector<const qarn_node_t *> &leaves)
{
    leaves.clear();
    for (const link_t *l = o->refs.next; l != &o->refs; l = l->next)
        leaves.push_back(link_entry(const_cast<link_t *>(l), qarn_object_ref_t, object_link)->node);
}

// A cheap tick counter for timing single operations: the time-stamp counter
// where there is one (a steady clock's reading costs more than a move on
// some virtual machines, and disturbs what it times), else the steady clock.
inline uint64_t ticks()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// The cost split of qarn frames: each iteration runs undisturbed frames
// (about a millisecond's worth), which give the time per frame, then one
// frame that times each move and search on its own with the tick counter
// (less the cost of two readings), which gives the shares of moves that
// keep their leaves, moves that change them, and searches.  (Timing single operations slows
// them: the readings and the classing of each move disturb the caches and
// branch predictors that the operations rely on, so the per-operation
// times are shown only scaled to the undisturbed frames.)
void BM_qarn_costs(benchmark::State &state)
{
    qarn_variant_t v(unsigned(state.range(0)));
    time_frames(v, kWarmFrames);
    double overhead = 1e30;
    for (int i = 0; i < 1000; i++) {
        uint64_t a = ticks();
        uint64_t b = ticks();
        overhead = std::min(overhead, double(b - a));
    }
    int batch = std::max(1, int(20000 / v.w.size()));
    double keep = 0, change = 0, search = 0, frames = 0;
    uint64_t keeps = 0, changes = 0, searches = 0;
    std::vector<const qarn_node_t *> before, after;
    for (auto _ : state) {
        frames += time_frames(v, batch) / batch;
        tally_t t;
        for (size_t i = 0; i < v.w.size(); i++) {
            v.w.step(i);
            qarn_aabb_t b = v.w.box(i);
            leaves_of(v.objects[i], before);
            uint64_t t0 = ticks();
            v.move(i, b);
            uint64_t t1 = ticks();
            v.search(i, b, t);
            uint64_t t2 = ticks();
            leaves_of(v.objects[i], after);
            if (before == after) {
                keep += std::max(0.0, double(t1 - t0) - overhead);
                keeps++;
            } else {
                change += std::max(0.0, double(t1 - t0) - overhead);
                changes++;
            }
            search += std::max(0.0, double(t2 - t1) - overhead);
            searches++;
        }
        benchmark::DoNotOptimize(t);
    }
    double total = keep + change + search;
    double frame_ns = frames * 1e9 / double(state.iterations());
    double per_frame = double(state.iterations());
    state.counters["frame_us"] = frame_ns / 1e3;
    state.counters["keep_share"] = keep / total;
    state.counters["change_share"] = change / total;
    state.counters["search_share"] = search / total;
    state.counters["keep_ns"] = keeps ? frame_ns * keep / total / (double(keeps) / per_frame) : 0;
    state.counters["change_ns"] = changes ? frame_ns * change / total / (double(changes) / per_frame) : 0;
    state.counters["search_ns"] = frame_ns * search / total / (double(searches) / per_frame);
    state.counters["changes"] = double(changes) / double(keeps + changes);
}

double stat_min(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}

double stat_max(const std::vector<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}

// Repetitions with their spread; at N = 100 000 a fixed number of frames
// per repetition, so that every repetition times the same frames.
void sizes(benchmark::internal::Benchmark *b, std::initializer_list<int64_t> ns)
{
    for (int64_t n : ns)
        b->Arg(n);
    b->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->ComputeStatistics("min", stat_min)->ComputeStatistics("max", stat_max);
}

// Brute force first: at each N the others are checked against it.
BENCHMARK_TEMPLATE(BM_variant, brute_variant_t)->Apply([](auto *b) { sizes(b, {32, 1000, 10000}); });
BENCHMARK_TEMPLATE(BM_variant, records_variant_t)->Apply([](auto *b) { sizes(b, {32, 1000, 10000}); });
BENCHMARK_TEMPLATE(BM_variant, qarn_variant_t)->Apply([](auto *b) { sizes(b, {32, 1000, 10000}); });
BENCHMARK_TEMPLATE(BM_variant, qarn_variant_t)->Apply([](auto *b) { sizes(b, {100000}); b->Iterations(5); });
BENCHMARK_TEMPLATE(BM_variant, rtree_variant_t)->Apply([](auto *b) { sizes(b, {32, 1000, 10000}); });
BENCHMARK_TEMPLATE(BM_variant, rtree_variant_t)->Apply([](auto *b) { sizes(b, {100000}); b->Iterations(5); });
BENCHMARK(BM_compare)->Apply([](auto *b) { sizes(b, {32, 1000, 10000}); });
BENCHMARK(BM_compare)->Apply([](auto *b) { sizes(b, {100000}); b->Iterations(3); });
BENCHMARK(BM_qarn_costs)->Apply([](auto *b) { sizes(b, {32, 1000, 10000}); });
BENCHMARK(BM_qarn_costs)->Apply([](auto *b) { sizes(b, {100000}); b->Iterations(3); });

}  // namespace

BENCHMARK_MAIN();

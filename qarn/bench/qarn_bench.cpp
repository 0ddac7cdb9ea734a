// Benchmark of the index: one frame of a game-like workload.  N boxes lie
// uniformly over the root box with the same overlap density at every N
// (half-extents 0.5 to 1.5 times 0.6 / sqrt(N)); each frame every object
// moves about a tenth of its size (bouncing off the root's edges), is moved
// in the index, and the index is searched with its box, as the game does
// for its entities.  Variants: qarn (qarn_new(null, 4, 4, 1); max_depth 8 at
// N = 100000), a brute-force scan over bare boxes, the same scan over
// records like the index's (placed boxes, hits through a callback), and a
// Boost.Geometry R*-tree (remove and insert to move).  Every variant must report the same hits: the first frame
// of each run is checked against the others, and a mismatch fails the run.
//
//   build-qarn/qarn/bench/qarn_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>

#include "qarn.h"

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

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

void qarn_frame(world_t &w, qarn_t *q, std::vector<qarn_object_t *> &objects, tally_t &t)
{
    for (size_t i = 0; i < w.size(); i++) {
        w.step(i);
        qarn_aabb_t b = w.box(i);
        objects[i] = qarn_object_move(q, objects[i], nullptr, nullptr, &b);
        qarn_search_t s = {&t, i};
        qarn_search_by_aabb(q, nullptr, nullptr, &b, qarn_hit, &s);
    }
}

void BM_qarn(benchmark::State &state)
{
    world_t w(unsigned(state.range(0)));
    qarn_t *q = qarn_new(nullptr, 4, state.range(0) >= 100000 ? 8 : 4, 1);
    std::vector<qarn_object_t *> objects;
    for (size_t i = 0; i < w.size(); i++) {
        qarn_aabb_t b = w.box(i);
        objects.push_back(qarn_object_new(q, nullptr, nullptr, &b, reinterpret_cast<void *>(uintptr_t(i))));
    }
    tally_t first;
    qarn_frame(w, q, objects, first);
    if (check_first_frame(state, first)) {
        for (auto _ : state) {
            tally_t t;
            qarn_frame(w, q, objects, t);
            benchmark::DoNotOptimize(t);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["hits/search"] = double(first.hits) / double(w.size());
    qarn_free(q);
}

// --- brute force ---

void brute_frame(world_t &w, std::vector<qarn_aabb_t> &boxes, tally_t &t)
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

void BM_brute(benchmark::State &state)
{
    world_t w(unsigned(state.range(0)));
    std::vector<qarn_aabb_t> boxes;
    for (size_t i = 0; i < w.size(); i++)
        boxes.push_back(w.box(i));
    tally_t first;
    brute_frame(w, boxes, first);
    if (check_first_frame(state, first)) {
        for (auto _ : state) {
            tally_t t;
            brute_frame(w, boxes, t);
            benchmark::DoNotOptimize(t);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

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

void records_frame(world_t &w, std::vector<record_t> &records, tally_t &t)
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

void BM_brute_records(benchmark::State &state)
{
    world_t w(unsigned(state.range(0)));
    std::vector<record_t> records;
    for (size_t i = 0; i < w.size(); i++)
        records.push_back({{0, 0}, {0, 0}, w.box(i), reinterpret_cast<void *>(uintptr_t(i))});
    tally_t first;
    records_frame(w, records, first);
    if (check_first_frame(state, first)) {
        for (auto _ : state) {
            tally_t t;
            records_frame(w, records, t);
            benchmark::DoNotOptimize(t);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// --- Boost.Geometry R*-tree ---

using point_t = bg::model::point<float, 2, bg::cs::cartesian>;
using box_t = bg::model::box<point_t>;
using value_t = std::pair<box_t, uint32_t>;
using rtree_t = bgi::rtree<value_t, bgi::rstar<16>>;

box_t to_box(const qarn_aabb_t &b)
{
    return box_t(point_t(b.min.x, b.min.y), point_t(b.max.x, b.max.y));
}

void rtree_frame(world_t &w, rtree_t &tree, std::vector<box_t> &boxes, tally_t &t)
{
    for (size_t i = 0; i < w.size(); i++) {
        w.step(i);
        tree.remove(value_t(boxes[i], uint32_t(i)));
        boxes[i] = to_box(w.box(i));
        tree.insert(value_t(boxes[i], uint32_t(i)));
        tree.query(bgi::intersects(boxes[i]), boost::iterators::make_function_output_iterator([&](const value_t &v) {
                       t.add(i, v.second);
                   }));
    }
}

void BM_rtree(benchmark::State &state)
{
    world_t w(unsigned(state.range(0)));
    std::vector<box_t> boxes;
    std::vector<value_t> values;
    for (size_t i = 0; i < w.size(); i++) {
        boxes.push_back(to_box(w.box(i)));
        values.emplace_back(boxes.back(), uint32_t(i));
    }
    rtree_t tree;  // filled one by one, as the index is
    for (const value_t &v : values)
        tree.insert(v);
    tally_t first;
    rtree_frame(w, tree, boxes, first);
    if (check_first_frame(state, first)) {
        for (auto _ : state) {
            tally_t t;
            rtree_frame(w, tree, boxes, t);
            benchmark::DoNotOptimize(t);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Brute force first: at each N the others are checked against it.
BENCHMARK(BM_brute)->Arg(32)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_brute_records)->Arg(32)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_qarn)->Arg(32)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rtree)->Arg(32)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

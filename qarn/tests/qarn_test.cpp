// Tests of the quadtree index: placing and splitting, moves and resets, the
// two searches and their callbacks, running out of memory in the middle of a
// split, the assertions, and a randomized comparison with a plain reference
// and brute force (qarn_harness.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "check-testing.h"
#include "qarn.h"
#include "qarn_harness.h"

namespace {

// An index freed at the end of the test, with any heap limit lifted.
struct scoped_qarn {
    qarn_t *qarn;
    scoped_qarn(unsigned max_objects = 4, unsigned max_depth = 4, unsigned max_asip = 1,
                const qarn_aabb_t *aabb = nullptr)
        : qarn(qarn_new(aabb, max_objects, max_depth, max_asip))
    {
    }
    ~scoped_qarn()
    {
        pad_fail_after(-1);
        if (qarn)
            qarn_free(qarn);
    }
    operator qarn_t *() const { return qarn; }
    qarn_t *operator->() const { return qarn; }
};

qarn_aabb_t box(float x0, float y0, float x1, float y1)
{
    return {{x0, y0}, {x1, y1}};
}

void *tag(int i)
{
    return reinterpret_cast<void *>(intptr_t(i));
}

int tag_of(void *user)
{
    return int(intptr_t(user));
}

// Hits in the order reported, by user tag.
struct recorder {
    std::vector<int> hits;
    int answer = QARN_SEARCH_HIT;

    static int record(void *data, qarn_object_t *, const v2f_t *, const qarn_aabb_t *, void *user)
    {
        auto *r = static_cast<recorder *>(data);
        r->hits.push_back(tag_of(user));
        return r->answer;
    }
};

std::vector<int> hits_by_box(qarn_t *q, const qarn_aabb_t &b)
{
    recorder r;
    uint32_t n = qarn_search_by_aabb(q, nullptr, nullptr, &b, recorder::record, &r);
    EXPECT_EQ(n, r.hits.size());
    return r.hits;
}

std::vector<int> hits_by_point(qarn_t *q, v2f_t p)
{
    recorder r;
    uint32_t n = qarn_search_by_point(q, &p, recorder::record, &r);
    EXPECT_EQ(n, r.hits.size());
    return r.hits;
}

// The leaf reached from the root by a path of quadrants.
const qarn_node_t *node_at(const qarn_t *q, std::initializer_list<int> path)
{
    const qarn_node_t *n = &q->root;
    for (int i : path) {
        if (!n->children)
            return nullptr;
        n = &n->children[i];
    }
    return n;
}

std::vector<int> leaf_tags(const qarn_node_t *n)
{
    std::vector<int> tags;
    for (const link_t *l = n->refs.next; l != &n->refs; l = l->next)
        tags.push_back(tag_of(link_entry(const_cast<link_t *>(l), qarn_object_ref_t, node_link)->object->user));
    return tags;
}

unsigned refs_of(const qarn_object_t *o)
{
    unsigned n = 0;
    for (const link_t *l = o->refs.next; l != &o->refs; l = l->next)
        n++;
    return n;
}

using ids = std::vector<int>;

// --- Placing and splitting ---

TEST(QarnNew, DefaultRootAndLimits)
{
    scoped_qarn q(4, 4, 1);
    ASSERT_TRUE(q.qarn);
    EXPECT_EQ(q->aabb.min.x, -1.0f);
    EXPECT_EQ(q->aabb.max.y, 1.0f);
    EXPECT_EQ(q->root.center.x, 0.0f);
    EXPECT_EQ(q->root.children, nullptr);
    EXPECT_EQ(q->asip, 0u);
    EXPECT_EQ(q->node_pad->chunk_size, 8192u);
    EXPECT_EQ(q->ref_pad->chunk_size, 8192u);
    EXPECT_EQ(q->object_pad->chunk_size, 8192u);
    qarn_aabb_t custom = box(0, 0, 4, 2);
    scoped_qarn c(1, 2, 3, &custom);
    EXPECT_EQ(c->root.center.x, 2.0f);
    EXPECT_EQ(c->root.center.y, 1.0f);
    EXPECT_EQ(c->max_asip, 3u);
}

TEST(QarnNew, RunsOutOfMemoryAtEachPad)
{
    for (long granted = 0; granted < 3; granted++) {
        pad_fail_after(granted);
        EXPECT_EQ(qarn_new(nullptr, 4, 4, 1), nullptr) << granted;
    }
    pad_fail_after(3);
    qarn_t *q = qarn_new(nullptr, 4, 4, 1);
    EXPECT_TRUE(q);
    pad_fail_after(-1);
    qarn_free(q);
}

TEST(QarnSplit, FifthObjectSplitsAndObjectsFollowTheirQuadrants)
{
    scoped_qarn q;
    // One object per quadrant, then a fifth in quadrant 3.
    qarn_aabb_t boxes[] = {box(-0.9f, 0.1f, -0.8f, 0.2f), box(0.1f, 0.1f, 0.2f, 0.2f), box(-0.9f, -0.9f, -0.8f, -0.8f),
                           box(0.1f, -0.9f, 0.2f, -0.8f), box(0.5f, -0.5f, 0.6f, -0.4f)};
    for (int i = 0; i < 4; i++)
        qarn_object_new(q, nullptr, nullptr, &boxes[i], tag(i));
    EXPECT_EQ(q->root.children, nullptr);
    EXPECT_EQ(q->root.n_objects, 4u);
    qarn_object_new(q, nullptr, nullptr, &boxes[4], tag(4));
    ASSERT_TRUE(q->root.children);
    EXPECT_EQ(q->root.n_objects, 0u);
    EXPECT_TRUE(link_empty(&q->root.refs));
    EXPECT_EQ(leaf_tags(node_at(q, {0})), ids{0});
    EXPECT_EQ(leaf_tags(node_at(q, {1})), ids{1});
    EXPECT_EQ(leaf_tags(node_at(q, {2})), ids{2});
    EXPECT_EQ(leaf_tags(node_at(q, {3})), (ids{3, 4}));
    EXPECT_EQ(node_at(q, {3})->center.x, 0.5f);
    EXPECT_EQ(node_at(q, {3})->center.y, -0.5f);
    EXPECT_EQ(qarn_validate(q), 5u);
}

TEST(QarnSplit, FiveEqualBoxesSplitDownToMaxDepth)
{
    scoped_qarn q;
    qarn_aabb_t b = box(0.6f, 0.6f, 0.61f, 0.61f);
    for (int i = 0; i < 5; i++)
        qarn_object_new(q, nullptr, nullptr, &b, tag(i));
    // Quadrant 1 at every level: (0,1), (0.5,1), (0.5,0.75), (0.5,0.625).
    const qarn_node_t *n = node_at(q, {1, 1, 2, 2});
    ASSERT_TRUE(n);
    EXPECT_EQ(n->children, nullptr);
    EXPECT_EQ(leaf_tags(n), (ids{0, 1, 2, 3, 4}));
    // A leaf at depth 4 takes any number.
    for (int i = 5; i < 12; i++)
        qarn_object_new(q, nullptr, nullptr, &b, tag(i));
    EXPECT_EQ(n->n_objects, 12u);
    EXPECT_EQ(n->children, nullptr);
    EXPECT_EQ(qarn_validate(q), 12u);
}

TEST(QarnSplit, ObjectsCrossingCentersLieInEveryLeafTheyOverlap)
{
    scoped_qarn q(0, 2, 1);  // every leaf that gets an object splits, down to depth 2
    struct {
        qarn_aabb_t b;
        unsigned leaves;
    } cases[] = {
        {box(0.6f, 0.6f, 0.7f, 0.7f), 1},      // inside one depth-2 leaf
        {box(-0.1f, 0.6f, 0.1f, 0.7f), 2},     // across the root's vertical center line
        {box(-0.1f, -0.1f, 0.1f, 0.1f), 4},    // across the root's center
        {box(0.0f, 0.6f, 0.0f, 0.7f), 2},      // on the center line: closed boxes, both sides
        {box(0.5f, 0.5f, 0.5f, 0.5f), 4},      // a point on a depth-1 center
        {box(-1.0f, -1.0f, 1.0f, 1.0f), 16},   // the whole root box: every leaf
    };
    std::vector<qarn_object_t *> objects;
    for (auto &c : cases)
        objects.push_back(qarn_object_new(q, nullptr, nullptr, &c.b, nullptr));
    for (size_t i = 0; i < objects.size(); i++)
        EXPECT_EQ(refs_of(objects[i]), cases[i].leaves) << i;
    qarn_validate(q);
}

TEST(QarnSplit, ZeroLimits)
{
    scoped_qarn deep(0, 3, 1);
    qarn_aabb_t b = box(0.1f, 0.1f, 0.2f, 0.2f);
    qarn_object_new(deep, nullptr, nullptr, &b, nullptr);
    const qarn_node_t *n = node_at(deep, {1, 2, 2});
    ASSERT_TRUE(n);
    EXPECT_EQ(n->children, nullptr);
    EXPECT_EQ(n->n_objects, 1u);

    scoped_qarn flat(4, 0, 1);
    for (int i = 0; i < 20; i++)
        qarn_object_new(flat, nullptr, nullptr, &b, nullptr);
    EXPECT_EQ(flat->root.children, nullptr);
    EXPECT_EQ(flat->root.n_objects, 20u);
}

TEST(QarnObject, RootEdgeAndOutside)
{
    scoped_qarn q;
    qarn_aabb_t touching = box(1.0f, 0.0f, 1.5f, 0.5f);
    qarn_aabb_t outside = box(1.25f, 0.0f, 1.5f, 0.5f);
    qarn_object_t *t = qarn_object_new(q, nullptr, nullptr, &touching, tag(1));
    qarn_object_t *o = qarn_object_new(q, nullptr, nullptr, &outside, tag(2));
    ASSERT_TRUE(t && o);
    EXPECT_EQ(refs_of(t), 1u);
    EXPECT_EQ(refs_of(o), 0u);  // valid, in no leaf
    qarn_aabb_t all = box(-2, -2, 2, 2);
    EXPECT_EQ(hits_by_box(q, all), ids{1});
    EXPECT_EQ(hits_by_point(q, {1.3f, 0.25f}), ids{});  // outside the root: never found
    // Placed by position and anchor: (1.25..1.5) shifted by -0.5 + 1 * 0.125.
    v2f_t pos = {-0.5f, 0.0f}, anchor = {1.0f, 0.0f};
    EXPECT_EQ(qarn_object_move(q, o, &pos, &anchor, nullptr), o);
    EXPECT_EQ(refs_of(o), 1u);
    EXPECT_EQ(hits_by_point(q, {0.875f, 0.25f}), ids{2});
    EXPECT_EQ(hits_by_point(q, {0.874f, 0.25f}), ids{});
    EXPECT_EQ(o->pos.x, -0.5f);   // stored as passed...
    EXPECT_EQ(o->aabb.min.x, 1.25f);  // ...with the box before placing
    EXPECT_EQ(qarn_validate(q), 2u);
}

TEST(QarnObject, MoveWithNothingGivenGoesToTheEndOfItsLeaves)
{
    scoped_qarn q;
    qarn_aabb_t b = box(0.1f, 0.1f, 0.2f, 0.2f);
    qarn_object_t *objects[3];
    for (int i = 0; i < 3; i++)
        objects[i] = qarn_object_new(q, nullptr, nullptr, &b, tag(i));
    EXPECT_EQ(leaf_tags(&q->root), (ids{0, 1, 2}));
    EXPECT_EQ(qarn_object_move(q, objects[0], nullptr, nullptr, nullptr), objects[0]);
    EXPECT_EQ(leaf_tags(&q->root), (ids{1, 2, 0}));
    EXPECT_EQ(hits_by_box(q, b), (ids{1, 2, 0}));
}

TEST(QarnObject, ASplitNodeStaysSplitWhenEmptied)
{
    scoped_qarn q;
    qarn_aabb_t b = box(0.1f, 0.1f, 0.2f, 0.2f);
    std::vector<qarn_object_t *> objects;
    for (int i = 0; i < 5; i++)
        objects.push_back(qarn_object_new(q, nullptr, nullptr, &b, tag(i)));
    ASSERT_TRUE(q->root.children);
    for (qarn_object_t *o : objects)
        qarn_object_free(q, o);
    EXPECT_TRUE(q->root.children);
    EXPECT_EQ(qarn_validate(q), 0u);
    EXPECT_EQ(pad_validate(q->ref_pad), 0u);
    EXPECT_EQ(pad_validate(q->object_pad), 0u);
}

TEST(QarnReset, LeavesOneEmptyLeafAndKeepsTheMemory)
{
    scoped_qarn q(4, 4, 2);
    qarn_aabb_t b = box(0.1f, 0.1f, 0.2f, 0.2f);
    for (int i = 0; i < 200; i++)
        qarn_object_new(q, nullptr, nullptr, &b, tag(i));
    ASSERT_TRUE(q->root.children);
    qarn_reset(q);
    EXPECT_EQ(q->root.children, nullptr);
    EXPECT_EQ(q->root.n_objects, 0u);
    EXPECT_TRUE(link_empty(&q->root.refs));
    EXPECT_EQ(q->root.center.x, 0.0f);
    EXPECT_EQ(q->max_objects, 4u);
    EXPECT_EQ(q->max_depth, 4u);
    EXPECT_EQ(q->max_asip, 2u);
    EXPECT_EQ(qarn_validate(q), 0u);
    // The same work again needs no heap request: the pads kept their chunks.
    pad_fail_after(0);
    for (int i = 0; i < 200; i++)
        ASSERT_TRUE(qarn_object_new(q, nullptr, nullptr, &b, tag(i))) << i;
    EXPECT_EQ(qarn_validate(q), 200u);
}

// --- Searches ---

TEST(QarnSearch, MissingTheRootCallsNothing)
{
    scoped_qarn q;
    qarn_aabb_t b = box(-1, -1, 1, 1);
    qarn_object_new(q, nullptr, nullptr, &b, tag(1));
    recorder r;
    v2f_t outside = {1.01f, 0.0f};
    EXPECT_EQ(qarn_search_by_point(q, &outside, recorder::record, &r), 0u);
    qarn_aabb_t far = box(2, 2, 3, 3);
    EXPECT_EQ(qarn_search_by_aabb(q, nullptr, nullptr, &far, recorder::record, &r), 0u);
    v2f_t pos = {3, 3};  // a box over the root, placed away from it
    EXPECT_EQ(qarn_search_by_aabb(q, &pos, nullptr, &b, recorder::record, &r), 0u);
    EXPECT_TRUE(r.hits.empty());
    EXPECT_EQ(q->asip, 0u);
    // Points on the root's edges and corners are inside.
    for (v2f_t p : {v2f_t{1, 1}, v2f_t{-1, 0}, v2f_t{0, -1}})
        EXPECT_EQ(hits_by_point(q, p), ids{1});
}

TEST(QarnSearch, HitListOrderIsTheLastHitOfTheWalk)
{
    scoped_qarn q(2, 4, 1);
    // A spans children 0 and 1 of the root, B lies in child 0 only; C, in
    // child 3, makes the root split.
    qarn_aabb_t a = box(-0.5f, 0.5f, 0.5f, 0.6f), b = box(-0.8f, 0.2f, -0.7f, 0.3f), c = box(0.5f, -0.5f, 0.6f, -0.4f);
    qarn_object_new(q, nullptr, nullptr, &a, tag('A'));
    qarn_object_new(q, nullptr, nullptr, &b, tag('B'));
    qarn_object_new(q, nullptr, nullptr, &c, tag('C'));
    ASSERT_TRUE(q->root.children);
    ASSERT_FALSE(q->root.children[0].children);
    EXPECT_EQ(leaf_tags(node_at(q, {0})), (ids{'A', 'B'}));
    EXPECT_EQ(leaf_tags(node_at(q, {1})), ids{'A'});
    qarn_aabb_t both = box(-1, 0.1f, 1, 1);
    EXPECT_EQ(hits_by_box(q, both), (ids{'B', 'A'}));
    // Without a callback: each object counted once.
    EXPECT_EQ(qarn_search_by_aabb(q, nullptr, nullptr, &both, nullptr, nullptr), 2u);
}

TEST(QarnSearch, ObjectInFourLeavesIsReportedOnce)
{
    scoped_qarn q(0, 3, 1);
    qarn_aabb_t center = box(-0.1f, -0.1f, 0.1f, 0.1f);
    qarn_object_new(q, nullptr, nullptr, &center, tag(7));
    EXPECT_EQ(hits_by_box(q, box(-1, -1, 1, 1)), ids{7});
    // A search box of zero size on the quadrant edges, tested in four leaves.
    EXPECT_EQ(hits_by_box(q, box(0, 0, 0, 0)), ids{7});
    EXPECT_EQ(hits_by_point(q, {0, 0}), ids{7});
    EXPECT_EQ(qarn_search_by_point(q, &center.min, nullptr, nullptr), 1u);
}

TEST(QarnSearch, AnswersCountAndStop)
{
    scoped_qarn q;
    qarn_aabb_t b = box(0.1f, 0.1f, 0.2f, 0.2f);
    for (int i = 0; i < 3; i++)
        qarn_object_new(q, nullptr, nullptr, &b, tag(i));
    struct {
        int answer;
        uint32_t count;
        size_t calls;
    } cases[] = {
        {QARN_SEARCH_STOP, 0, 1},
        {QARN_SEARCH_HIT_STOP, 1, 1},
        {QARN_SEARCH_SKIP, 0, 3},
        {QARN_SEARCH_HIT, 3, 3},
    };
    v2f_t p = {0.15f, 0.15f};
    for (auto c : cases) {
        recorder r;
        r.answer = c.answer;
        EXPECT_EQ(qarn_search_by_aabb(q, nullptr, nullptr, &b, recorder::record, &r), c.count) << c.answer;
        EXPECT_EQ(r.hits.size(), c.calls) << c.answer;
        r.hits.clear();
        EXPECT_EQ(qarn_search_by_point(q, &p, recorder::record, &r), c.count) << c.answer;
        EXPECT_EQ(r.hits.size(), c.calls) << c.answer;
        // Nothing is left in a list: the next search sees everything again.
        EXPECT_EQ(hits_by_box(q, b), (ids{0, 1, 2})) << c.answer;
    }
    EXPECT_EQ(qarn_validate(q), 3u);
}

// A callback that moves the object it is called for, far away, and creates a
// new object in the search box: nothing is reported twice, nothing new.
struct churn {
    qarn_t *q;
    std::vector<int> hits;
    int next = 100;

    static int cb(void *data, qarn_object_t *object, const v2f_t *pos, const qarn_aabb_t *aabb, void *user)
    {
        auto *c = static_cast<churn *>(data);
        c->hits.push_back(tag_of(user));
        EXPECT_EQ(pos, &object->pos);
        EXPECT_EQ(aabb, &object->aabb);
        v2f_t away = {-1.5f, -1.5f};
        EXPECT_EQ(qarn_object_move(c->q, object, &away, nullptr, nullptr), object);
        qarn_aabb_t b = box(0.1f, 0.1f, 0.2f, 0.2f);
        EXPECT_TRUE(qarn_object_new(c->q, nullptr, nullptr, &b, tag(c->next++)));
        return QARN_SEARCH_HIT;
    }
};

TEST(QarnSearch, CallbackMayMoveAndCreate)
{
    scoped_qarn q(2, 4, 1);
    qarn_aabb_t b = box(0.1f, 0.1f, 0.2f, 0.2f);
    for (int i = 0; i < 4; i++)
        qarn_object_new(q, nullptr, nullptr, &b, tag(i));
    churn c{q, {}};
    EXPECT_EQ(qarn_search_by_aabb(q, nullptr, nullptr, &b, churn::cb, &c), 4u);
    EXPECT_EQ(c.hits, (ids{0, 1, 2, 3}));
    EXPECT_EQ(hits_by_box(q, b), (ids{100, 101, 102, 103}));
    EXPECT_EQ(qarn_validate(q), 4u);  // the moved ones lie outside the root box now
    EXPECT_EQ(pad_validate(q->object_pad), 8u);
}

// Runs a box search from inside a box search's callback.
struct nested {
    qarn_t *q;
    std::vector<int> outer, inner;

    static int inner_cb(void *data, qarn_object_t *, const v2f_t *, const qarn_aabb_t *, void *user)
    {
        static_cast<nested *>(data)->inner.push_back(tag_of(user));
        return QARN_SEARCH_HIT;
    }
    static int outer_cb(void *data, qarn_object_t *, const v2f_t *, const qarn_aabb_t *aabb, void *user)
    {
        auto *n = static_cast<nested *>(data);
        n->outer.push_back(tag_of(user));
        EXPECT_EQ(n->q->asip, 1u);
        EXPECT_EQ(qarn_search_by_aabb(n->q, nullptr, nullptr, aabb, inner_cb, n), 3u);
        EXPECT_EQ(n->q->asip, 1u);
        return QARN_SEARCH_HIT;
    }
};

TEST(QarnSearch, NestedBoxSearchesWithTwoLinkLevels)
{
    scoped_qarn q(4, 4, 2);
    qarn_aabb_t b = box(0.1f, 0.1f, 0.2f, 0.2f);
    for (int i = 0; i < 3; i++)
        qarn_object_new(q, nullptr, nullptr, &b, tag(i));
    nested n{q, {}, {}};
    EXPECT_EQ(qarn_search_by_aabb(q, nullptr, nullptr, &b, nested::outer_cb, &n), 3u);
    EXPECT_EQ(n.outer, (ids{0, 1, 2}));  // the outer search goes on with its own hits
    EXPECT_EQ(n.inner, (ids{0, 1, 2, 0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(q->asip, 0u);
    EXPECT_EQ(qarn_validate(q), 3u);
}

// --- Running out of memory ---

// How far one ref advances the ref pad: the index keeps notes of its own in a
// ref's block, so this is measured rather than worked out from the record.
unsigned ref_step(void)
{
    scoped_qarn q;
    qarn_aabb_t b = box(0.1f, 0.1f, 0.2f, 0.2f);
    qarn_object_new(q, nullptr, nullptr, &b, tag(0));  // one leaf, one ref
    return q->ref_pad->chunk->next_offset;
}

// Fills the current chunk of `pad` until exactly `left` blocks of `step`
// bytes fit in it, and forbids the heap: the next `left` blocks come from
// this chunk and the one after fails.  Returns the filler blocks.
std::vector<void *> leave_room(pad_t *pad, unsigned step, unsigned left)
{
    std::vector<void *> filler;
    if (!pad->chunk || pad->chunk->next_offset + step > pad->chunk_size)
        filler.push_back(pad_get(pad, 0));  // make sure there is a current chunk with room
    while ((pad->chunk_size - pad->chunk->next_offset) / step > left)
        filler.push_back(pad_get(pad, 0));
    pad_fail_after(0);
    return filler;
}

// Objects of a full leaf around the root's center (each in four quadrants),
// a few elsewhere, then one more insertion that splits the leaf while memory
// runs out after `left` more blocks.  Whatever the failure point, only the
// new object is lost.
void split_out_of_memory(bool node_pad, unsigned left)
{
    SCOPED_TRACE(std::string(node_pad ? "node" : "ref") + " pad, room for " + std::to_string(left));
    scoped_qarn q(4, 6, 1);
    model_t model({{-1, -1}, {1, 1}}, 4, 6);
    // Boxes nested around the center, so the children split again.
    std::vector<qarn_aabb_t> boxes = {box(-0.3f, -0.3f, 0.3f, 0.3f), box(-0.02f, -0.02f, 0.02f, 0.02f),
                                      box(-0.1f, -0.01f, 0.01f, 0.1f), box(0.0f, 0.0f, 0.0f, 0.0f)};
    for (size_t i = 0; i < boxes.size(); i++)
        model.add({}, {}, boxes[i], qarn_object_new(q, nullptr, nullptr, &boxes[i], tag(int(i))));
    ASSERT_EQ(q->root.children, nullptr);

    pad_t *pad = node_pad ? q->node_pad : q->ref_pad;
    unsigned step = node_pad ? (4 * sizeof(qarn_node_t) + 15) & ~7u : ref_step();
    std::vector<void *> filler = leave_room(pad, step, left);
    qarn_aabb_t fifth = box(-0.05f, -0.05f, 0.05f, 0.06f);
    qarn_object_t *o = qarn_object_new(q, nullptr, nullptr, &fifth, tag(4));
    pad_fail_after(-1);
    for (void *f : filler)
        pad_put(f);
    if (o) {
        model.add({}, {}, fifth, o);
    } else {
        // The leaf is as it was: unsplit, same objects, same order.
        EXPECT_EQ(q->root.children, nullptr);
        EXPECT_EQ(leaf_tags(&q->root), (ids{0, 1, 2, 3}));
    }
    EXPECT_EQ(qarn_validate(q), model.in_tree());
    EXPECT_EQ(pad_validate(q->object_pad), model.live());
    // Every other object is still a valid handle that searches find, and
    // the index goes on working.
    for (int id = 0; id < 4; id++) {
        qarn_aabb_t b = model.objects[id].aabb;
        std::vector<int> hits = hits_by_box(q, b), expect = model.search_box({}, {}, b);
        EXPECT_EQ(hits, expect) << id;
        EXPECT_EQ(hits_by_point(q, b.max), model.search_point(b.max)) << id;
        EXPECT_EQ(qarn_object_move(q, model.objects[id].handle, nullptr, nullptr, nullptr), model.objects[id].handle);
        model.move(id, nullptr, nullptr, nullptr);
    }
    for (int i = 5; i < 40; i++) {
        qarn_aabb_t b = box(-0.01f * i, -0.01f * i, 0.001f * i, 0.002f * i);
        ASSERT_TRUE(qarn_object_new(q, nullptr, nullptr, &b, tag(i)));
    }
    EXPECT_EQ(qarn_validate(q), model.in_tree() + 35);
}

TEST(QarnOutOfMemory, SplitFailsOnlyTheInsertionUnderWay)
{
    // Room for 0 up to 40 refs: the split needs more than 40 (the objects
    // cross the centers of several levels), so it fails at every step; with
    // a free chunk or enough blocks later it succeeds.
    for (unsigned left = 0; left <= 40; left++)
        split_out_of_memory(false, left);
    for (unsigned left = 0; left <= 8; left++)
        split_out_of_memory(true, left);
}

// Four small objects in the root's corners, so that the root splits once
// more objects come.
void fill_corners(qarn_t *q)
{
    for (int i = 0; i < 4; i++) {
        float x = i & 1 ? 0.8f : -0.9f, y = i & 2 ? -0.9f : 0.8f;
        qarn_aabb_t b = box(x, y, x + 0.1f, y + 0.1f);
        qarn_object_new(q, nullptr, nullptr, &b, tag(100 + i));
    }
}

TEST(QarnOutOfMemory, FailedMoveReleasesTheObject)
{
    scoped_qarn q;
    fill_corners(q);
    qarn_aabb_t b = box(0.1f, 0.1f, 0.2f, 0.2f), c = box(-0.5f, -0.5f, 0.5f, 0.5f);
    qarn_object_t *keep = qarn_object_new(q, nullptr, nullptr, &b, tag(1));
    qarn_object_t *lost = qarn_object_new(q, nullptr, nullptr, &b, tag(2));
    ASSERT_TRUE(q->root.children);
    std::vector<void *> filler = leave_room(q->ref_pad, ref_step(), 0);
    EXPECT_EQ(qarn_object_move(q, lost, nullptr, nullptr, &c), nullptr);
    EXPECT_EQ(qarn_object_new(q, nullptr, nullptr, &c, tag(3)), nullptr);
    pad_fail_after(-1);
    for (void *f : filler)
        pad_put(f);
    EXPECT_EQ(hits_by_box(q, c), ids{1});
    EXPECT_EQ(qarn_validate(q), 5u);
    EXPECT_EQ(pad_validate(q->object_pad), 5u);
    EXPECT_EQ(qarn_object_move(q, keep, nullptr, nullptr, &c), keep);
    EXPECT_EQ(refs_of(keep), 4u);
}

// A callback that moves another object still waiting in the hit list, while
// memory is out: the move fails, the object is released, and the search
// goes on without it.
struct failing_move {
    qarn_object_t *victim;
    std::vector<int> hits;
    qarn_t *q;

    static int cb(void *data, qarn_object_t *, const v2f_t *, const qarn_aabb_t *, void *user)
    {
        auto *f = static_cast<failing_move *>(data);
        f->hits.push_back(tag_of(user));
        if (f->victim) {
            qarn_aabb_t over_four_leaves = box(-0.5f, -0.5f, 0.5f, 0.5f);
            EXPECT_EQ(qarn_object_move(f->q, f->victim, nullptr, nullptr, &over_four_leaves), nullptr);
            f->victim = nullptr;
        }
        return QARN_SEARCH_HIT;
    }
};

TEST(QarnOutOfMemory, ObjectLostDuringASearchIsNotReported)
{
    scoped_qarn q;
    fill_corners(q);
    qarn_aabb_t b = box(0.1f, 0.1f, 0.2f, 0.2f);
    std::vector<qarn_object_t *> objects;
    for (int i = 0; i < 3; i++)
        objects.push_back(qarn_object_new(q, nullptr, nullptr, &b, tag(i)));
    ASSERT_TRUE(q->root.children);
    std::vector<void *> filler = leave_room(q->ref_pad, ref_step(), 0);
    failing_move f{objects[1], {}, q};
    EXPECT_EQ(qarn_search_by_aabb(q, nullptr, nullptr, &b, failing_move::cb, &f), 2u);
    EXPECT_EQ(f.hits, (ids{0, 2}));
    pad_fail_after(-1);
    for (void *p : filler)
        pad_put(p);
    EXPECT_EQ(qarn_validate(q), 6u);
}

// --- Moves across leaf edges ---
//
// A move that changes leaves keeps the refs of the leaves it stays in and
// takes new ones only where it enters; the result must be that of a full
// re-insertion, which the reference model makes.

// The leaves of an object's refs, in the order of its list.
std::vector<const qarn_node_t *> leaves_of(const qarn_object_t *o)
{
    std::vector<const qarn_node_t *> leaves;
    for (const link_t *l = o->refs.next; l != &o->refs; l = l->next)
        leaves.push_back(link_entry(const_cast<link_t *>(l), qarn_object_ref_t, object_link)->node);
    return leaves;
}

// Every box and point search the model can check, in exact order: the box
// of every live object, and its corners.
void expect_searches_match(qarn_t *q, const model_t &model)
{
    for (int id = 0; id < int(model.objects.size()); id++) {
        if (!model.objects[id].live)
            continue;
        const model_t::object_t &o = model.objects[id];
        qarn_aabb_t placed = model.placed(id);
        recorder r;
        qarn_search_by_aabb(q, &o.pos, &o.anchor, &o.aabb, recorder::record, &r);
        EXPECT_EQ(r.hits, model.search_box(o.pos, o.anchor, o.aabb)) << "box of " << id;
        EXPECT_EQ(hits_by_point(q, placed.min), model.search_point(placed.min)) << "corner of " << id;
        EXPECT_EQ(hits_by_point(q, placed.max), model.search_point(placed.max)) << "corner of " << id;
    }
}

TEST(QarnMove, SmallStepsAcrossLeafEdgesMatchTheReference)
{
    // Limits that make a deep tree of small leaves, and the game's own.
    struct {
        unsigned max_objects, max_depth;
    } limits[] = {{1, 5}, {4, 4}, {2, 3}};
    for (auto l : limits) {
        SCOPED_TRACE("max_objects " + std::to_string(l.max_objects) + ", max_depth " + std::to_string(l.max_depth));
        scoped_qarn q(l.max_objects, l.max_depth, 1);
        model_t model({{-1, -1}, {1, 1}}, l.max_objects, l.max_depth);
        std::mt19937 rng(7);
        auto grid = [&](int n) { return float(int(rng() % unsigned(n)) - n / 2) / 16.0f; };
        for (int i = 0; i < 40; i++) {
            float x = grid(32), y = grid(32), w = float(rng() % 6) / 16.0f, h = float(rng() % 6) / 16.0f;
            qarn_aabb_t b = box(x, y, x + w, y + h);
            v2f_t pos = {0, 0};
            model.add(pos, {}, b, qarn_object_new(q, &pos, nullptr, &b, tag(i)));
        }
        unsigned kept_some = 0;
        for (int step = 0; step < 1500; step++) {
            int id = int(rng() % 40);
            model_t::object_t &o = model.objects[id];
            // 1/64 either way along each axis, through the position, so
            // boxes cross edges by a little and come to lie on them; away
            // from the root's edges the object stays in the tree.
            v2f_t d = {float(int(rng() % 3) - 1) / 64.0f, float(int(rng() % 3) - 1) / 64.0f};
            v2f_t pos = {o.pos.x + d.x, o.pos.y + d.y};
            std::vector<const qarn_node_t *> before = leaves_of(o.handle);
            unsigned splits = pad_validate(q->node_pad);
            ASSERT_EQ(qarn_object_move(q, o.handle, &pos, nullptr, nullptr), o.handle);
            model.move(id, &pos, nullptr, nullptr);
            std::vector<const qarn_node_t *> after = leaves_of(o.handle);
            if (before != after && pad_validate(q->node_pad) == splits)
                for (const qarn_node_t *leaf : before)
                    kept_some += std::count(after.begin(), after.end(), leaf) > 0;
            // The object lies at the end of each of its leaves, and a search
            // with its box right after the move reports in the model's order.
            for (const qarn_node_t *leaf : after)
                ASSERT_EQ(leaf_tags(leaf).back(), id);
            const model_t::object_t &m = model.objects[id];
            recorder r;
            qarn_search_by_aabb(q, &m.pos, &m.anchor, &m.aabb, recorder::record, &r);
            ASSERT_EQ(r.hits, model.search_box(m.pos, m.anchor, m.aabb)) << "step " << step;
            if (step % 100 == 0) {
                ASSERT_EQ(qarn_validate(q), model.in_tree()) << "step " << step;
                expect_searches_match(q, model);
            }
        }
        // Many moves changed leaves while keeping others.
        EXPECT_GT(kept_some, 200u);
        EXPECT_EQ(qarn_validate(q), model.in_tree());
        expect_searches_match(q, model);
    }
}

TEST(QarnMove, NeedsMemoryOnlyForTheLeavesItEnters)
{
    scoped_qarn q(1, 4, 1);
    model_t model({{-1, -1}, {1, 1}}, 1, 4);
    // Object 0 lies across the root's center; the others then split its
    // leaves under it, which leaves its refs out of walk order.
    std::vector<qarn_aabb_t> boxes = {box(-0.3f, -0.3f, 0.3f, 0.3f), box(0.1f, 0.1f, 0.2f, 0.2f),
                                      box(-0.2f, 0.05f, -0.1f, 0.15f), box(0.05f, -0.2f, 0.15f, -0.1f)};
    for (size_t i = 0; i < boxes.size(); i++)
        model.add({}, {}, boxes[i], qarn_object_new(q, nullptr, nullptr, &boxes[i], tag(int(i))));
    qarn_object_t *o = model.objects[0].handle;
    unsigned leaves = refs_of(o);
    ASSERT_GT(leaves, 4u);
    // With the heap out and no room left for a ref: the same leaves, and
    // a step that only leaves some, need none.
    std::vector<void *> filler = leave_room(q->ref_pad, ref_step(), 0);
    v2f_t steps[] = {{0, 0}, {-0.06f, -0.06f}};
    for (v2f_t step : steps) {
        EXPECT_EQ(qarn_object_move(q, o, &step, nullptr, nullptr), o);
        model.move(0, &step, nullptr, nullptr);
        EXPECT_EQ(hits_by_box(q, boxes[0]), model.search_box({}, {}, boxes[0]));
    }
    EXPECT_LT(refs_of(o), leaves);
    // Back where it was: it enters leaves again, and that fails.
    v2f_t back = {0, 0};
    EXPECT_EQ(qarn_object_move(q, o, &back, nullptr, nullptr), nullptr);
    model.free(0);
    pad_fail_after(-1);
    for (void *f : filler)
        pad_put(f);
    EXPECT_EQ(qarn_validate(q), model.in_tree());
    expect_searches_match(q, model);
}

// Objects around the root's center in a tree of small leaves, then a move
// of object 0 by a small step that keeps some of its leaves and enters new
// ones, while the heap is out and `left` more blocks fit in the chosen pad:
// the move fails at each allocation in turn, until it has what it needs.
// Failed or not, the index is that of the model: a failed move releases the
// object, every other object stays valid, and searches report in order.
// Returns whether the move succeeded.
bool step_out_of_memory(bool node_pad, unsigned left, v2f_t step, unsigned *leaves)
{
    SCOPED_TRACE(std::string(node_pad ? "node" : "ref") + " pad, room for " + std::to_string(left));
    scoped_qarn q(2, 5, 1);
    model_t model({{-1, -1}, {1, 1}}, 2, 5);
    std::vector<qarn_aabb_t> boxes = {box(-0.2f, -0.2f, 0.1f, 0.1f),   box(0.15f, 0.05f, 0.3f, 0.2f),
                                      box(-0.3f, 0.12f, -0.1f, 0.3f),  box(0.13f, -0.3f, 0.2f, -0.13f),
                                      box(-0.05f, -0.05f, 0.0f, 0.0f), box(0.11f, 0.11f, 0.12f, 0.12f),
                                      box(-0.5f, -0.5f, -0.45f, -0.45f), box(0.12f, -0.1f, 0.13f, -0.09f),
                                      box(0.12f, -0.08f, 0.13f, -0.07f)};
    for (size_t i = 0; i < boxes.size(); i++)
        model.add({}, {}, boxes[i], qarn_object_new(q, nullptr, nullptr, &boxes[i], tag(int(i))));
    // Placed again after the splits the others made, object 0 has its refs
    // in walk order: what a move that keeps refs starts from.
    qarn_object_t *o = model.objects[0].handle;
    EXPECT_EQ(qarn_object_move(q, o, nullptr, nullptr, nullptr), o);
    model.move(0, nullptr, nullptr, nullptr);
    unsigned splits = pad_validate(q->node_pad);
    pad_t *pad = node_pad ? q->node_pad : q->ref_pad;
    unsigned size = node_pad ? (4 * sizeof(qarn_node_t) + 15) & ~7u : ref_step();
    std::vector<void *> filler = leave_room(pad, size, left);
    qarn_object_t *moved = qarn_object_move(q, o, &step, nullptr, nullptr);
    pad_fail_after(-1);
    for (void *f : filler)
        pad_put(f);
    if (moved) {
        EXPECT_EQ(moved, o);
        model.move(0, &step, nullptr, nullptr);
        *leaves = refs_of(o);
    } else {
        model.free(0);
    }
    EXPECT_EQ(qarn_validate(q), model.in_tree());
    EXPECT_EQ(pad_validate(q->object_pad), model.live());
    // A split made before the failure stays, which the model does not do:
    // then only the sets of hits are the model's.
    if (pad_validate(q->node_pad) == (model.nodes.size() - 1) / 4) {
        expect_searches_match(q, model);
    } else {
        EXPECT_FALSE(moved);
        EXPECT_GT(pad_validate(q->node_pad), splits);
        for (int id = 1; id < int(boxes.size()); id++) {
            std::vector<int> hits = hits_by_box(q, boxes[id]), brute = model.brute_box({}, {}, boxes[id]);
            std::sort(hits.begin(), hits.end());
            EXPECT_EQ(hits, brute) << id;
        }
    }
    // Every other object is still a valid handle that moves.
    for (int id = 1; id < int(boxes.size()); id++)
        EXPECT_EQ(qarn_object_move(q, model.objects[id].handle, nullptr, nullptr, nullptr), model.objects[id].handle);
    return moved != nullptr;
}

TEST(QarnMove, SmallStepFailsAtEachAllocation)
{
    // Object 0 lies in 15 leaves.  Up by a little it keeps them all and
    // enters 3 more; right by a little it enters 4, one of which then holds
    // too many objects and splits; up and right by more it leaves 2 of its
    // leaves, enters 8 and makes one split.
    struct {
        bool node_pad;
        v2f_t step;
    } cases[] = {{false, {0.0f, 0.04f}}, {false, {0.04f, 0.0f}}, {false, {0.1f, 0.1f}}, {true, {0.04f, 0.0f}},
                 {true, {0.1f, 0.1f}}};
    for (auto c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step.x) + ", " + std::to_string(c.step.y));
        unsigned left = 0, leaves = 0;
        while (!step_out_of_memory(c.node_pad, left, c.step, &leaves) && left < 64)
            left++;
        // The move needed memory: it failed at the first allocations, and
        // took fewer refs than it has leaves.
        EXPECT_GT(left, 0u);
        if (!c.node_pad) {
            EXPECT_LT(left, leaves);
        }
        EXPECT_LT(left, 64u);
    }
}

// --- Assertions ---

int answer_4(void *, qarn_object_t *, const v2f_t *, const qarn_aabb_t *, void *)
{
    return 4;
}
int answer_minus_1(void *, qarn_object_t *, const v2f_t *, const qarn_aabb_t *, void *)
{
    return -1;
}
int search_again(void *data, qarn_object_t *, const v2f_t *, const qarn_aabb_t *aabb, void *)
{
    qarn_search_by_aabb(static_cast<qarn_t *>(data), nullptr, nullptr, aabb, nullptr, nullptr);
    return QARN_SEARCH_HIT;
}

TEST(QarnDeath, MisuseStopsWithTheViolatedCondition)
{
    qarn_t *q = qarn_new(nullptr, 4, 4, 1);
    qarn_aabb_t b = box(0, 0, 1, 1), bad_x = box(1, 0, 0, 1), bad_y = box(0, 1, 1, 0);
    qarn_aabb_t nan_box = box(std::nanf(""), 0, 1, 1);
    qarn_object_t *o = qarn_object_new(q, nullptr, nullptr, &b, nullptr);
    v2f_t p = {0.5f, 0.5f};
    EXPECT_ASSERTION(qarn_object_new(nullptr, nullptr, nullptr, &b, nullptr), "qarn");
    EXPECT_ASSERTION(qarn_object_move(nullptr, o, nullptr, nullptr, nullptr), "qarn");
    EXPECT_ASSERTION(qarn_object_free(nullptr, o), "qarn");
    EXPECT_ASSERTION(qarn_reset(nullptr), "qarn");
    EXPECT_ASSERTION(qarn_free(nullptr), "qarn");
    EXPECT_ASSERTION(qarn_search_by_point(nullptr, &p, nullptr, nullptr), "qarn");
    EXPECT_ASSERTION(qarn_search_by_aabb(nullptr, nullptr, nullptr, &b, nullptr, nullptr), "qarn");
    EXPECT_ASSERTION(qarn_object_move(q, nullptr, nullptr, nullptr, nullptr), "object");
    EXPECT_ASSERTION(qarn_object_free(q, nullptr), "object");
    EXPECT_ASSERTION(qarn_object_new(q, nullptr, nullptr, nullptr, nullptr), "object_aabb");
    EXPECT_ASSERTION(qarn_object_new(q, nullptr, nullptr, &bad_x, nullptr), "object_aabb->min.x <= object_aabb->max.x");
    EXPECT_ASSERTION(qarn_object_new(q, nullptr, nullptr, &nan_box, nullptr), "object_aabb->min.x <= object_aabb->max.x");
    EXPECT_ASSERTION(qarn_object_new(q, nullptr, nullptr, &bad_y, nullptr), "object_aabb->min.y <= object_aabb->max.y");
    EXPECT_ASSERTION(qarn_object_move(q, o, nullptr, nullptr, &bad_x),
                     "!object_aabb || object_aabb->min.x <= object_aabb->max.x");
    EXPECT_ASSERTION(qarn_object_move(q, o, nullptr, nullptr, &bad_y),
                     "!object_aabb || object_aabb->min.y <= object_aabb->max.y");
    EXPECT_ASSERTION(qarn_search_by_point(q, nullptr, nullptr, nullptr), "point");
    EXPECT_ASSERTION(qarn_search_by_aabb(q, nullptr, nullptr, nullptr, nullptr, nullptr), "search_aabb");
    EXPECT_ASSERTION(qarn_search_by_aabb(q, nullptr, nullptr, &b, search_again, q), "qarn->asip < qarn->max_asip");
    EXPECT_ASSERTION(qarn_search_by_aabb(q, nullptr, nullptr, &b, answer_4, nullptr), "0");
    EXPECT_ASSERTION(qarn_search_by_point(q, &p, answer_minus_1, nullptr), "0");
    qarn_t *none = qarn_new(nullptr, 4, 4, 0);
    EXPECT_ASSERTION(qarn_search_by_aabb(none, nullptr, nullptr, &b, nullptr, nullptr), "qarn->asip < qarn->max_asip");
    qarn_free(none);
    qarn_free(q);
}

// --- Against the reference ---

struct seeded_source : source_t {
    std::mt19937 rng;
    explicit seeded_source(unsigned seed) : rng(seed) {}
    unsigned pick(unsigned n) override { return unsigned(rng() % n); }
    bool done() const override { return false; }
};

TEST(QarnDifferential, RandomOperationsMatchTheReference)
{
    unsigned searches = 0, hits = 0, failures = 0;
    for (unsigned seed = 1; seed <= 300; seed++) {
        seeded_source src(seed);
        qarn_aabb_t root = seed % 5 == 4 ? box(-1.25f, -0.75f, 0.75f, 1.0f) : box(-1, -1, 1, 1);
        unsigned max_objects = seed % 6, max_depth = (seed / 6) % 7, max_asip = 1 + seed % 3;
        harness_t h(src, root, max_objects, max_depth, max_asip, seed % 4 == 3);
        for (int step = 0; step < 300 && h.step(); step++) {
        }
        h.validate();
        ASSERT_TRUE(h.ok()) << "seed " << seed << " (max_objects " << max_objects << ", max_depth " << max_depth
                            << ", max_asip " << max_asip << "): " << h.error;
        searches += h.searches;
        hits += h.hits;
        failures += h.failures_seen;
    }
    // The runs did search, find things and run out of memory.
    EXPECT_GT(searches, 10000u);
    EXPECT_GT(hits, 5000u);
    EXPECT_GT(failures, 50u);
    std::printf("%u searches, %u hits, %u insertions failed on purpose\n", searches, hits, failures);
}

}  // namespace

// qarn.cpp: the quadtree index; see qarn.h for the design and the rules.
//
// Three facts keep the hot paths short.  First, every object in a leaf overlaps
// that leaf's box, and a walk only enters a node whose box overlaps the box it
// carries; given that, the box overlaps quadrant i exactly when it reaches the
// center on that quadrant's side, so the quadrants a box enters come from four
// comparisons with the center, with no quadrant boxes formed (the other
// comparisons of a full overlap test are already known to hold).  Second,
// no walk carries node boxes: only a split needs one, and the leaf that
// splits finds its box by a second walk from the root.  Third, a box search's
// link k is in a list only while that search holds the object, so an object
// hit again in another leaf moves to the tail of the hits by that link alone,
// with no visited set to keep or clear.
//
// Walks recurse only into inner children: leaves among the children entered
// are handled in place, and the last child entered by looping.
//
// Most walks need not be made at all.  A walk is a function of a handful of
// comparisons, so an insertion notes the range of boxes that would answer
// them all alike (the walk bounds, kept in front of the object's record).  A
// move whose new box lies in that range keeps the object's refs and only
// moves them to the ends of their leaves' lists, which is all a full
// re-insertion would change; and a box search whose box lies in the range of
// the object placed last visits that object's leaves, found through its refs.
// Games move an object a little, then search with its box: both steps skip
// the tree.  A move whose box leaves the range still walks the tree, but
// keeps the refs of the leaves it stays in (see "Moves that change leaves").
//
// A split is built beside the leaf: its objects get new refs in the children
// while the leaf keeps its own, which are released only once every object is
// placed.  If memory runs out half way the children are discarded and the
// leaf is exactly as it was, so only the insertion under way fails.
#include "qarn.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <limits>

#include "check.h"

namespace {

// --- Boxes ---

// The box placed by pos and anchor: shifted by pos + anchor * (max - min) * 0.5.
inline qarn_aabb_t _place(const v2f_t &pos, const v2f_t &anchor, const qarn_aabb_t &aabb)
{
    float sx = pos.x + anchor.x * (aabb.max.x - aabb.min.x) * 0.5f;
    float sy = pos.y + anchor.y * (aabb.max.y - aabb.min.y) * 0.5f;
    return {{aabb.min.x + sx, aabb.min.y + sy}, {aabb.max.x + sx, aabb.max.y + sy}};
}

inline qarn_aabb_t _object_box(const qarn_object_t *object)
{
    return _place(object->pos, object->anchor, object->aabb);
}

// Closed boxes: touching counts.  Any comparison with a NaN fails.
inline bool aabb_overlap(const qarn_aabb_t &a, const qarn_aabb_t &b)
{
    return (b.max.x >= a.min.x) & (a.max.x >= b.min.x) & (b.max.y >= a.min.y) & (a.max.y >= b.min.y);
}

// Only a strict comparison rejects, so a NaN coordinate counts as inside.
inline bool aabb_contains_point(const qarn_aabb_t &aabb, v2f_t point)
{
    return !(aabb.min.x > point.x) & !(point.x > aabb.max.x) & !(aabb.min.y > point.y) &
           !(point.y > aabb.max.y);
}

// Quadrant i of `parent` around `center` (0 upper left, 1 upper right, 2 lower
// left, 3 lower right).
inline qarn_aabb_t _quadrant(const qarn_aabb_t &parent, v2f_t center, unsigned i)
{
    qarn_aabb_t q;
    q.min.x = (i & 1) ? center.x : parent.min.x;
    q.max.x = (i & 1) ? parent.max.x : center.x;
    q.min.y = (i & 2) ? parent.min.y : center.y;
    q.max.y = (i & 2) ? center.y : parent.max.y;
    return q;
}

void init_quadrants(qarn_aabb_t *quadrants, const qarn_aabb_t *parent_aabb, const v2f_t *quadrants_center)
{
    ASSERT(quadrants);
    ASSERT(parent_aabb);
    ASSERT(quadrants_center);
    for (unsigned i = 0; i < 4; i++)
        quadrants[i] = _quadrant(*parent_aabb, *quadrants_center, i);
}

// Bit i set when `box` overlaps quadrant i of a node with this center, given
// that `box` overlaps the node's box.  Never 0 for a box with min <= max.
inline unsigned _quadrant_mask(const qarn_aabb_t &box, v2f_t center)
{
    unsigned left = box.min.x <= center.x;
    unsigned right = box.max.x >= center.x;
    unsigned up = box.max.y >= center.y;
    unsigned down = box.min.y <= center.y;
    return (left & up) | (right & up) << 1 | (left & down) << 2 | (right & down) << 3;
}

// The quadrant a point in a node's box goes to: the first one containing it.
inline unsigned _point_quadrant(v2f_t point, v2f_t center)
{
    return unsigned(point.x > center.x) | unsigned(point.y < center.y) << 1;
}

// --- Walk bounds ---
//
// Where an insertion goes is decided by comparisons of single coordinates of
// the placed box: with the root box, then with the center of every inner node
// the walk enters.  Each outcome bounds one coordinate from one side, so all
// boxes whose coordinates lie within the bounds collected on the way take the
// same walk and land in the same leaves.  Per coordinate the interval is
// (lo, hi] for min.x and min.y and [lo, hi) for max.x and max.y, matching
// the <= and >= of the comparisons; a NaN fails every test.  The walk stays
// valid until one of the object's leaves splits, which forgets the bounds.
struct _walk_bounds_t {
    qarn_aabb_t lo;
    qarn_aabb_t hi;
};

constexpr float _inf = std::numeric_limits<float>::infinity();

// Bounds that no box lies within.
inline void _walk_forget(_walk_bounds_t *walk)
{
    walk->lo.min.x = _inf;
}

// Whether the bounds were forgotten: only then is lo.min.x +infinity, since
// a walk raises it only to a node center that the box's min.x exceeds.
inline bool _walk_forgotten(const _walk_bounds_t &walk)
{
    return walk.lo.min.x == _inf;
}

// The bounds of the first step, the test against the root box.
inline void _walk_start(_walk_bounds_t *walk, const qarn_aabb_t &root)
{
    walk->lo = {{-_inf, -_inf}, root.min};
    walk->hi = {root.max, {_inf, _inf}};
}

// Narrows the bounds by the four comparisons of `box` with an inner node's
// center: each outcome of each comparison bounds its coordinate from one
// side.  The comparisons go either way at random in a real walk, so each
// picks from a pair (the center, or an infinity that changes nothing)
// instead of taking a branch.  A NaN center answers every comparison the same
// way for any box, and std::min and std::max leave it out.  Forgotten bounds
// stay forgotten: lo.min.x only grows.
inline void _walk_narrow(_walk_bounds_t *walk, const qarn_aabb_t &box, v2f_t center)
{
    const float x[2] = {center.x, _inf}, y[2] = {center.y, _inf};
    const float neg_x[2] = {center.x, -_inf}, neg_y[2] = {center.y, -_inf};
    unsigned left = box.min.x <= center.x, right = box.max.x >= center.x;
    unsigned down = box.min.y <= center.y, up = box.max.y >= center.y;
    walk->hi.min.x = std::min(walk->hi.min.x, x[!left]);
    walk->lo.min.x = std::max(walk->lo.min.x, neg_x[left]);
    walk->lo.max.x = std::max(walk->lo.max.x, neg_x[!right]);
    walk->hi.max.x = std::min(walk->hi.max.x, x[right]);
    walk->hi.min.y = std::min(walk->hi.min.y, y[!down]);
    walk->lo.min.y = std::max(walk->lo.min.y, neg_y[down]);
    walk->lo.max.y = std::max(walk->lo.max.y, neg_y[!up]);
    walk->hi.max.y = std::min(walk->hi.max.y, y[up]);
}

// Whether `box` takes the walk the bounds were collected on.
inline bool _walk_same(const _walk_bounds_t &walk, const qarn_aabb_t &box)
{
    return (walk.lo.min.x < box.min.x) & (box.min.x <= walk.hi.min.x) & (walk.lo.min.y < box.min.y) &
           (box.min.y <= walk.hi.min.y) & (walk.lo.max.x <= box.max.x) & (box.max.x < walk.hi.max.x) &
           (walk.lo.max.y <= box.max.y) & (box.max.y < walk.hi.max.y);
}

// --- Nodes and refs ---

void init_node(qarn_node_t *node, const qarn_aabb_t *aabb)
{
    ASSERT(node);
    ASSERT(aabb);
    node->center.x = (aabb->max.x - aabb->min.x) * 0.5f + aabb->min.x;
    node->center.y = (aabb->max.y - aabb->min.y) * 0.5f + aabb->min.y;
    node->children = nullptr;
    node->n_objects = 0;
    link_init(&node->refs);
}

inline qarn_object_ref_t *_node_ref(link_t *link)
{
    return link_entry(link, qarn_object_ref_t, node_link);
}

inline qarn_object_ref_t *_object_ref(link_t *link)
{
    return link_entry(link, qarn_object_ref_t, object_link);
}

inline qarn_object_t *_search_entry(link_t *link, unsigned k)
{
    return reinterpret_cast<qarn_object_t *>(reinterpret_cast<char *>(link - k) -
                                             offsetof(qarn_object_t, search_links));
}

// A ref's block holds the public record, then the placed box of its object,
// written whenever the object is placed: the index's only copy of it.  A
// leaf walk tells the objects that miss a search box from the refs alone,
// without touching the objects.
struct _ref_block_t {
    qarn_object_ref_t ref;
    qarn_aabb_t box;
};

inline qarn_aabb_t &_ref_box(qarn_object_ref_t *ref)
{
    return reinterpret_cast<_ref_block_t *>(ref)->box;
}

// What the index notes about an object in front of its public record, in
// the same block (the record's max_asip search links follow it).  The
// handle points at the record.
struct _object_notes_t {
    _walk_bounds_t walk;  // bounds of the walk of the last placing
};

static_assert(sizeof(_object_notes_t) % 8 == 0, "the record behind the notes must stay 8-byte aligned");

inline std::size_t _object_block_size(const qarn_t *qarn)
{
    return sizeof(_object_notes_t) + sizeof(qarn_object_t) + std::size_t(qarn->max_asip) * sizeof(link_t);
}

inline _object_notes_t *_object_notes(qarn_object_t *object)
{
    return reinterpret_cast<_object_notes_t *>(object) - 1;
}

inline _walk_bounds_t *_object_walk(qarn_object_t *object)
{
    return &_object_notes(object)->walk;
}

// The index's record and what the index keeps beyond it, in one allocation.
// `placed` is the object placed most recently, or null: a box search whose
// box lies within that object's walk bounds takes the object's walk, so it
// visits exactly the object's leaves, in the order of the object's refs
// (made in walk order, and kept so by every move while the walk bounds
// hold).  Being placed last, the object lies at the tail of each of those
// leaves.  A game searching with the box it has just moved an object to
// takes this path.
struct _qarn_state_t {
    qarn_t qarn;
    qarn_object_t *placed;
};

inline _qarn_state_t *_state(qarn_t *qarn)
{
    return reinterpret_cast<_qarn_state_t *>(qarn);
}

// Takes the object out of every leaf and gives its refs back.  The object's
// own list is dropped as a whole rather than ref by ref.
void unlink_object(qarn_object_t *object)
{
    ASSERT(object);
    link_t *pos, *n;
    link_for_each_safe(pos, n, &object->refs) {
        qarn_object_ref_t *ref = _object_ref(pos);
        link_remove(&ref->node_link);
        ref->node->n_objects--;
        pad_put(ref);
    }
    link_init(&object->refs);
}

// Takes the object out of the index and out of the hit lists of the box
// searches running now, so that an object that dies during a search (its
// move failed, say) is simply not reported, then releases it.
void remove_object(qarn_t *qarn, qarn_object_t *object)
{
    unlink_object(object);
    for (unsigned k = 0; k < qarn->asip; k++)
        link_remove(&object->search_links[k]);
    if (_state(qarn)->placed == object)
        _state(qarn)->placed = nullptr;
    pad_put(_object_notes(object));
}

// Undoes a split that could not be completed: releases every ref in the
// subtree below `node` and the child blocks, and makes `node` a leaf again.
// The refs `node` itself holds were never touched.
void _discard_children(qarn_node_t *node)
{
    qarn_node_t *children = node->children;
    for (unsigned i = 0; i < 4; i++) {
        qarn_node_t *child = &children[i];
        if (child->children) {
            _discard_children(child);
            continue;
        }
        link_t *pos, *n;
        link_for_each_safe(pos, n, &child->refs) {
            qarn_object_ref_t *ref = _node_ref(pos);
            link_remove(&ref->object_link);
            pad_put(ref);
        }
    }
    pad_put(children);
    node->children = nullptr;
}

bool split_node(qarn_t *qarn, unsigned depth, qarn_node_t *node, const qarn_aabb_t *node_aabb);

// Finds the box of `target`, a node of the subtree of `node` (whose box is
// node_aabb) that `box` overlaps, by walking down the quadrants `box`
// enters.  Inserting carries no node boxes, since only a split needs one.
bool _find_box(const qarn_node_t *node, const qarn_aabb_t &node_aabb, const qarn_node_t *target,
                      const qarn_aabb_t &box, qarn_aabb_t *found)
{
    if (node == target) {
        *found = node_aabb;
        return true;
    }
    if (!node->children)
        return false;
    for (unsigned mask = _quadrant_mask(box, node->center); mask; mask &= mask - 1) {
        unsigned i = std::countr_zero(mask);
        if (_find_box(&node->children[i], _quadrant(node_aabb, node->center, i), target, box, found))
            return true;
    }
    return false;
}

// Splits `leaf` (at `depth`), which `box` overlaps.  Kept out of line: the
// walks inline the common path of a leaf that takes one more object.
[[gnu::noinline]] bool _split_leaf(qarn_t *qarn, unsigned depth, qarn_node_t *leaf, const qarn_aabb_t &box)
{
    qarn_aabb_t leaf_aabb;
    bool found = _find_box(&qarn->root, qarn->aabb, leaf, box, &leaf_aabb);
    ASSERT(found);
    return split_node(qarn, depth + 1, leaf, &leaf_aabb);
}

// Adds a ref of `object`, whose placed box is `box`, at the tail of `leaf`
// (at `depth`), and in the object's refs in front of `at` (the object's
// refs head itself for the tail), and splits the leaf when it grows too big.
inline bool _add_to_leaf(qarn_t *qarn, unsigned depth, qarn_node_t *leaf, qarn_object_t *object,
                                const qarn_aabb_t &box, link_t *at)
{
    auto *ref = static_cast<qarn_object_ref_t *>(pad_get(qarn->ref_pad, sizeof(_ref_block_t)));
    if (!ref)
        return false;
    _ref_box(ref) = box;
    ref->object = object;
    ref->node = leaf;
    link_append(at, &ref->object_link);
    link_append(&leaf->refs, &ref->node_link);
    if (++leaf->n_objects <= qarn->max_objects || depth >= qarn->max_depth)
        return true;
    return _split_leaf(qarn, depth, leaf, box);
}

// Places `object`, whose placed box `box` overlaps the box of `node`, in
// every leaf of the subtree of `node` (at `depth`) that it overlaps,
// splitting leaves that grow too big; the new refs go into the object's
// refs in front of `at`.  False when memory ran out; refs made so far stay
// for the caller to release with the object.  Children that are
// leaves are filled here; inner ones are entered by recursion, except the
// last, by looping.
bool add_object(qarn_t *qarn, unsigned depth, qarn_node_t *node, qarn_object_t *object,
                       const qarn_aabb_t &box, link_t *at)
{
    _walk_bounds_t *walk = _object_walk(object);
    while (qarn_node_t *children = node->children) {
        _walk_narrow(walk, box, node->center);
        unsigned mask = _quadrant_mask(box, node->center);
        unsigned last = 31 - std::countl_zero(mask);
        depth++;
        for (mask &= ~(1u << last); mask; mask &= mask - 1) {
            qarn_node_t *child = &children[std::countr_zero(mask)];
            bool added = child->children ? add_object(qarn, depth, child, object, box, at)
                                         : _add_to_leaf(qarn, depth, child, object, box, at);
            if (!added)
                return false;
        }
        node = &children[last];
    }
    return _add_to_leaf(qarn, depth, node, object, box, at);
}

// Turns a leaf into an inner node whose children (at `depth`) hold its
// objects in the leaf's order.  False, with the leaf as it was, when memory
// ran out.
bool split_node(qarn_t *qarn, unsigned depth, qarn_node_t *node, const qarn_aabb_t *node_aabb)
{
    ASSERT(node);
    ASSERT(node_aabb);
    ASSERT(!node->children);
    auto *children = static_cast<qarn_node_t *>(pad_get(qarn->node_pad, 4 * sizeof(qarn_node_t)));
    if (!children)
        return false;
    qarn_aabb_t quadrants[4];
    init_quadrants(quadrants, node_aabb, &node->center);
    for (unsigned i = 0; i < 4; i++)
        init_node(&children[i], &quadrants[i]);
    node->children = children;

    link_t *pos, *n;
    for (pos = node->refs.next; pos != &node->refs; pos = pos->next) {
        qarn_object_ref_t *ref = _node_ref(pos);
        qarn_object_t *object = ref->object;
        // Its walk now goes on below this node.
        _walk_forget(_object_walk(object));
        qarn_aabb_t box = _ref_box(ref);
        for (unsigned mask = _quadrant_mask(box, node->center); mask; mask &= mask - 1) {
            unsigned i = std::countr_zero(mask);
            if (!add_object(qarn, depth, &children[i], object, box, &object->refs)) {
                _discard_children(node);
                return false;
            }
        }
    }
    // Every object is placed below: the leaf's own refs go.
    link_for_each_safe(pos, n, &node->refs) {
        qarn_object_ref_t *ref = _node_ref(pos);
        link_remove(&ref->object_link);
        pad_put(ref);
    }
    link_init(&node->refs);
    node->n_objects = 0;
    return true;
}

// --- Moves that change leaves ---
//
// A move whose box leaves the walk bounds still keeps most of its leaves:
// objects move a little.  A full re-insertion would give back every ref and
// take new ones; the result it leaves (the same leaves, the object at the end
// of each, its own refs in walk order) needs only the refs of the leaves the
// object enters to be new.  The move walks the tree with the new box as an
// insertion does, and carries beside it whether the old box, too, reaches
// the node: a leaf both boxes reach keeps its ref, moved to the end of the
// leaf's list.  While the walk bounds hold, the object's refs lie in walk
// order (a split of one of its leaves, the only thing that breaks that
// order, forgets the bounds), and so do the leaves of the new walk: the kept
// ref of a leaf is the first of the old ones still waiting, once those of
// leaves that come earlier in the walk, which the object leaves, are given
// back.  New refs go in front of the waiting ones, so the object's list ends
// in the new walk's order without moving a kept ref in it.  Once a split
// forgot the bounds, the kept ref is looked for among the waiting ones and
// moved in front of them: slower, but rare (only the first move after a
// split of one of the object's leaves), and it needs no memory either.

// The old refs of a moving object not yet kept or given back: those in the
// object's refs from `next` up to `last`, or none once `last` is null.  New
// refs go in front of `next`, which is the object's refs head once none
// wait.  (A split during the move appends the object's refs in the new
// leaves behind the waiting ones and forgets the walk, so their order no
// longer matters.)
struct _move_t {
    link_t *next;
    link_t *last;
    link_t *head;
    bool ordered;  // the waiting refs lie in walk order
};

// The next waiting ref, taken from the waiting ones.
inline qarn_object_ref_t *_move_take(_move_t *move)
{
    ASSERT(move->last);
    link_t *link = move->next;
    if (link == move->last) {
        move->last = nullptr;
        move->next = move->head;
    } else {
        move->next = link->next;
    }
    return _object_ref(link);
}

// Moves a ref to the tail of its leaf's list.  Whether it is there already
// is a coin toss to the branch predictor, and moving the tail to the tail
// changes nothing, so it always moves.
inline void _to_leaf_tail(qarn_node_t *leaf, qarn_object_ref_t *ref)
{
    link_remove(&ref->node_link);
    link_append(&leaf->refs, &ref->node_link);
}

// Gives back a ref of an object that leaves its leaf.
inline void _drop_ref(qarn_object_ref_t *ref)
{
    link_remove(&ref->object_link);
    link_remove(&ref->node_link);
    ref->node->n_objects--;
    pad_put(ref);
}

// `leaf`, which both boxes reach, keeps its ref of the object: the waiting
// refs in front of it belong to leaves the object leaves.  The ref goes to
// the tail of the leaf's list, as a new ref would; the leaf's count does not
// change, so it does not split.
inline void _keep_in_leaf(qarn_node_t *leaf, const qarn_aabb_t &box, _move_t *move)
{
    qarn_object_ref_t *ref;
    if (move->ordered) {
        while ((ref = _move_take(move))->node != leaf)
            _drop_ref(ref);
    } else {
        ASSERT(move->last);
        link_t *link = move->next;
        while (_object_ref(link)->node != leaf) {
            ASSERT(link != move->last);
            link = link->next;
        }
        if (link == move->next) {
            ref = _move_take(move);
        } else {
            if (link == move->last)
                move->last = link->prev;
            link_remove(link);
            link_append(move->next, link);  // in front of the waiting ones
            ref = _object_ref(link);
        }
    }
    _ref_box(ref) = box;
    _to_leaf_tail(leaf, ref);
}

// Places `object` in every leaf of the subtree of `node` (at `depth`) that
// its new placed box `box` overlaps, as add_object does, when its old placed
// box `old` overlaps the box of `node` too: leaves that `old` reaches keep
// their refs; subtrees that `old` misses are filled by add_object.  False
// when memory ran out.
bool _move_object(qarn_t *qarn, unsigned depth, qarn_node_t *node, qarn_object_t *object,
                         const qarn_aabb_t &box, const qarn_aabb_t &old, _move_t *move)
{
    _walk_bounds_t *walk = _object_walk(object);
    while (qarn_node_t *children = node->children) {
        _walk_narrow(walk, box, node->center);
        unsigned mask = _quadrant_mask(box, node->center);
        unsigned old_mask = _quadrant_mask(old, node->center);
        unsigned last = 31 - std::countl_zero(mask);
        depth++;
        for (mask &= ~(1u << last); mask; mask &= mask - 1) {
            unsigned i = std::countr_zero(mask);
            qarn_node_t *child = &children[i];
            bool added = true;
            if (!(old_mask >> i & 1))
                added = child->children ? add_object(qarn, depth, child, object, box, move->next)
                                        : _add_to_leaf(qarn, depth, child, object, box, move->next);
            else if (child->children)
                added = _move_object(qarn, depth, child, object, box, old, move);
            else
                _keep_in_leaf(child, box, move);
            if (!added)
                return false;
        }
        node = &children[last];
        if (!(old_mask >> last & 1))
            return add_object(qarn, depth, node, object, box, move->next);
    }
    _keep_in_leaf(node, box, move);
    return true;
}

// Files the object by its stored values.  An object missing the root box is
// kept outside the tree.  On failure the object is released and null returned.
qarn_object_t *_insert(qarn_t *qarn, qarn_object_t *object)
{
    qarn_aabb_t box = _object_box(object);
    _walk_bounds_t *walk = _object_walk(object);
    if (!aabb_overlap(qarn->aabb, box)) {
        _walk_forget(walk);
        return object;
    }
    _walk_start(walk, qarn->aabb);
    if (add_object(qarn, 0, &qarn->root, object, box, &object->refs)) {
        _state(qarn)->placed = object;
        return object;
    }
    remove_object(qarn, object);
    return nullptr;
}

}  // namespace

// --- Lifecycle ---

qarn_t *qarn_new(const qarn_aabb_t *aabb, unsigned max_objects, unsigned max_depth, unsigned max_asip)
{
    auto *state = static_cast<_qarn_state_t *>(std::calloc(1, sizeof(_qarn_state_t)));
    if (!state)
        return nullptr;
    qarn_t *qarn = &state->qarn;
    qarn->aabb = aabb ? *aabb : qarn_aabb_t{{-1.0f, -1.0f}, {1.0f, 1.0f}};
    init_node(&qarn->root, &qarn->aabb);
    qarn->max_objects = max_objects;
    qarn->max_depth = max_depth;
    qarn->max_asip = max_asip;
    // Room for two splits, 64 refs and 32 objects before the pads round up.
    qarn->node_pad = pad_new(320, PAD_ZERO);
    qarn->ref_pad = qarn->node_pad ? pad_new(3072, PAD_ZERO) : nullptr;
    qarn->object_pad = qarn->ref_pad ? pad_new(2048u + 512u * max_asip, PAD_ZERO) : nullptr;
    if (!qarn->object_pad) {
        if (qarn->ref_pad)
            pad_free(qarn->ref_pad);
        if (qarn->node_pad)
            pad_free(qarn->node_pad);
        std::free(state);
        return nullptr;
    }
    return qarn;
}

void qarn_reset(qarn_t *qarn)
{
    ASSERT(qarn);
    pad_reset(qarn->node_pad);
    pad_reset(qarn->ref_pad);
    pad_reset(qarn->object_pad);
    init_node(&qarn->root, &qarn->aabb);
    _state(qarn)->placed = nullptr;
}

void qarn_free(qarn_t *qarn)
{
    ASSERT(qarn);
    pad_free(qarn->node_pad);
    pad_free(qarn->ref_pad);
    pad_free(qarn->object_pad);
    std::free(_state(qarn));
}

// --- Changes ---

qarn_object_t *qarn_object_new(qarn_t *qarn, const v2f_t *pos, const v2f_t *anchor,
                               const qarn_aabb_t *object_aabb, void *user)
{
    ASSERT(qarn);
    ASSERT(object_aabb);
    ASSERT(object_aabb->min.x <= object_aabb->max.x);
    ASSERT(object_aabb->min.y <= object_aabb->max.y);
    auto *notes = static_cast<_object_notes_t *>(pad_get(qarn->object_pad, unsigned(_object_block_size(qarn))));
    if (!notes)
        return nullptr;
    auto *object = reinterpret_cast<qarn_object_t *>(notes + 1);
    link_init(&object->refs);
    for (unsigned k = 0; k < qarn->max_asip; k++)
        link_init(&object->search_links[k]);
    object->pos = pos ? *pos : v2f_t{0.0f, 0.0f};
    object->anchor = anchor ? *anchor : v2f_t{0.0f, 0.0f};
    object->aabb = *object_aabb;
    object->user = user;
    return _insert(qarn, object);
}

qarn_object_t *qarn_object_move(qarn_t *qarn, qarn_object_t *object, const v2f_t *pos,
                                const v2f_t *anchor, const qarn_aabb_t *object_aabb)
{
    ASSERT(qarn);
    ASSERT(object);
    ASSERT(!object_aabb || object_aabb->min.x <= object_aabb->max.x);
    ASSERT(!object_aabb || object_aabb->min.y <= object_aabb->max.y);
    if (pos)
        object->pos = *pos;
    if (anchor)
        object->anchor = *anchor;
    if (object_aabb)
        object->aabb = *object_aabb;
    qarn_aabb_t box = _object_box(object);
    if (_walk_same(*_object_walk(object), box)) {
        // The same leaves: taking the object out and inserting it again
        // would only move its refs to the ends of their leaves' lists (no
        // leaf grows, so none splits).  Do just that, keeping the refs.
        for (link_t *link = object->refs.next; link != &object->refs; link = link->next) {
            qarn_object_ref_t *ref = _object_ref(link);
            _ref_box(ref) = box;
            _to_leaf_tail(ref->node, ref);
        }
        _state(qarn)->placed = object;
        return object;
    }
    if (link_empty(&object->refs) || !aabb_overlap(qarn->aabb, box)) {
        // Into the tree from outside, or out of it: nothing to keep.
        unlink_object(object);
        return _insert(qarn, object);
    }
    // The object's refs are kept or given back as the walk of the new box
    // passes their leaves.
    bool ordered = !_walk_forgotten(*_object_walk(object));
    _move_t move = {object->refs.next, object->refs.prev, &object->refs, ordered};
    qarn_aabb_t old = _ref_box(_object_ref(move.next));
    _walk_start(_object_walk(object), qarn->aabb);
    if (!_move_object(qarn, 0, &qarn->root, object, box, old, &move)) {
        remove_object(qarn, object);
        return nullptr;
    }
    // Refs of leaves that come after the last one kept.
    while (move.last)
        _drop_ref(_move_take(&move));
    _state(qarn)->placed = object;
    return object;
}

void qarn_object_free(qarn_t *qarn, qarn_object_t *object)
{
    ASSERT(qarn);
    ASSERT(object);
    remove_object(qarn, object);
}

// --- Queries ---

namespace {

// Acts on a callback's answer: adds whether the hit counts, returns whether
// the search goes on.
inline bool _search_answer(int answer, uint32_t *count)
{
    switch (answer) {
    case QARN_SEARCH_STOP:
    case QARN_SEARCH_HIT_STOP:
    case QARN_SEARCH_SKIP:
    case QARN_SEARCH_HIT:
        *count += uint32_t(answer) & 1;
        return answer & 2;
    default:
        ASSERT(0);
    }
    return false;
}

}  // namespace

uint32_t qarn_search_by_point(qarn_t *qarn, const v2f_t *point, qarn_search_func_t func, void *data)
{
    ASSERT(qarn);
    ASSERT(point);
    v2f_t p = *point;
    if (!aabb_contains_point(qarn->aabb, p))
        return 0;
    qarn_node_t *node = &qarn->root;
    while (node->children)
        node = &node->children[_point_quadrant(p, node->center)];

    uint32_t count = 0;
    link_t *pos, *n;
    link_for_each_safe(pos, n, &node->refs) {
        qarn_object_ref_t *ref = _node_ref(pos);
        if (!aabb_contains_point(_ref_box(ref), p))
            continue;
        qarn_object_t *object = ref->object;
        if (!func) {
            count++;
            continue;
        }
        if (!_search_answer(func(data, object, &object->pos, &object->aabb, object->user), &count))
            break;
    }
    return count;
}

namespace {

// Threads every object of `leaf` that overlaps `search_aabb` through its
// link k onto the tail of `hits`, moving it there if an earlier leaf put it
// in already.  Link k is in a list only while this search holds the object,
// so a hit whose link is in a list is in `hits`.
inline void _search_refs(link_t *first, link_t *end, const qarn_aabb_t &search_aabb, unsigned k,
                                link_t *hits)
{
    for (link_t *pos = first; pos != end; pos = pos->next) {
        qarn_object_ref_t *ref = _node_ref(pos);
        if (!aabb_overlap(_ref_box(ref), search_aabb))
            continue;
        link_t *link = &ref->object->search_links[k];
        if (hits->prev == link)
            continue;
        link_remove(link);
        link_append(hits, link);
    }
}

// The same for all refs of a leaf.
inline void _search_leaf(qarn_node_t *leaf, const qarn_aabb_t &search_aabb, unsigned k, link_t *hits)
{
    _search_refs(leaf->refs.next, &leaf->refs, search_aabb, k, hits);
}

// Collects the hits of the subtree of `node`, whose box `search_aabb`
// (placed) overlaps, depth first in quadrant order, so that each object ends
// up in `hits` once, at the place of its last hit.  Leaves among the children
// are walked here; inner ones by recursion, except the last, by looping.
void search_node_by_aabb(qarn_node_t *node, const qarn_aabb_t &search_aabb, unsigned k, link_t *hits)
{
    while (qarn_node_t *children = node->children) {
        unsigned mask = _quadrant_mask(search_aabb, node->center);
        if (!mask)  // an inverted search box may enter no quadrant at all
            return;
        unsigned last = 31 - std::countl_zero(mask);
        for (mask &= ~(1u << last); mask; mask &= mask - 1) {
            qarn_node_t *child = &children[std::countr_zero(mask)];
            if (child->children)
                search_node_by_aabb(child, search_aabb, k, hits);
            else
                _search_leaf(child, search_aabb, k, hits);
        }
        node = &children[last];
    }
    _search_leaf(node, search_aabb, k, hits);
}

}  // namespace

uint32_t qarn_search_by_aabb(qarn_t *qarn, const v2f_t *pos, const v2f_t *anchor,
                             const qarn_aabb_t *search_aabb, qarn_search_func_t func, void *data)
{
    ASSERT(qarn);
    ASSERT(search_aabb);
    ASSERT(qarn->asip < qarn->max_asip);
    unsigned k = qarn->asip++;
    link_t hits;
    link_init(&hits);
    uint32_t count = 0;

    static constexpr v2f_t zero = {0.0f, 0.0f};
    qarn_aabb_t box = _place(pos ? *pos : zero, anchor ? *anchor : zero, *search_aabb);
    qarn_object_t *placed = _state(qarn)->placed;
    if (placed && _walk_same(*_object_walk(placed), box)) {
        // The walk of the object placed last (see _qarn_state_t): its
        // leaves, at whose tails it lies, so that it is hit last if at all.
        for (link_t *link = placed->refs.next; link != &placed->refs; link = link->next) {
            qarn_object_ref_t *ref = _object_ref(link);
            link_t *leaf_refs = &ref->node->refs;
            ASSERT(leaf_refs->prev == &ref->node_link);
            _search_refs(leaf_refs->next, &ref->node_link, box, k, &hits);
        }
        if (aabb_overlap(_ref_box(_object_ref(placed->refs.next)), box))
            link_append(&hits, &placed->search_links[k]);
    } else if (aabb_overlap(qarn->aabb, box)) {
        search_node_by_aabb(&qarn->root, box, k, &hits);
    }
    // The walk is over: callbacks may now change the index.  Each entry
    // leaves the list before its callback runs, so the callback may free
    // its own object, and the next entry is read only afterwards, as the
    // list's first, in case the callback made another object leave it.
    while (!link_empty(&hits)) {
        link_t *link = hits.next;
        link_remove(link);
        if (!func) {
            count++;
            continue;
        }
        qarn_object_t *object = _search_entry(link, k);
        if (!_search_answer(func(data, object, &object->pos, &object->aabb, object->user), &count))
            break;
    }
    while (!link_empty(&hits))
        link_remove(hits.next);
    qarn->asip--;
    return count;
}

// --- Checks ---

namespace {

struct _validate_t {
    const qarn_t *qarn;
    unsigned inner_nodes;
    unsigned refs;
    link_t objects;  // distinct objects, threaded through search link 0
};

// Number of leaves below `node` whose boxes `box` overlaps.
unsigned _count_leaves(const qarn_node_t *node, const qarn_aabb_t &node_aabb, const qarn_aabb_t &box)
{
    if (!aabb_overlap(node_aabb, box))
        return 0;
    if (!node->children)
        return 1;
    unsigned n = 0;
    for (unsigned i = 0; i < 4; i++)
        n += _count_leaves(&node->children[i], _quadrant(node_aabb, node->center, i), box);
    return n;
}

void _validate_node(_validate_t *v, qarn_node_t *node, const qarn_aabb_t &node_aabb, unsigned depth)
{
    const qarn_t *qarn = v->qarn;
    qarn_node_t expect;
    init_node(&expect, &node_aabb);
    ASSERT((expect.center.x == node->center.x || expect.center.x != expect.center.x) &&
           (expect.center.y == node->center.y || expect.center.y != expect.center.y));
    if (node->children) {
        ASSERT(depth < qarn->max_depth);
        ASSERT(link_empty(&node->refs) && node->n_objects == 0);
        v->inner_nodes++;
        for (unsigned i = 0; i < 4; i++)
            _validate_node(v, &node->children[i], _quadrant(node_aabb, node->center, i), depth + 1);
        return;
    }
    ASSERT(node->n_objects <= qarn->max_objects || depth >= qarn->max_depth);
    unsigned n = 0;
    for (link_t *pos = node->refs.next; pos != &node->refs; pos = pos->next, n++) {
        ASSERT(pos->next->prev == pos);
        qarn_object_ref_t *ref = _node_ref(pos);
        ASSERT(ref->node == node);
        qarn_object_t *object = ref->object;
        ASSERT(object);
        qarn_aabb_t box = _object_box(object);
        const qarn_aabb_t &placed = _ref_box(ref);
        ASSERT(placed.min.x == box.min.x && placed.min.y == box.min.y && placed.max.x == box.max.x &&
               placed.max.y == box.max.y);
        ASSERT(aabb_overlap(node_aabb, box));
        // The ref is in its object's list.
        bool found = false;
        for (link_t *o = object->refs.next; o != &object->refs; o = o->next) {
            ASSERT(o->next->prev == o);
            found |= o == &ref->object_link;
        }
        ASSERT(found);
        // No object twice in one leaf.
        for (link_t *q = node->refs.next; q != pos; q = q->next)
            ASSERT(_node_ref(q)->object != object);
        // Mark each object once by threading it onto v->objects; a link that is
        // not self-linked must be that mark, not a leftover of a search.
        link_t *mark = &object->search_links[0];
        if (link_empty(mark)) {
            link_append(&v->objects, mark);
        } else {
            bool marked = false;
            for (link_t *m = v->objects.next; m != &v->objects; m = m->next)
                marked |= m == mark;
            ASSERT(marked);
        }
    }
    ASSERT(n == node->n_objects);
    v->refs += n;
}

}  // namespace

unsigned qarn_validate(const qarn_t *qarn)
{
    ASSERT(qarn);
    ASSERT(qarn->asip == 0);
    ASSERT(qarn->max_asip > 0);
    _validate_t v = {qarn, 0, 0, {}};
    link_init(&v.objects);
    qarn_t *q = const_cast<qarn_t *>(qarn);
    _validate_node(&v, &q->root, qarn->aabb, 0);
    unsigned objects = 0;
    unsigned object_refs = 0;
    while (!link_empty(&v.objects)) {
        link_t *mark = v.objects.next;
        link_remove(mark);
        qarn_object_t *object = _search_entry(mark, 0);
        for (unsigned k = 1; k < qarn->max_asip; k++)
            ASSERT(link_empty(&object->search_links[k]));
        unsigned n = 0;
        for (link_t *o = object->refs.next; o != &object->refs; o = o->next, n++) {
            qarn_object_ref_t *ref = _object_ref(o);
            ASSERT(ref->object == object);
            ASSERT(ref->node && !ref->node->children);
        }
        ASSERT(n == _count_leaves(&qarn->root, qarn->aabb, _object_box(object)));
        object_refs += n;
        objects++;
    }
    ASSERT(object_refs == v.refs);
    ASSERT(pad_validate(qarn->ref_pad) == v.refs);
    ASSERT(pad_validate(qarn->node_pad) == v.inner_nodes);
    ASSERT(pad_validate(qarn->object_pad) >= objects);
    return objects;
}

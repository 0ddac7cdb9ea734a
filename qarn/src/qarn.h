// qarn.h: a quadtree index of axis-aligned boxes.
//
// The index holds boxes, each with a pointer of the caller's, and finds the
// ones that contain a point or overlap a box.  It is a region quadtree over a
// fixed root box.  A leaf lists the objects whose boxes overlap it, one ref
// per (object, leaf); a leaf holding more than max_objects objects that lies
// less than max_depth levels below the root splits into four quadrants around
// its center, and every object moves down into each quadrant it overlaps.
// Nodes never merge; qarn_reset turns the whole index back into one empty
// leaf.  Nodes, refs and objects live in three pads (pad.h): the index makes
// no heap call per object, and refs are linked into both their leaf and their
// object, so an object leaves all its leaves without searching any list.
//
// Boxes are closed (their edges belong to them) and need min <= max on both
// axes; zero width or height is fine.  An object's box, and a box search's
// box, is placed by an optional position `pos` and `anchor` (absent means
// (0, 0)): per axis shift = pos + anchor * (max - min) * 0.5, and the placed
// box runs from min + shift to max + shift, all in 32-bit floats.  An anchor
// of 1 puts the position at the box's low edge, -1 at its high edge.
//
// Quadrant i of a node, around its center, is 0 upper left, 1 upper right,
// 2 lower left, 3 lower right (y grows upwards); neighbours share their edge.
// Everything that visits children visits them in that order.
//
// Order of hits.  A box search reports each object once, at the place of its
// last hit in a depth-first walk of the leaves (children in quadrant order,
// each leaf's objects in the order they entered it).  A point search walks
// the single leaf the point leads to (a point on a quadrant edge goes to the
// lower-numbered quadrant) and reports in that leaf's order.  A move puts the
// object at the end of every leaf it enters.
//
// Failures: when memory runs out qarn_new and qarn_object_new return null
// and keep nothing; qarn_object_move returns null and the object is gone.  A
// split that runs out of memory is undone, so only the insertion under way
// fails: every other object stays a valid handle, found by later searches.
// The index stays usable.  Misuse stops the program through ASSERT.
//
// The index belongs to one thread.  Search callbacks may call back into the
// index within the limits stated at qarn_search_func_t.
#pragma once

#include <cstdint>

#include "link.h"
#include "pad.h"

// --- Records ---

struct v2f_t {
    float x;
    float y;
};

// A closed box, min <= max on both axes.
struct qarn_aabb_t {
    v2f_t min;
    v2f_t max;
};

// A node does not store its box: the root's is qarn_t.aabb, a child's is its
// quadrant of the parent's box around the parent's center.
struct qarn_node_t {
    v2f_t center;           // split point: the middle of the node's box
    qarn_node_t *children;  // block of four, or null for a leaf
    uint32_t n_objects;     // length of refs
    link_t refs;            // qarn_object_ref_t.node_link of the objects in this leaf, in the
                            // order they entered; always empty in an inner node
};

struct qarn_object_t;

// One object in one leaf, linked into both; in a block of the ref pad, with
// the index's copy of the object's placed box behind it.
struct qarn_object_ref_t {
    link_t node_link;        // place in the leaf's refs
    link_t object_link;      // place in the object's refs
    qarn_object_t *object;   // the object
    qarn_node_t *node;       // the leaf
};

// The handle the caller holds; in one block of the index's object pad, with
// max_asip search links behind it and the index's own notes in front.
// Read its fields, never write them: qarn_object_move changes them (the
// refs hold copies of the placed box).
//
// search_links is a flexible array member, which ISO C++ lacks (compilers
// accept it as an extension from C99).  It stays: the record's layout is
// part of the interface (the links follow the record directly, their count
// set per index), and the standard spellings cost either that layout (a
// one-element array adds a link to every object) or the field (an accessor
// computing the address would replace it).  Only this warning is silenced.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
struct qarn_object_t {
    link_t refs;              // one ref per leaf holding the object
    v2f_t pos;                // position, (0, 0) unless given
    v2f_t anchor;             // anchor, (0, 0) unless given
    qarn_aabb_t aabb;         // the box as passed in, before placing
    void *user;               // the caller's pointer, handed back by the searches
    link_t search_links[];    // max_asip links; link k threads the hit list of the box
                              // search at nesting level k; self-linked when none runs
};
#pragma GCC diagnostic pop

// The index; qarn_new allocates it with private state behind it.  Read its
// fields, never write them.
struct qarn_t {
    pad_t *node_pad;        // blocks of four child nodes, one per split
    pad_t *ref_pad;         // object refs
    pad_t *object_pad;      // objects
    qarn_aabb_t aabb;       // the root box: the area the index covers
    uint32_t max_objects;   // a leaf holding more objects than this splits...
    uint32_t max_depth;     // ...unless it is this deep or deeper (the root has depth 0)
    uint32_t max_asip;      // box searches that may run at once, nested in callbacks
    uint32_t asip;          // box searches running now; 0 when idle
    qarn_node_t root;       // the root node
};

// --- Lifecycle ---

// A new index over *aabb, or over (-1, -1)-(1, 1) when aabb is null, with the
// given limits (not checked).  max_asip is how deep box searches may nest
// (at least 1 to search by box at all).  Null when memory is exhausted.
qarn_t *qarn_new(const qarn_aabb_t *aabb, unsigned max_objects, unsigned max_depth, unsigned max_asip);

// Removes every object at once (all handles become invalid) and leaves one
// empty root leaf; keeps the memory for reuse.  Not from inside a search.
void qarn_reset(qarn_t *qarn);

// Destroys the index and all its objects.  Not from inside a search.
void qarn_free(qarn_t *qarn);

// --- Changes ---

// A new object with a copy of *object_aabb (required), *pos and *anchor (null
// means (0, 0)) and the caller's pointer `user`.  An object whose placed box
// misses the root box is valid but found by no search until a move brings it
// over the root box.  Null when memory is exhausted; nothing is kept then.
qarn_object_t *qarn_object_new(qarn_t *qarn, const v2f_t *pos, const v2f_t *anchor,
                               const qarn_aabb_t *object_aabb, void *user);

// Replaces each of pos, anchor and the box that is not null and places the
// object again, at the end of every leaf it enters (even when nothing
// changed).  Returns the same handle, or null when memory is exhausted: the
// object has then been released and the handle must not be used again.  A
// move needs memory only for the leaves it enters (and the splits that
// causes), so one that leaves the object in the same leaves needs none.
qarn_object_t *qarn_object_move(qarn_t *qarn, qarn_object_t *object, const v2f_t *pos,
                                const v2f_t *anchor, const qarn_aabb_t *object_aabb);

// Removes the object from the index and releases it.  An object that dies
// while box searches run (freed, or lost to a failed move) also leaves their
// hit lists and is not reported.
void qarn_object_free(qarn_t *qarn, qarn_object_t *object);

// --- Queries ---

// What a search callback answers: bit 0, the hit counts; bit 1, the search
// goes on.  Any other value stops the program.
enum : int {
    QARN_SEARCH_STOP = 0,      // does not count, stop
    QARN_SEARCH_HIT_STOP = 1,  // counts, stop
    QARN_SEARCH_SKIP = 2,      // does not count, go on
    QARN_SEARCH_HIT = 3,       // counts, go on
};

// Called once per hit with the search's `data`, the object, pointers to the
// object's stored pos and box (as passed in, before placing) and its `user`.
//
// In a box search the callback runs after the tree walk: it may create
// objects, move any object (one still waiting in this search's hits is then
// reported with its new values) and free the object it was called for, but
// must not free another object, reset or free the index.  Objects it creates
// or moves are not tested again by this search.  It may run a point search,
// and a box search while fewer than max_asip are running.
//
// In a point search the callback runs during the leaf walk: it must not
// create or move objects, and may free only the object it was called for.
typedef int (*qarn_search_func_t)(void *data, qarn_object_t *object, const v2f_t *pos,
                                  const qarn_aabb_t *aabb, void *user);

// Counts the objects whose placed boxes contain *point, by func's answers;
// without func every hit counts.  Allocates nothing.
uint32_t qarn_search_by_point(qarn_t *qarn, const v2f_t *point, qarn_search_func_t func, void *data);

// Counts the objects whose placed boxes overlap *search_aabb placed by pos and
// anchor (either may be null), each reported once, by func's answers; without
// func every hit counts.  Allocates nothing; at most max_asip may run nested.
uint32_t qarn_search_by_aabb(qarn_t *qarn, const v2f_t *pos, const v2f_t *anchor,
                             const qarn_aabb_t *search_aabb, qarn_search_func_t func, void *data);

// --- Checks, for tests ---

// Walks the whole tree and asserts its invariants: node centers and child
// boxes, refs only in leaves, n_objects, both lists of every ref, each object
// in exactly the leaves its box overlaps, self-linked search links when idle,
// and ref and node counts against the pads.  Returns the number of distinct
// objects in the tree.  Needs max_asip >= 1 (it marks objects through
// search link 0) and no search running.  Slow (objects times nodes): not for
// the hot path.
unsigned qarn_validate(const qarn_t *qarn);

// stage.h: the scene graph.
//
// A stage is a named node of a tree.  It has STAGE_LAYERS_MAX ordered child
// lists (layers), its own opacity factor (alpha), three flags (active, locked,
// dirty), an opaque object and a table of optional callbacks that give it its
// behaviour; a stage without callbacks only groups its children.  Node kinds
// are not subclasses: a node kind is a constructor that allocates its own
// record, hands it to stage_new as the object together with its own static
// callback table, and releases the record in that table's free_func.
//
// Tree and ownership
//   - A stage owns its children: freeing a stage frees its whole subtree,
//     children before their parent, layer 0 before layer 9, earlier siblings
//     before later ones.  A free_func therefore runs on a stage that has no
//     children left and is no longer in its parent's list.
//   - A stage sits in exactly one of its parent's lists, or, as a root, in
//     none.  It does not record its layer number: the list is the record.
//     A stage never changes parent; stage_set_layer moves it between the
//     parent's own lists.
//   - The object belongs to the node kind; the library never frees it and
//     only hands it to the callbacks.
//
// Drawing
//   stage_render walks the tree from a root twice over the same stages in the
//   same order: a prepare pass on every call, then a render pass only when the
//   root has been marked dirty (stage_dirty) since the last call that drew.
//   The order is depth first, a parent before its children (so a parent draws
//   beneath them), layer 0 first (at the back) and, within a layer, in list
//   order, which is creation order unless stage_set_layer moved a stage to the
//   tail.  Inactive stages are skipped with their whole subtrees.  Each
//   callback gets its stage's effective alpha: the product of the alphas on
//   the path from the root, the root's own alpha included.  Only the root's
//   dirty bit means anything.
//
// Locking
//   A locked stage is spared by stage_clear on its parent.  The lock protects
//   a direct child of the stage being cleared only: when an unlocked child is
//   freed, its whole subtree goes with it, locked descendants included (and
//   their free_func runs), because a stage cannot outlive its parent's lists.
//   stage_free ignores locks altogether.
//
// Everything runs on one thread.  The library allocates only in stage_new,
// holds no lock and no global state but stage_empty_ops, and knows nothing of
// OpenGL or of the program: it only calls the callbacks it is given.
// Programming errors (null handles, a layer outside 0 to 9, rendering a
// non-root) stop the program through ASSERT with the violated condition.
#pragma once

#include <cstdint>

#include "link.h"

constexpr int STAGE_LAYERS_MAX = 10;  // layers are numbered 0 to 9

struct stage_t;

// Callback of both passes: the visited stage, its object, the udata given to
// stage_render and the stage's effective alpha.  It is called even when that
// alpha is 0.  It must not free or move stages of the tree being walked.
typedef void (*stage_render_func_t)(stage_t *stage, void *object, void *udata, float alpha);
// Releases a stage's object: called when the stage is freed and by
// stage_replace before a new object is installed.
typedef void (*stage_free_func_t)(stage_t *stage, void *object);

// A node kind's callback table; a null slot means nothing to do.  A stage keeps
// only a pointer to it, so the table must outlive every stage that uses it.
struct stage_ops_t {
    stage_render_func_t prepare_func;  // every stage_render call
    stage_render_func_t render_func;   // only the calls that find the root dirty
    stage_free_func_t free_func;       // when the stage is freed or its object replaced
};

// What a caller fills to create a stage.  stage_new keeps no pointer to it nor
// to its name, so it may live on the caller's stack.
struct stage_conf_t {
    stage_t *parent;      // null makes a root
    int32_t layer;        // 0 for a root; 0 to 9 under a parent, else an assertion fails
    const char *name;     // copied, 16 characters at most; must not be null
    float alpha;          // the stage's own opacity factor; 1.0 keeps the inherited alpha
    unsigned active : 1;  // walked by the passes from the start
    unsigned locked : 1;  // spared by stage_clear on the parent
    unsigned dirty : 1;   // read only on a root
};

// A node of the tree, allocated zero-filled by stage_new.  Callers read and
// change it through the functions below; the fields are public so node kinds
// and tests can look, not so they can relink.
struct stage_t {
    stage_t *parent;                      // null for a root
    link_t link;                          // entry in the parent's layer list; self-pointing for a root
    link_t layers[STAGE_LAYERS_MAX];      // child lists: next is the first entry, prev the last
    char name[16];                        // strncpy'd: NUL-padded, no terminator when 16 long
    float alpha;                          // own opacity factor, not clamped
    uint8_t active : 1;                   // walked by the passes (the root's is tested by stage_render)
    uint8_t locked : 1;                   // spared by stage_clear on the parent
    uint8_t dirty : 1;                    // meaningful on a root only
    const stage_ops_t *ops;               // never null: stage_empty_ops when given none
    void *object;                         // handed to every callback; owned by the node kind
};

// The table with three null slots, installed when a stage is given none, so
// callers test only the slots, never the table pointer.
extern const stage_ops_t stage_empty_ops;

// ---- Lifecycle ------------------------------------------------------------

// Creates a stage and, under a parent, appends it at the tail of the parent's
// list conf->layer.  A null ops means no callbacks.  Returns null, with nothing
// linked, when memory runs out; the caller decides what that means.  Calls no
// callback and marks nothing dirty.
stage_t *stage_new(const stage_conf_t *conf, const stage_ops_t *ops, void *object);
// Releases the current object through the current free_func, then installs a
// new name, table (null for none) and object.  Parent, place, children, alpha
// and flags stay.
void stage_replace(stage_t *stage, const char *name, const stage_ops_t *ops, void *object);
// Frees the stage and its whole subtree, locked stages too, after taking it out
// of its parent's list.  A null stage is ignored.  Always returns null, so
// callers write the result back into their pointer.
stage_t *stage_free(stage_t *stage);
// Frees every unlocked child with its whole subtree (see Locking above); the
// locked children keep their subtrees and places.  The stage itself stays.
void stage_clear(stage_t *stage);

// ---- Changes and queries --------------------------------------------------
// None calls a callback and none marks the tree dirty: a caller that wants a
// change drawn calls stage_dirty.

// Replaces the object pointer without calling free_func on the old one.
void stage_set_object(stage_t *stage, void *object);
void *stage_get_object(stage_t *stage);
// Stores the stage's own alpha as given, without clamping.
void stage_set_alpha(stage_t *stage, float alpha);
// The stage's own alpha, not the product along its path.
float stage_get_alpha(stage_t *stage);
// Only the lowest bit of `active` counts (2 means inactive).
void stage_set_active(stage_t *stage, int active);
int stage_get_active(stage_t *stage);  // 0 or 1
// Only the lowest bit of `locked` counts.
void stage_set_locked(stage_t *stage, int locked);
int stage_get_locked(stage_t *stage);  // 0 or 1
// Moves a non-root stage to the tail of its parent's list `layer` (0 to 9,
// else an assertion fails), behind the siblings there, even when it already
// is in it.
void stage_set_layer(stage_t *stage, int layer);
// The first stage of the subtree whose name matches `name` in its first 16
// characters, or null: the stage itself, then each layer from 0 to 9, each
// child's whole subtree before the next child.
stage_t *stage_lookup_name(stage_t *stage, const char *name);

// ---- Drawing --------------------------------------------------------------

// Runs the prepare pass (when the root is active), then, if the root is dirty
// by now (a prepare callback may have marked it), the render pass (when the
// root is active), and cleans the root.  Returns 1 when the root was dirty, 0
// when nothing was drawn.  A mark made during the render pass is dropped.
// `stage` must be a root; `udata` reaches every callback unchanged.
int stage_render(stage_t *stage, void *udata);
// Marks the root of `stage`'s tree dirty; any stage of the tree will do.
void stage_dirty(stage_t *stage);

// ---- Checking -------------------------------------------------------------

// Walks the subtree and asserts the structure: every list consistent both
// ways, every child's parent pointer right, a root in no list, every table
// pointer set.  Returns the number of stages in the subtree.  For tests and
// debugging; it costs a full walk.
int stage_check(const stage_t *stage);

// stage.h: the scene graph.
//
// A stage is a named node with ten ordered child lists (layers), its own
// opacity factor, three flags (active, locked, dirty), an opaque object and a
// table of optional callbacks that give it its behaviour.  A stage owns its
// children and frees them with itself.  Drawing is a two-pass walk from a root:
// a prepare pass on every call and a render pass only when the root has been
// marked dirty since the last frame that drew; each callback gets the product
// of the alphas on its path from the root.
//
// The library knows nothing of OpenGL or of the program: it only calls the
// callbacks it is given.  Everything runs on one thread and allocates only in
// stage_new.
#pragma once

#include <cstdint>

#include "link.h"

constexpr int STAGE_LAYERS_MAX = 10;  // layers are numbered 0 to 9

struct stage_t;

// Callback of both passes: the visited stage, its object, the udata given to
// stage_render and the stage's effective alpha.
typedef void (*stage_render_func_t)(stage_t *stage, void *object, void *udata, float alpha);
// Called when a stage is freed (or its object replaced): release the object.
typedef void (*stage_free_func_t)(stage_t *stage, void *object);

// A node kind's callback table; a null slot means nothing to do.  A stage keeps
// only a pointer to it, so the table must outlive every stage that uses it.
struct stage_ops_t {
    stage_render_func_t prepare_func;
    stage_render_func_t render_func;
    stage_free_func_t free_func;
};

// What a caller fills to create a stage; stage_new keeps no pointer to it.
struct stage_conf_t {
    stage_t *parent;    // null makes a root
    int32_t layer;      // 0 for a root, 0 to 9 under a parent
    const char *name;   // copied, 16 characters at most
    float alpha;        // the stage's own opacity factor
    unsigned active : 1;
    unsigned locked : 1;
    unsigned dirty : 1;
};

struct stage_t {
    stage_t *parent;                      // null for a root
    link_t link;                          // entry in the parent's layer list
    link_t layers[STAGE_LAYERS_MAX];      // child lists: next is the first entry, prev the last
    char name[16];                        // strncpy'd: no terminator when 16 long
    float alpha;                          // own opacity factor
    uint8_t active : 1;                   // walked by the passes
    uint8_t locked : 1;                   // spared by stage_clear
    uint8_t dirty : 1;                    // meaningful on a root only
    const stage_ops_t *ops;               // never null
    void *object;                         // handed to every callback
};

// The table with three null slots, installed when a stage is given none.
extern const stage_ops_t stage_empty_ops;

// Lifecycle.
stage_t *stage_new(const stage_conf_t *conf, const stage_ops_t *ops, void *object);  // null when out of memory
void stage_replace(stage_t *stage, const char *name, const stage_ops_t *ops, void *object);
stage_t *stage_free(stage_t *stage);  // frees the subtree, locked stages too; returns null
void stage_clear(stage_t *stage);     // frees the unlocked children

// Accessors; none calls a callback or marks anything dirty.
void stage_set_object(stage_t *stage, void *object);
void *stage_get_object(stage_t *stage);
void stage_set_alpha(stage_t *stage, float alpha);
float stage_get_alpha(stage_t *stage);
void stage_set_active(stage_t *stage, int active);
int stage_get_active(stage_t *stage);
void stage_set_locked(stage_t *stage, int locked);
int stage_get_locked(stage_t *stage);
void stage_set_layer(stage_t *stage, int layer);
stage_t *stage_lookup_name(stage_t *stage, const char *name);

// Drawing.
int stage_render(stage_t *stage, void *udata);  // 1 when the root was dirty
void stage_dirty(stage_t *stage);               // mark the root of `stage`'s tree dirty

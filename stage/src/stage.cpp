// stage.cpp: the scene graph's tree, freeing and two-pass walk.
//
// Children hang in their parent's layer lists through their own `link`, so
// linking, unlinking and moving a stage never allocate; the only allocation is
// the stage record itself in stage_new.  The walks are plain recursion: depth
// equals tree depth, which the program keeps small.
#include "stage.h"

#include <cstdlib>
#include <cstring>

#include "check.h"

const stage_ops_t stage_empty_ops = {nullptr, nullptr, nullptr};

namespace {

stage_t *_stage_of(link_t *link)
{
    return link_entry(link, stage_t, link);
}

// Name, table and object: what stage_new sets up and stage_replace swaps.
void _stage_set_object(stage_t *stage, const char *name, const stage_ops_t *ops, void *object)
{
    ASSERT(name);
    // Filled like strncpy with a limit of 16: NUL-padded, and a name of 16 or
    // more characters keeps its first 16 with no terminator.  Names are only
    // compared with the same limit, so nothing reads past the array.
    size_t i = 0;
    for (; i < sizeof(stage->name) && name[i]; i++)
        stage->name[i] = name[i];
    for (; i < sizeof(stage->name); i++)
        stage->name[i] = '\0';
    stage->ops = ops ? ops : &stage_empty_ops;
    stage->object = object;
}

void _stage_free_all(stage_t *stage, int force);

// Free the children of every layer, layer 0 first, earlier siblings first.
// With force 0 the locked children stay, each with its whole subtree.
void _stage_free_layers(stage_t *stage, int force)
{
    for (link_t &layer : stage->layers) {
        link_t *pos, *n;
        link_for_each_safe(pos, n, &layer)
            _stage_free_all(_stage_of(pos), force);
    }
}

void _stage_free_all(stage_t *stage, int force)
{
    ASSERT(stage);
    if (!force && stage->locked)
        return;
    // Once a stage goes, its whole subtree goes with it, locked stages
    // included: sparing a locked grandchild would leave it threaded through
    // the list of a parent that no longer exists.  So the lock only protects
    // the children of the stage being cleared.
    _stage_free_layers(stage, 1);
    link_remove(&stage->link);
    if (stage->ops->free_func)
        stage->ops->free_func(stage, stage->object);
    std::free(stage);
}

}  // namespace

stage_t *stage_new(const stage_conf_t *conf, const stage_ops_t *ops, void *object)
{
    ASSERT(conf);
    ASSERT(conf->parent || !conf->layer);
    if (conf->parent) {
        // The layer indexes the parent's array of list heads.
        ASSERT(conf->layer >= 0);
        ASSERT(conf->layer < STAGE_LAYERS_MAX);
    }

    auto *stage = static_cast<stage_t *>(std::calloc(1, sizeof(stage_t)));
    if (!stage)
        return nullptr;

    link_init(&stage->link);
    for (link_t &layer : stage->layers)
        link_init(&layer);
    _stage_set_object(stage, conf->name, ops, object);
    if (conf->parent) {
        stage->parent = conf->parent;
        link_append(&conf->parent->layers[conf->layer], &stage->link);
    }
    stage->alpha = conf->alpha;
    stage->active = conf->active;
    stage->locked = conf->locked;
    stage->dirty = conf->dirty;
    return stage;
}

void stage_replace(stage_t *stage, const char *name, const stage_ops_t *ops, void *object)
{
    ASSERT(stage);
    if (stage->ops->free_func)
        stage->ops->free_func(stage, stage->object);
    _stage_set_object(stage, name, ops, object);
}

stage_t *stage_free(stage_t *stage)
{
    if (stage)
        _stage_free_all(stage, 1);
    return nullptr;
}

void stage_clear(stage_t *stage)
{
    ASSERT(stage);
    _stage_free_layers(stage, 0);
}

void stage_set_object(stage_t *stage, void *object)
{
    ASSERT(stage);
    stage->object = object;
}

void *stage_get_object(stage_t *stage)
{
    ASSERT(stage);
    return stage->object;
}

void stage_set_alpha(stage_t *stage, float alpha)
{
    ASSERT(stage);
    stage->alpha = alpha;
}

float stage_get_alpha(stage_t *stage)
{
    ASSERT(stage);
    return stage->alpha;
}

void stage_set_active(stage_t *stage, int active)
{
    ASSERT(stage);
    stage->active = active & 1;
}

int stage_get_active(stage_t *stage)
{
    ASSERT(stage);
    return stage->active;
}

void stage_set_locked(stage_t *stage, int locked)
{
    ASSERT(stage);
    stage->locked = locked & 1;
}

int stage_get_locked(stage_t *stage)
{
    ASSERT(stage);
    return stage->locked;
}

void stage_set_layer(stage_t *stage, int layer)
{
    ASSERT(stage);
    ASSERT(stage->parent);
    // Checked before the stage leaves its list: a failed check changes nothing.
    ASSERT(layer >= 0);
    ASSERT(layer < STAGE_LAYERS_MAX);
    link_remove(&stage->link);
    link_append(&stage->parent->layers[layer], &stage->link);
}

stage_t *stage_lookup_name(stage_t *stage, const char *name)
{
    ASSERT(stage);
    ASSERT(name);
    if (!std::strncmp(stage->name, name, sizeof(stage->name)))
        return stage;
    for (link_t &layer : stage->layers) {
        for (link_t *pos = layer.next; pos != &layer; pos = pos->next) {
            stage_t *found = stage_lookup_name(_stage_of(pos), name);
            if (found)
                return found;
        }
    }
    return nullptr;
}

namespace {

// One step of either pass: the stage's own callback with the alpha product on
// its path, then its active children, layer 0 first.  Parent before children
// is what puts a parent's drawing beneath theirs.
void _walk_stage(stage_t *stage, void *udata, float alpha, bool prepare)
{
    ASSERT(stage);
    float effective = alpha * stage->alpha;
    stage_render_func_t func = prepare ? stage->ops->prepare_func : stage->ops->render_func;
    if (func)
        func(stage, stage->object, udata, effective);
    for (link_t &layer : stage->layers) {
        for (link_t *pos = layer.next; pos != &layer; pos = pos->next) {
            stage_t *child = _stage_of(pos);
            if (child->active)
                _walk_stage(child, udata, effective, prepare);
        }
    }
}

void _prepare_stage(stage_t *stage, void *udata, float alpha)
{
    _walk_stage(stage, udata, alpha, true);
}

void _render_stage(stage_t *stage, void *udata, float alpha)
{
    _walk_stage(stage, udata, alpha, false);
}

}  // namespace

int stage_render(stage_t *stage, void *udata)
{
    ASSERT(stage);
    ASSERT(!stage->parent);
    if (stage->active)
        _prepare_stage(stage, udata, 1.0f);
    // Read again: a prepare callback may have marked the tree dirty.
    if (!stage->dirty)
        return 0;
    if (stage->active)
        _render_stage(stage, udata, 1.0f);
    // Cleared after the render pass, so a mark made while drawing is dropped:
    // what was drawn is what the frame shows.
    stage->dirty = 0;
    return 1;
}

void stage_dirty(stage_t *stage)
{
    ASSERT(stage);
    while (stage->parent)
        stage = stage->parent;
    stage->dirty = 1;
}

int stage_check(const stage_t *stage)
{
    ASSERT(stage);
    ASSERT(stage->ops);
    ASSERT(stage->link.next->prev == &stage->link);
    ASSERT(stage->link.prev->next == &stage->link);
    if (!stage->parent)
        ASSERT(stage->link.next == &stage->link && stage->link.prev == &stage->link);
    int count = 1;
    for (const link_t &layer : stage->layers) {
        ASSERT(layer.next->prev == &layer);
        ASSERT(layer.prev->next == &layer);
        for (const link_t *pos = layer.next; pos != &layer; pos = pos->next) {
            const stage_t *child = link_entry(const_cast<link_t *>(pos), stage_t, link);
            ASSERT(child->parent == stage);
            count += stage_check(child);
        }
    }
    return count;
}

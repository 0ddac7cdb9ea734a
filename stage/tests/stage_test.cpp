// Tests of the stage scene graph: tree building, names, freeing, the two
// passes, alpha products, dirty tracking and the assertions.  No display.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "check-testing.h"
#include "stage.h"

namespace {

// Every callback of the recording node kind appends one of these, so a test
// can compare the whole sequence of calls with what it expects.
struct event_t {
    std::string what;  // "prepare", "render" or "free"
    std::string name;
    float alpha;
    void *object;
    void *udata;
    bool detached = false;  // free only: out of its parent's list, no children left
};

std::vector<event_t> events;

std::string name_of(const stage_t *stage)
{
    return std::string(stage->name, strnlen(stage->name, sizeof(stage->name)));
}

void rec_prepare(stage_t *stage, void *object, void *udata, float alpha)
{
    events.push_back({"prepare", name_of(stage), alpha, object, udata});
}

void rec_render(stage_t *stage, void *object, void *udata, float alpha)
{
    events.push_back({"render", name_of(stage), alpha, object, udata});
}

void rec_free(stage_t *stage, void *object)
{
    bool detached = stage->link.next == &stage->link;
    for (const link_t &layer : stage->layers)
        detached = detached && link_empty(&layer);
    events.push_back({"free", name_of(stage), 0.f, object, nullptr, detached});
}

const stage_ops_t rec_ops = {rec_prepare, rec_render, rec_free};

// "what name" for each event, for compact comparisons.
// Every free_func seen so far ran on a stage already detached from the tree.
bool all_detached()
{
    for (const event_t &e : events)
        if (e.what == "free" && !e.detached)
            return false;
    return true;
}

std::vector<std::string> trace()
{
    std::vector<std::string> out;
    for (const event_t &e : events)
        out.push_back(e.what + " " + e.name);
    return out;
}

// Names of the children in one layer, first to last.
std::vector<std::string> children(stage_t *stage, int layer)
{
    std::vector<std::string> out;
    link_t *head = &stage->layers[layer];
    for (link_t *pos = head->next; pos != head; pos = pos->next)
        out.push_back(name_of(link_entry(pos, stage_t, link)));
    return out;
}

struct spec_t {
    float alpha = 1.f;
    bool active = true;
    bool locked = false;
    bool dirty = false;
    const stage_ops_t *ops = &rec_ops;
    void *object = nullptr;
};

stage_t *make(stage_t *parent, int layer, const char *name, spec_t s = {})
{
    stage_conf_t conf = {};
    conf.parent = parent;
    conf.layer = layer;
    conf.name = name;
    conf.alpha = s.alpha;
    conf.active = s.active;
    conf.locked = s.locked;
    conf.dirty = s.dirty;
    stage_t *stage = stage_new(&conf, s.ops, s.object);
    EXPECT_NE(stage, nullptr);
    return stage;
}

// Each test starts with a clean record and a root; the root's subtree is freed
// at the end so the sanitizer build sees no leak.
class StageTest : public testing::Test {
protected:
    stage_t *root = nullptr;

    void SetUp() override
    {
        events.clear();
        root = make(nullptr, 0, "root");
    }

    void TearDown() override
    {
        if (root) {
            stage_check(root);
            stage_free(root);
        }
        events.clear();
    }
};

// ---- Building the tree ----------------------------------------------------

TEST_F(StageTest, RootIsLinkedToNothingAndAccessorsWork)
{
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(root->link.next, &root->link);
    EXPECT_EQ(root->link.prev, &root->link);
    for (const link_t &layer : root->layers)
        EXPECT_TRUE(link_empty(&layer));
    EXPECT_EQ(stage_check(root), 1);

    int obj;
    stage_set_object(root, &obj);
    EXPECT_EQ(stage_get_object(root), &obj);
    stage_set_alpha(root, 2.5f);  // not clamped
    EXPECT_EQ(stage_get_alpha(root), 2.5f);
    stage_set_alpha(root, -1.f);
    EXPECT_EQ(stage_get_alpha(root), -1.f);

    // Only the lowest bit of the integer counts.
    struct {
        int in, out;
    } const bits[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {-1, 1}, {0x100, 0}};
    for (auto b : bits) {
        stage_set_active(root, b.in);
        EXPECT_EQ(stage_get_active(root), b.out) << "active " << b.in;
        stage_set_locked(root, b.in);
        EXPECT_EQ(stage_get_locked(root), b.out) << "locked " << b.in;
    }
    EXPECT_TRUE(events.empty());  // accessors call nothing
    EXPECT_FALSE(root->dirty);    // and mark nothing
}

TEST_F(StageTest, ConfigurationIsCopied)
{
    int obj;
    stage_t *s = make(root, 4, "kid", {.alpha = 0.25f, .active = false, .locked = true, .dirty = true, .object = &obj});
    EXPECT_EQ(s->parent, root);
    EXPECT_EQ(s->alpha, 0.25f);
    EXPECT_EQ(s->active, 0);
    EXPECT_EQ(s->locked, 1);
    EXPECT_EQ(s->dirty, 1);
    EXPECT_EQ(s->ops, &rec_ops);
    EXPECT_EQ(s->object, &obj);
    EXPECT_EQ(children(root, 4), std::vector<std::string>{"kid"});
    EXPECT_TRUE(events.empty());  // stage_new calls no callback
    EXPECT_FALSE(root->dirty);    // and marks nothing dirty
}

TEST_F(StageTest, ChildrenKeepCreationOrderPerLayer)
{
    const struct {
        int layer;
        const char *name;
    } order[] = {{2, "a"}, {1, "b"}, {2, "c"}, {9, "d"}, {2, "e"}, {0, "f"}, {1, "g"}};
    for (auto o : order)
        make(root, o.layer, o.name);

    EXPECT_EQ(children(root, 0), (std::vector<std::string>{"f"}));
    EXPECT_EQ(children(root, 1), (std::vector<std::string>{"b", "g"}));
    EXPECT_EQ(children(root, 2), (std::vector<std::string>{"a", "c", "e"}));
    EXPECT_EQ(children(root, 9), (std::vector<std::string>{"d"}));
    for (int layer : {3, 4, 5, 6, 7, 8})
        EXPECT_TRUE(children(root, layer).empty());
    EXPECT_EQ(stage_check(root), 8);
}

TEST_F(StageTest, NullTableMeansNoCallbacks)
{
    stage_t *s = make(root, 0, "bare", {.ops = nullptr});
    EXPECT_EQ(s->ops, &stage_empty_ops);
    EXPECT_EQ(stage_empty_ops.prepare_func, nullptr);
    EXPECT_EQ(stage_empty_ops.render_func, nullptr);
    EXPECT_EQ(stage_empty_ops.free_func, nullptr);
    stage_dirty(root);
    EXPECT_EQ(stage_render(root, nullptr), 1);
    EXPECT_EQ(trace(), (std::vector<std::string>{"prepare root", "render root"}));
    events.clear();
    EXPECT_EQ(stage_free(s), nullptr);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(link_empty(&root->layers[0]));
}

// ---- Names --------------------------------------------------------------

TEST_F(StageTest, NamesAreTruncatedTo16AndPadded)
{
    stage_t *longer = make(root, 0, "abcdefghijklmnopqrst");  // 20 characters
    EXPECT_EQ(std::memcmp(longer->name, "abcdefghijklmnop", 16), 0);
    stage_t *shorter = make(root, 0, "abc");
    EXPECT_EQ(std::memcmp(shorter->name, "abc\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
    stage_t *empty = make(root, 0, "");
    for (char c : empty->name)
        EXPECT_EQ(c, '\0');

    const struct {
        const char *query;
        stage_t *expected;
    } cases[] = {
        {"abcdefghijklmnopqrst", longer},   // the full name
        {"abcdefghijklmnopZZZZ", longer},   // first 16 agree
        {"abcdefghijklmnop", longer},       // exactly the stored 16
        {"abcdefghijklmno", nullptr},       // 15 only
        {"abc", shorter},
        {"abcd", nullptr},
        {"ab", nullptr},
        {"", empty},
        {"root", root},
    };
    for (auto c : cases)
        EXPECT_EQ(stage_lookup_name(root, c.query), c.expected) << "query \"" << c.query << "\"";
}

TEST_F(StageTest, LookupSearchesDepthFirstByLayerThenOrder)
{
    // root
    //   layer 0: a (children: a1 "deep" in layer 9)
    //   layer 3: b "dup"
    //   layer 5: c (children: c1, c2 "twin"), d "target", e "twin"
    stage_t *a = make(root, 0, "a");
    stage_t *deep = make(a, 9, "deep");
    stage_t *dup_b = make(root, 3, "dup");
    stage_t *c = make(root, 5, "c");
    make(c, 0, "c1");
    stage_t *twin_c2 = make(c, 0, "twin");
    stage_t *target = make(root, 5, "target");
    make(root, 5, "twin");
    stage_t *dup_deep = make(target, 0, "dup");

    const struct {
        stage_t *from;
        const char *query;
        stage_t *expected;
    } cases[] = {
        {root, "target", target},   // second child of layer 5, after c's subtree
        {root, "deep", deep},       // a's subtree, layer 9
        {root, "dup", dup_b},       // layer 3 before layer 5's deeper one
        {target, "dup", dup_deep},  // the search starts where it is asked
        {root, "twin", twin_c2},    // c's subtree before c's later sibling
        {root, "nowhere", nullptr},
        {a, "target", nullptr},     // only the subtree is searched
        {c, "c", c},                // the stage itself first
    };
    for (auto k : cases)
        EXPECT_EQ(stage_lookup_name(k.from, k.query), k.expected) << "query \"" << k.query << "\"";
    EXPECT_TRUE(events.empty());
}

// ---- Freeing --------------------------------------------------------------

TEST_F(StageTest, FreeNullDoesNothing)
{
    EXPECT_EQ(stage_free(nullptr), nullptr);
    EXPECT_TRUE(events.empty());
}

TEST_F(StageTest, FreeTakesTheWholeSubtreeLockedIncluded)
{
    int obj_g, obj_l;
    stage_t *g = make(root, 2, "g");
    make(g, 7, "g7");
    make(g, 1, "g1a", {.locked = true});
    make(g, 1, "g1b");
    stage_t *locked = make(g, 0, "lock", {.locked = true, .object = &obj_l});
    make(locked, 0, "under");
    g->object = &obj_g;
    stage_t *sibling = make(root, 2, "sib");

    EXPECT_EQ(stage_free(g), nullptr);
    // Children before parents, layer 0 before 9, earlier siblings first.
    EXPECT_EQ(trace(), (std::vector<std::string>{"free under", "free lock", "free g1a", "free g1b", "free g7",
                                                  "free g"}));
    EXPECT_EQ(events[1].object, &obj_l);
    EXPECT_EQ(events[5].object, &obj_g);
    EXPECT_TRUE(all_detached());
    EXPECT_EQ(children(root, 2), std::vector<std::string>{"sib"});
    EXPECT_EQ(stage_check(root), 2);
    (void)sibling;
}

TEST_F(StageTest, FreeingARootFreesEverything)
{
    stage_t *other = make(nullptr, 0, "other", {.locked = true});
    make(other, 0, "x", {.locked = true});
    EXPECT_EQ(stage_free(other), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"free x", "free other"}));
}

TEST_F(StageTest, ClearFreesUnlockedChildrenAndSparesLockedOnes)
{
    int obj;
    stage_t *s = make(root, 0, "s", {.object = &obj});
    stage_t *a = make(s, 1, "a");
    make(a, 0, "a1");
    stage_t *locked = make(s, 1, "L", {.locked = true});
    make(locked, 0, "L1");  // unlocked, but under a locked child
    make(s, 1, "b");
    make(s, 0, "z");

    stage_clear(s);
    EXPECT_EQ(trace(), (std::vector<std::string>{"free z", "free a1", "free a", "free b"}));
    EXPECT_TRUE(all_detached());
    EXPECT_EQ(children(s, 1), std::vector<std::string>{"L"});
    EXPECT_EQ(children(locked, 0), std::vector<std::string>{"L1"});
    EXPECT_TRUE(children(s, 0).empty());
    // The cleared stage keeps itself, its object and its table.
    EXPECT_EQ(s->object, &obj);
    EXPECT_EQ(s->ops, &rec_ops);
    EXPECT_EQ(stage_check(root), 4);

    // A cleared stage can be cleared again and only the locked child stays.
    events.clear();
    stage_clear(s);
    EXPECT_TRUE(events.empty());
    stage_set_locked(locked, 0);
    stage_clear(s);
    EXPECT_EQ(trace(), (std::vector<std::string>{"free L1", "free L"}));
    EXPECT_EQ(stage_check(root), 2);
}

TEST_F(StageTest, ClearFreesALockedGrandchildWithItsUnlockedParent)
{
    // The lock protects the direct children of the cleared stage only: a
    // locked stage deeper down cannot outlive its freed parent.
    stage_t *u = make(root, 0, "u");
    stage_t *g = make(u, 3, "g", {.locked = true});
    make(g, 0, "g0");
    make(u, 4, "h");

    stage_clear(root);
    EXPECT_EQ(trace(), (std::vector<std::string>{"free g0", "free g", "free h", "free u"}));
    EXPECT_TRUE(all_detached());
    EXPECT_EQ(stage_check(root), 1);
}

// ---- Replacing the object ------------------------------------------------

TEST_F(StageTest, ReplaceReleasesTheOldObjectOnce)
{
    int old_obj, new_obj;
    stage_t *s = make(root, 6, "old", {.alpha = 0.5f, .active = false, .locked = true, .object = &old_obj});
    make(root, 6, "after");
    make(s, 2, "kid");

    stage_replace(s, "new", &rec_ops, &new_obj);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].what, "free");
    EXPECT_EQ(events[0].name, "old");  // called before the name changes
    EXPECT_EQ(events[0].object, &old_obj);
    EXPECT_FALSE(events[0].detached);  // still in place, children and all
    EXPECT_EQ(name_of(s), "new");
    EXPECT_EQ(s->object, &new_obj);
    // Place, children, alpha and flags stay.
    EXPECT_EQ(children(root, 6), (std::vector<std::string>{"new", "after"}));
    EXPECT_EQ(children(s, 2), std::vector<std::string>{"kid"});
    EXPECT_EQ(s->alpha, 0.5f);
    EXPECT_EQ(s->active, 0);
    EXPECT_EQ(s->locked, 1);

    // A null table leaves a stage with no callbacks but with its children.
    events.clear();
    stage_replace(s, "bare", nullptr, nullptr);
    EXPECT_EQ(trace(), std::vector<std::string>{"free new"});
    EXPECT_EQ(events[0].object, &new_obj);
    EXPECT_EQ(s->ops, &stage_empty_ops);
    EXPECT_EQ(children(s, 2), std::vector<std::string>{"kid"});
    events.clear();
    stage_replace(s, "again", nullptr, nullptr);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(stage_lookup_name(root, "again"), s);
}

TEST_F(StageTest, SetObjectDoesNotRelease)
{
    int a, b;
    stage_t *s = make(root, 0, "s", {.object = &a});
    stage_set_object(s, &b);
    EXPECT_TRUE(events.empty());
    stage_free(s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].object, &b);
}

// ---- Moving between layers ----------------------------------------------

TEST_F(StageTest, SetLayerAppendsAtTheTail)
{
    stage_t *a = make(root, 3, "a");
    make(root, 3, "b");
    make(root, 3, "c");
    stage_t *d = make(root, 8, "d");
    make(a, 0, "a0");

    stage_set_layer(a, 3);  // its own layer: behind the siblings
    EXPECT_EQ(children(root, 3), (std::vector<std::string>{"b", "c", "a"}));
    stage_set_layer(a, 8);
    EXPECT_EQ(children(root, 3), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(children(root, 8), (std::vector<std::string>{"d", "a"}));
    stage_set_layer(d, 0);
    EXPECT_EQ(children(root, 0), std::vector<std::string>{"d"});
    EXPECT_EQ(children(a, 0), std::vector<std::string>{"a0"});  // keeps its children
    EXPECT_EQ(a->parent, root);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(root->dirty);
    EXPECT_EQ(stage_check(root), 6);
}

// ---- The two passes ---------------------------------------------------------

TEST_F(StageTest, WalkIsDepthFirstParentFirstByLayer)
{
    // Three children in layer 2 and one in layer 1: the layer-1 child comes
    // first, then the three in creation order; each subtree before the next
    // sibling; inactive children never.
    make(root, 2, "x");
    stage_t *y = make(root, 2, "y");
    make(root, 2, "z");
    stage_t *w = make(root, 1, "w");
    make(y, 9, "y9");
    make(y, 0, "y0");
    make(w, 0, "w0", {.active = false});
    make(root, 0, "bg");

    stage_dirty(root);
    int udata;
    EXPECT_EQ(stage_render(root, &udata), 1);
    const std::vector<std::string> order = {"root", "bg", "w", "x", "y", "y0", "y9", "z"};
    std::vector<std::string> expected;
    for (const char *pass : {"prepare", "render"})
        for (const std::string &n : order)
            expected.push_back(std::string(pass) + " " + n);
    EXPECT_EQ(trace(), expected);
    for (const event_t &e : events)
        EXPECT_EQ(e.udata, &udata);
}

TEST_F(StageTest, EffectiveAlphaIsTheProductAlongThePath)
{
    // Each row is a chain of alphas from the root down; the leaf's callbacks
    // must see the 32-bit product.
    const struct {
        std::vector<float> chain;
        float expected;
    } cases[] = {
        {{1.f}, 1.f},
        {{0.5f}, 0.5f},              // the root's own alpha counts
        {{1.f, 0.5f, 0.5f}, 0.25f},  // group 0.5, node 0.5
        {{1.f, 0.5f, 1.f}, 0.5f},
        {{0.5f, 0.5f, 0.5f, 0.5f}, 0.0625f},
        {{1.f, 0.f, 1.f}, 0.f},      // alpha 0 still gets called
        {{1.f, 2.f, 0.25f}, 0.5f},   // unclamped
        {{0.3f, 0.7f}, 0.3f * 0.7f},
    };
    for (const auto &k : cases) {
        events.clear();
        stage_t *top = make(nullptr, 0, "n0", {.alpha = k.chain[0]});
        stage_t *s = top;
        for (size_t i = 1; i < k.chain.size(); i++)
            s = make(s, 0, ("n" + std::to_string(i)).c_str(), {.alpha = k.chain[i]});
        stage_dirty(s);
        EXPECT_EQ(stage_render(top, nullptr), 1);
        ASSERT_EQ(events.size(), 2 * k.chain.size());
        const event_t &prepare = events[k.chain.size() - 1];
        const event_t &render = events.back();
        EXPECT_EQ(prepare.name, name_of(s));
        EXPECT_EQ(render.name, name_of(s));
        EXPECT_FLOAT_EQ(prepare.alpha, k.expected) << "chain of " << k.chain.size();
        EXPECT_FLOAT_EQ(render.alpha, k.expected) << "chain of " << k.chain.size();
        events.clear();
        stage_free(top);
    }
}

TEST_F(StageTest, ZeroAlphaReachesTheWholeSubtree)
{
    stage_t *g = make(root, 0, "g", {.alpha = 0.f});
    stage_t *k = make(g, 0, "k", {.alpha = 0.5f});
    make(k, 0, "kk", {.alpha = 4.f});
    stage_dirty(root);
    stage_render(root, nullptr);
    ASSERT_EQ(events.size(), 8u);
    for (const event_t &e : events)
        EXPECT_EQ(e.alpha, e.name == "root" ? 1.f : 0.f) << e.what << " " << e.name;
}

TEST_F(StageTest, InactiveSubtreesAreSkipped)
{
    stage_t *g = make(root, 1, "group", {.active = false});
    make(g, 0, "kid");
    stage_t *kid2 = make(g, 5, "kid2");
    make(kid2, 0, "grandkid");
    make(root, 2, "visible");

    stage_dirty(root);
    EXPECT_EQ(stage_render(root, nullptr), 1);
    EXPECT_EQ(trace(), (std::vector<std::string>{"prepare root", "prepare visible", "render root",
                                                  "render visible"}));

    events.clear();
    stage_set_active(g, 1);
    stage_set_active(kid2, 0);
    stage_dirty(root);
    stage_render(root, nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"prepare root", "prepare group", "prepare kid", "prepare visible",
                                                  "render root", "render group", "render kid", "render visible"}));
}

// A table-driven run of the dirty bit's life: state before, what happens,
// result and state after.
TEST_F(StageTest, DirtyBitOnTheRoot)
{
    make(root, 0, "a");
    make(root, 1, "b");

    // Clean, active: prepare only, result 0.
    EXPECT_EQ(stage_render(root, nullptr), 0);
    EXPECT_EQ(trace(), (std::vector<std::string>{"prepare root", "prepare a", "prepare b"}));

    // Dirty, active: both passes once each; clean afterwards.
    events.clear();
    stage_dirty(root);
    EXPECT_EQ(stage_render(root, nullptr), 1);
    EXPECT_EQ(trace(), (std::vector<std::string>{"prepare root", "prepare a", "prepare b", "render root",
                                                  "render a", "render b"}));
    EXPECT_FALSE(root->dirty);
    events.clear();
    EXPECT_EQ(stage_render(root, nullptr), 0);
    EXPECT_EQ(events.size(), 3u);

    // Dirty, inactive: nothing called, result 1, clean afterwards.
    events.clear();
    stage_set_active(root, 0);
    stage_dirty(root);
    EXPECT_EQ(stage_render(root, nullptr), 1);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(root->dirty);
    EXPECT_EQ(stage_render(root, nullptr), 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(StageTest, OnlyTheRootsDirtyBitCounts)
{
    stage_t *a = make(root, 0, "a", {.dirty = true});  // never read
    stage_t *b = make(a, 3, "b");
    stage_t *c = make(b, 0, "c");
    EXPECT_EQ(stage_render(root, nullptr), 0);

    stage_dirty(c);  // three levels down
    EXPECT_TRUE(root->dirty);
    EXPECT_FALSE(b->dirty);
    EXPECT_FALSE(c->dirty);
    EXPECT_TRUE(a->dirty);  // its own, from the configuration, untouched
    EXPECT_EQ(stage_render(root, nullptr), 1);
    EXPECT_FALSE(root->dirty);
}

// Callbacks that mark the tree dirty from inside a pass.
void dirty_in_prepare(stage_t *stage, void *, void *, float)
{
    events.push_back({"prepare", name_of(stage), 0.f, nullptr, nullptr});
    stage_dirty(stage);
}
void dirty_in_render(stage_t *stage, void *, void *, float)
{
    events.push_back({"render", name_of(stage), 0.f, nullptr, nullptr});
    stage_dirty(stage);
}
const stage_ops_t dirty_prepare_ops = {dirty_in_prepare, rec_render, nullptr};
const stage_ops_t dirty_render_ops = {nullptr, dirty_in_render, nullptr};

TEST_F(StageTest, PrepareMarkingDirtyDrawsTheSameFrame)
{
    stage_t *g = make(root, 0, "g");
    make(g, 0, "marker", {.ops = &dirty_prepare_ops});
    make(root, 1, "after");
    EXPECT_EQ(stage_render(root, nullptr), 1);
    EXPECT_EQ(trace(), (std::vector<std::string>{"prepare root", "prepare g", "prepare marker", "prepare after",
                                                  "render root", "render g", "render marker", "render after"}));
    EXPECT_FALSE(root->dirty);
}

TEST_F(StageTest, RenderMarkingDirtyIsDropped)
{
    make(root, 0, "marker", {.ops = &dirty_render_ops});
    stage_dirty(root);
    EXPECT_EQ(stage_render(root, nullptr), 1);
    EXPECT_FALSE(root->dirty);
    events.clear();
    EXPECT_EQ(stage_render(root, nullptr), 0);
    EXPECT_EQ(trace(), (std::vector<std::string>{"prepare root"}));
}

// ---- Programming errors -------------------------------------------------

TEST(StageDeathTest, MisuseStopsOnTheConditionText)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    stage_conf_t root_conf = {nullptr, 0, "root", 1.f, 1, 0, 0};
    const struct {
        const char *label;
        std::function<void(stage_t *root, stage_t *child)> call;
        const char *cond;
    } cases[] = {
        {"new null conf", [](stage_t *, stage_t *) { stage_new(nullptr, nullptr, nullptr); }, "conf"},
        {"root in layer 3",
         [](stage_t *, stage_t *) {
             stage_conf_t c = {nullptr, 3, "r", 1.f, 1, 0, 0};
             stage_new(&c, nullptr, nullptr);
         },
         "conf->parent || !conf->layer"},
        {"child in layer 10",
         [](stage_t *root, stage_t *) {
             stage_conf_t c = {root, 10, "c", 1.f, 1, 0, 0};
             stage_new(&c, nullptr, nullptr);
         },
         "conf->layer < STAGE_LAYERS_MAX"},
        {"child in layer -1",
         [](stage_t *root, stage_t *) {
             stage_conf_t c = {root, -1, "c", 1.f, 1, 0, 0};
             stage_new(&c, nullptr, nullptr);
         },
         "conf->layer >= 0"},
        {"new null name",
         [](stage_t *root, stage_t *) {
             stage_conf_t c = {root, 0, nullptr, 1.f, 1, 0, 0};
             stage_new(&c, nullptr, nullptr);
         },
         "name"},
        {"replace null name", [](stage_t *, stage_t *child) { stage_replace(child, nullptr, nullptr, nullptr); },
         "name"},
        {"lookup null name", [](stage_t *root, stage_t *) { stage_lookup_name(root, nullptr); }, "name"},
        {"replace null", [](stage_t *, stage_t *) { stage_replace(nullptr, "x", nullptr, nullptr); }, "stage"},
        {"clear null", [](stage_t *, stage_t *) { stage_clear(nullptr); }, "stage"},
        {"set_object null", [](stage_t *, stage_t *) { stage_set_object(nullptr, nullptr); }, "stage"},
        {"get_object null", [](stage_t *, stage_t *) { stage_get_object(nullptr); }, "stage"},
        {"set_alpha null", [](stage_t *, stage_t *) { stage_set_alpha(nullptr, 1.f); }, "stage"},
        {"get_alpha null", [](stage_t *, stage_t *) { stage_get_alpha(nullptr); }, "stage"},
        {"set_active null", [](stage_t *, stage_t *) { stage_set_active(nullptr, 1); }, "stage"},
        {"get_active null", [](stage_t *, stage_t *) { stage_get_active(nullptr); }, "stage"},
        {"set_locked null", [](stage_t *, stage_t *) { stage_set_locked(nullptr, 1); }, "stage"},
        {"get_locked null", [](stage_t *, stage_t *) { stage_get_locked(nullptr); }, "stage"},
        {"set_layer null", [](stage_t *, stage_t *) { stage_set_layer(nullptr, 1); }, "stage"},
        {"lookup null", [](stage_t *, stage_t *) { stage_lookup_name(nullptr, "x"); }, "stage"},
        {"render null", [](stage_t *, stage_t *) { stage_render(nullptr, nullptr); }, "stage"},
        {"dirty null", [](stage_t *, stage_t *) { stage_dirty(nullptr); }, "stage"},
        {"set_layer on a root", [](stage_t *root, stage_t *) { stage_set_layer(root, 1); }, "stage->parent"},
        {"set_layer 10", [](stage_t *, stage_t *child) { stage_set_layer(child, STAGE_LAYERS_MAX); },
         "layer < STAGE_LAYERS_MAX"},
        {"set_layer -1", [](stage_t *, stage_t *child) { stage_set_layer(child, -1); }, "layer >= 0"},
        {"render a non-root", [](stage_t *, stage_t *child) { stage_render(child, nullptr); }, "!stage->parent"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.label);
        stage_t *root = stage_new(&root_conf, nullptr, nullptr);
        stage_conf_t child_conf = {root, 4, "child", 1.f, 1, 0, 0};
        stage_t *child = stage_new(&child_conf, nullptr, nullptr);
        EXPECT_EXIT(k.call(root, child), testing::KilledBySignal(SIGABRT), assertion_pattern(k.cond));
        stage_free(root);
    }
}

// The whole line of a layer out of range, as a user would see it: the
// function that was misused and the condition.
TEST(StageDeathTest, SetLayerOutOfRangeNamesTheFunctionAndTheCondition)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    stage_conf_t root_conf = {nullptr, 0, "root", 1.f, 1, 0, 0};
    stage_t *root = stage_new(&root_conf, nullptr, nullptr);
    stage_conf_t child_conf = {root, 4, "child", 1.f, 1, 0, 0};
    stage_t *child = stage_new(&child_conf, nullptr, nullptr);
    const struct {
        int layer;
        const char *cond;
    } cases[] = {{STAGE_LAYERS_MAX, "layer < STAGE_LAYERS_MAX"}, {-1, "layer >= 0"}, {1 << 20, "layer < STAGE_LAYERS_MAX"}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.layer);
        EXPECT_EXIT(stage_set_layer(child, k.layer), testing::KilledBySignal(SIGABRT),
                    "stage\\.cpp:[0-9]+: stage_set_layer: " + assertion_pattern(k.cond));
    }
    stage_free(root);
}

TEST(StageDeathTest, LegalEdgesDoNotStop)
{
    // The last layer is legal, and so is a root in layer 0.
    stage_conf_t root_conf = {nullptr, 0, "root", 1.f, 1, 0, 0};
    stage_t *root = stage_new(&root_conf, nullptr, nullptr);
    stage_conf_t last = {root, STAGE_LAYERS_MAX - 1, "last", 1.f, 1, 0, 0};
    stage_t *s = stage_new(&last, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(root->layers[STAGE_LAYERS_MAX - 1].next, &s->link);
    EXPECT_EQ(stage_check(root), 2);
    // Moving to the first and the last layer is legal too.
    stage_set_layer(s, 0);
    EXPECT_EQ(root->layers[0].next, &s->link);
    stage_set_layer(s, STAGE_LAYERS_MAX - 1);
    EXPECT_EQ(root->layers[STAGE_LAYERS_MAX - 1].next, &s->link);
    EXPECT_TRUE(link_empty(&root->layers[0]));
    EXPECT_EQ(stage_check(root), 2);
    stage_free(root);
}

}  // namespace

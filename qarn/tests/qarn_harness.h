// qarn_harness.h: a reference for the index and a driver that runs random
// operations against both, for the differential test and the fuzzer.
//
// model_t is the index written the plain way: node boxes stored, every
// quadrant tested with a full box overlap, leaves as vectors of ids.  It
// gives the order each search must report in.  The brute-force scans over
// all live objects give the set.  harness_t draws operations from a source_t
// (a seeded generator in the tests, the fuzzer's bytes in the fuzzer), runs
// each on the index and on the model, and compares every search, every
// callback argument and, now and then, the whole structure (qarn_validate).
//
// Once memory has run out on purpose the tree may hold splits the model never
// made (a failed insertion keeps the splits made before the failure), so from
// then on only the sets of hits are compared, not their order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "pad.h"
#include "qarn.h"

struct model_t {
    struct object_t {
        bool live = false;
        bool in_tree = false;  // placed box met the root box at the last insertion
        v2f_t pos{}, anchor{};
        qarn_aabb_t aabb{};
        qarn_object_t *handle = nullptr;
    };
    struct node_t {
        v2f_t center;
        qarn_aabb_t box;
        int children;  // index of the first of four, or -1
        std::vector<int> ids;
    };

    qarn_aabb_t root;
    unsigned max_objects, max_depth;
    std::vector<node_t> nodes;
    std::vector<object_t> objects;

    model_t(qarn_aabb_t root_box, unsigned max_objects_, unsigned max_depth_)
        : root(root_box), max_objects(max_objects_), max_depth(max_depth_)
    {
        reset();
    }

    static qarn_aabb_t place(v2f_t pos, v2f_t anchor, const qarn_aabb_t &b)
    {
        float sx = pos.x + anchor.x * (b.max.x - b.min.x) * 0.5f;
        float sy = pos.y + anchor.y * (b.max.y - b.min.y) * 0.5f;
        return {{b.min.x + sx, b.min.y + sy}, {b.max.x + sx, b.max.y + sy}};
    }
    static bool overlap(const qarn_aabb_t &a, const qarn_aabb_t &b)
    {
        return b.max.x >= a.min.x && a.max.x >= b.min.x && b.max.y >= a.min.y && a.max.y >= b.min.y;
    }
    static bool contains(const qarn_aabb_t &a, v2f_t p)
    {
        return !(a.min.x > p.x) && !(p.x > a.max.x) && !(a.min.y > p.y) && !(p.y > a.max.y);
    }
    static v2f_t center_of(const qarn_aabb_t &b)
    {
        return {(b.max.x - b.min.x) * 0.5f + b.min.x, (b.max.y - b.min.y) * 0.5f + b.min.y};
    }
    static qarn_aabb_t quadrant(const qarn_aabb_t &p, v2f_t c, int i)
    {
        switch (i) {
        case 0: return {{p.min.x, c.y}, {c.x, p.max.y}};
        case 1: return {{c.x, c.y}, {p.max.x, p.max.y}};
        case 2: return {{p.min.x, p.min.y}, {c.x, c.y}};
        default: return {{c.x, p.min.y}, {p.max.x, c.y}};
        }
    }

    qarn_aabb_t placed(int id) const
    {
        const object_t &o = objects[id];
        return place(o.pos, o.anchor, o.aabb);
    }

    void reset()
    {
        nodes.clear();
        nodes.push_back({center_of(root), root, -1, {}});
        for (object_t &o : objects)
            o.live = false;
    }

    void add_object(unsigned depth, int n, int id)
    {
        if (nodes[n].children >= 0) {
            for (int i = 0; i < 4; i++) {
                int c = nodes[n].children + i;
                if (overlap(nodes[c].box, placed(id)))
                    add_object(depth + 1, c, id);
            }
            return;
        }
        nodes[n].ids.push_back(id);
        if (nodes[n].ids.size() <= max_objects || depth >= max_depth)
            return;
        split(depth + 1, n);
    }

    void split(unsigned depth, int n)
    {
        int c = int(nodes.size());
        for (int i = 0; i < 4; i++) {
            qarn_aabb_t q = quadrant(nodes[n].box, nodes[n].center, i);
            nodes.push_back({center_of(q), q, -1, {}});
        }
        nodes[n].children = c;
        std::vector<int> ids = std::move(nodes[n].ids);
        nodes[n].ids.clear();
        for (int id : ids)
            for (int i = 0; i < 4; i++)
                if (overlap(nodes[c + i].box, placed(id)))
                    add_object(depth, c + i, id);
    }

    void insert(int id)
    {
        objects[id].in_tree = overlap(root, placed(id));
        if (objects[id].in_tree)
            add_object(0, 0, id);
    }

    void unlink(int id)
    {
        for (node_t &n : nodes)
            n.ids.erase(std::remove(n.ids.begin(), n.ids.end(), id), n.ids.end());
    }

    int add(v2f_t pos, v2f_t anchor, const qarn_aabb_t &aabb, qarn_object_t *handle)
    {
        object_t o;
        o.live = true;
        o.pos = pos;
        o.anchor = anchor;
        o.aabb = aabb;
        o.handle = handle;
        objects.push_back(o);
        insert(int(objects.size()) - 1);
        return int(objects.size()) - 1;
    }

    void move(int id, const v2f_t *pos, const v2f_t *anchor, const qarn_aabb_t *aabb)
    {
        unlink(id);
        if (pos)
            objects[id].pos = *pos;
        if (anchor)
            objects[id].anchor = *anchor;
        if (aabb)
            objects[id].aabb = *aabb;
        insert(id);
    }

    void free(int id)
    {
        unlink(id);
        objects[id].live = false;
        objects[id].handle = nullptr;
    }

    // Box search: each object once, at the place of its last hit in a
    // depth-first walk of the leaves.
    void collect(int n, const qarn_aabb_t &s, std::vector<int> &hits) const
    {
        if (nodes[n].children >= 0) {
            for (int i = 0; i < 4; i++) {
                int c = nodes[n].children + i;
                if (overlap(nodes[c].box, s))
                    collect(c, s, hits);
            }
            return;
        }
        for (int id : nodes[n].ids) {
            if (overlap(placed(id), s)) {
                hits.erase(std::remove(hits.begin(), hits.end(), id), hits.end());
                hits.push_back(id);
            }
        }
    }
    std::vector<int> search_box(v2f_t pos, v2f_t anchor, const qarn_aabb_t &box) const
    {
        std::vector<int> hits;
        qarn_aabb_t s = place(pos, anchor, box);
        if (overlap(root, s))
            collect(0, s, hits);
        return hits;
    }
    std::vector<int> search_point(v2f_t p) const
    {
        std::vector<int> hits;
        if (!contains(root, p))
            return hits;
        int n = 0;
        while (nodes[n].children >= 0) {
            int i = 0;
            while (i < 3 && !contains(nodes[nodes[n].children + i].box, p))
                i++;
            n = nodes[n].children + i;
        }
        for (int id : nodes[n].ids)
            if (contains(placed(id), p))
                hits.push_back(id);
        return hits;
    }

    // Brute force: every live object filed in the tree, in id order.
    std::vector<int> brute_box(v2f_t pos, v2f_t anchor, const qarn_aabb_t &box) const
    {
        std::vector<int> hits;
        qarn_aabb_t s = place(pos, anchor, box);
        if (!overlap(root, s))
            return hits;
        for (int id = 0; id < int(objects.size()); id++)
            if (objects[id].live && objects[id].in_tree && overlap(placed(id), s))
                hits.push_back(id);
        return hits;
    }
    std::vector<int> brute_point(v2f_t p) const
    {
        std::vector<int> hits;
        if (!contains(root, p))
            return hits;
        for (int id = 0; id < int(objects.size()); id++)
            if (objects[id].live && objects[id].in_tree && contains(placed(id), p))
                hits.push_back(id);
        return hits;
    }

    unsigned live() const
    {
        unsigned n = 0;
        for (const object_t &o : objects)
            n += o.live;
        return n;
    }
    unsigned in_tree() const
    {
        unsigned n = 0;
        for (const object_t &o : objects)
            n += o.live && o.in_tree;
        return n;
    }
};

// Where the harness's choices come from.
struct source_t {
    virtual ~source_t() = default;
    virtual unsigned pick(unsigned n) = 0;  // a value in [0, n), n >= 1
    virtual bool done() const = 0;
};

struct harness_t {
    source_t &src;
    model_t model;
    qarn_t *qarn;
    unsigned max_asip;
    bool failures;      // whether operations may run out of memory on purpose
    bool exact = true;  // order of hits still comparable with the model
    bool armed = false;
    std::string error;  // first mismatch
    unsigned searches = 0, hits = 0, failures_seen = 0;

    harness_t(source_t &source, const qarn_aabb_t &root, unsigned max_objects, unsigned max_depth,
              unsigned max_asip_, bool failures_)
        : src(source), model(root, max_objects, max_depth), max_asip(max_asip_), failures(failures_)
    {
        qarn = qarn_new(&root, max_objects, max_depth, max_asip);
        if (!qarn)
            fail("qarn_new returned null");
    }
    ~harness_t()
    {
        pad_fail_after(-1);
        if (qarn)
            qarn_free(qarn);
    }

    bool ok() const { return error.empty(); }
    void fail(const std::string &what)
    {
        if (error.empty())
            error = what;
    }

    // Coordinates on a grid of 1/16 from -1.5 to 1.5, so that boxes often
    // meet each other, the root box and the quadrant edges exactly.
    float coord() { return (float(src.pick(49)) - 24.0f) / 16.0f; }
    v2f_t point() { return {coord(), coord()}; }
    qarn_aabb_t box()
    {
        v2f_t a = point();
        float w = float(src.pick(4) == 0 ? 0 : src.pick(20)) / 16.0f;
        float h = float(src.pick(4) == 0 ? 0 : src.pick(20)) / 16.0f;
        return {a, {a.x + w, a.y + h}};
    }
    v2f_t anchor()
    {
        static const float values[] = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f};
        return {values[src.pick(5)], values[src.pick(5)]};
    }
    int random_live()
    {
        std::vector<int> live;
        for (int id = 0; id < int(model.objects.size()); id++)
            if (model.objects[id].live)
                live.push_back(id);
        return live.empty() ? -1 : live[src.pick(unsigned(live.size()))];
    }

    static std::string ids(const std::vector<int> &v)
    {
        std::ostringstream s;
        for (int id : v)
            s << ' ' << id;
        return s.str();
    }

    // A null from the index is fine only while memory is made to run out.
    bool expect_handle(qarn_object_t *handle, const char *what)
    {
        if (handle)
            return true;
        if (!armed)
            fail(std::string(what) + " returned null with memory to spare");
        failures_seen++;
        exact = false;
        return false;
    }

    void op_new()
    {
        v2f_t pos = point(), anc = anchor();
        qarn_aabb_t b = box();
        bool with_pos = src.pick(2), with_anchor = src.pick(2);
        int id = int(model.objects.size());
        qarn_object_t *o = qarn_object_new(qarn, with_pos ? &pos : nullptr, with_anchor ? &anc : nullptr, &b,
                                           reinterpret_cast<void *>(intptr_t(id)));
        if (!expect_handle(o, "qarn_object_new"))
            return;
        model.add(with_pos ? pos : v2f_t{}, with_anchor ? anc : v2f_t{}, b, o);
    }

    // Moves object `id`; false when the move failed and the object is gone.
    bool move(int id)
    {
        v2f_t pos = point(), anc = anchor();
        qarn_aabb_t b = box();
        unsigned which = src.pick(8);  // which of pos, anchor, box are given
        const v2f_t *p = which & 1 ? &pos : nullptr;
        const v2f_t *a = which & 2 ? &anc : nullptr;
        const qarn_aabb_t *bb = which & 4 ? &b : nullptr;
        qarn_object_t *o = qarn_object_move(qarn, model.objects[id].handle, p, a, bb);
        if (o && o != model.objects[id].handle)
            fail("qarn_object_move returned another handle");
        if (!expect_handle(o, "qarn_object_move")) {
            model.free(id);
            return false;
        }
        model.move(id, p, a, bb);
        return true;
    }

    // Moves object `id` by a small step, 1/64 to 3/64 along each axis
    // either way (or not at all), through its position or its box: boxes
    // on the 1/16 grid then cross leaf edges by a little, keeping most of
    // their leaves, and come to lie on edges exactly.  False when the move
    // failed and the object is gone.
    bool nudge(int id)
    {
        const model_t::object_t &m = model.objects[id];
        v2f_t d = {float(int(src.pick(7)) - 3) / 64.0f, float(int(src.pick(7)) - 3) / 64.0f};
        v2f_t pos = {m.pos.x + d.x, m.pos.y + d.y};
        qarn_aabb_t b = {{m.aabb.min.x + d.x, m.aabb.min.y + d.y}, {m.aabb.max.x + d.x, m.aabb.max.y + d.y}};
        bool by_pos = src.pick(2);
        qarn_object_t *o = qarn_object_move(qarn, m.handle, by_pos ? &pos : nullptr, nullptr, by_pos ? nullptr : &b);
        if (o && o != m.handle)
            fail("qarn_object_move returned another handle");
        if (!expect_handle(o, "qarn_object_move")) {
            model.free(id);
            return false;
        }
        model.move(id, by_pos ? &pos : nullptr, nullptr, by_pos ? nullptr : &b);
        return true;
    }

    // One search's expectations, shared with its callback.
    struct search_t {
        harness_t *h;
        unsigned level;
        std::vector<int> expected;  // order the model gives; pending tail shrinks when objects die
        std::vector<int> brute;     // the set brute force gives
        std::vector<int> seen;
        uint32_t count = 0;
        bool stopped = false;
        bool box;
    };

    void check_hit(search_t *s, qarn_object_t *object, const v2f_t *pos, const qarn_aabb_t *aabb, void *user)
    {
        int id = int(intptr_t(user));
        if (id < 0 || id >= int(model.objects.size()) || !model.objects[id].live)
            return fail("callback got a dead or unknown object " + std::to_string(id));
        const model_t::object_t &m = model.objects[id];
        if (object != m.handle || pos != &object->pos || aabb != &object->aabb)
            return fail("callback arguments do not point into the object " + std::to_string(id));
        if (std::memcmp(pos, &m.pos, sizeof m.pos) || std::memcmp(aabb, &m.aabb, sizeof m.aabb))
            return fail("callback sees stale values of object " + std::to_string(id));
        if (std::find(s->seen.begin(), s->seen.end(), id) != s->seen.end())
            return fail("object reported twice: " + std::to_string(id));
        size_t at = s->seen.size();
        s->seen.push_back(id);
        if (exact ? (at >= s->expected.size() || s->expected[at] != id)
                  : std::find(s->expected.begin(), s->expected.end(), id) == s->expected.end())
            fail("unexpected hit " + std::to_string(id) + " at " + std::to_string(at) + ", expected" +
                 ids(s->expected));
    }

    // Answers: mostly go on, sometimes skip or stop.
    int answer()
    {
        static const int answers[] = {QARN_SEARCH_HIT, QARN_SEARCH_HIT, QARN_SEARCH_HIT, QARN_SEARCH_SKIP,
                                      QARN_SEARCH_SKIP, QARN_SEARCH_HIT_STOP, QARN_SEARCH_STOP, QARN_SEARCH_HIT};
        return answers[src.pick(8)];
    }

    // The object died while possibly still waiting in a running box
    // search's hit list (a failed move, or a point search nested in the
    // callback freeing it): it is no longer reported.
    void forget_pending(int id)
    {
        for (search_t *s : running) {
            if (std::find(s->seen.begin(), s->seen.end(), id) != s->seen.end())
                continue;
            s->expected.erase(std::remove(s->expected.begin(), s->expected.end(), id), s->expected.end());
            s->brute.erase(std::remove(s->brute.begin(), s->brute.end(), id), s->brute.end());
        }
    }
    std::vector<search_t *> running;

    static int box_callback(void *data, qarn_object_t *object, const v2f_t *pos, const qarn_aabb_t *aabb,
                            void *user)
    {
        search_t *s = static_cast<search_t *>(data);
        harness_t *h = s->h;
        h->check_hit(s, object, pos, aabb, user);
        int id = int(intptr_t(user));
        // The things a box-search callback may do to the index.
        unsigned act = h->src.pick(16);
        if (act == 0) {
            h->op_new();
        } else if (act == 1 || act == 2) {
            int other = act == 1 ? id : h->random_live();
            if (other >= 0 && !h->move(other))
                h->forget_pending(other);
        } else if (act == 3) {
            qarn_object_free(h->qarn, object);
            h->model.free(id);
            h->forget_pending(id);
        } else if (act == 4 && s->level + 1 < h->max_asip) {
            h->search_box(s->level + 1);
        } else if (act == 5) {
            h->search_point();
        }
        int a = h->answer();
        s->count += a & 1;
        s->stopped = !(a & 2);
        return a;
    }

    static int point_callback(void *data, qarn_object_t *object, const v2f_t *pos, const qarn_aabb_t *aabb,
                              void *user)
    {
        search_t *s = static_cast<search_t *>(data);
        harness_t *h = s->h;
        h->check_hit(s, object, pos, aabb, user);
        if (h->src.pick(8) == 0) {  // the one change a point-search callback may make
            qarn_object_free(h->qarn, object);
            h->model.free(int(intptr_t(user)));
            h->forget_pending(int(intptr_t(user)));
        }
        int a = h->answer();
        s->count += a & 1;
        s->stopped = !(a & 2);
        return a;
    }

    void finish(search_t &s, uint32_t count, const char *what)
    {
        searches++;
        hits += unsigned(s.seen.size());
        if (count != s.count)
            fail(std::string(what) + ": count " + std::to_string(count) + ", callbacks counted " +
                 std::to_string(s.count));
        if (!s.stopped && s.seen.size() != s.expected.size())
            fail(std::string(what) + ": reported" + ids(s.seen) + ", expected" + ids(s.expected));
        // The model's order and brute force agree on the set.
        std::vector<int> a = s.expected, b = s.brute;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        if (a != b)
            fail(std::string(what) + ": model found" + ids(a) + ", brute force" + ids(b));
    }

    void search_box(unsigned level)
    {
        v2f_t pos = point(), anc = anchor();
        qarn_aabb_t b = box();
        bool with_pos = src.pick(2), with_anchor = src.pick(2);
        v2f_t p = with_pos ? pos : v2f_t{}, a = with_anchor ? anc : v2f_t{};
        search_t s{this, level, model.search_box(p, a, b), model.brute_box(p, a, b), {}, 0, false, true};
        const std::vector<int> &brute = s.brute;
        if (!exact)  // only the set is known: brute force's
            s.expected = brute;
        uint32_t asip = qarn->asip;
        if (src.pick(4) == 0) {
            uint32_t n = qarn_search_by_aabb(qarn, with_pos ? &pos : nullptr, with_anchor ? &anc : nullptr, &b,
                                             nullptr, nullptr);
            if (n != brute.size())
                fail("box search without callback: " + std::to_string(n) + ", brute force" + ids(brute));
            searches++;
        } else {
            running.push_back(&s);
            uint32_t n = qarn_search_by_aabb(qarn, with_pos ? &pos : nullptr, with_anchor ? &anc : nullptr, &b,
                                             box_callback, &s);
            running.pop_back();
            finish(s, n, "box search");
        }
        if (qarn->asip != asip)
            fail("asip not restored");
    }

    void search_point()
    {
        v2f_t p = point();
        if (src.pick(4) == 0)  // off the grid, inside cells
            p = {p.x + 1.0f / 64, p.y - 1.0f / 64};
        search_t s{this, 0, model.search_point(p), model.brute_point(p), {}, 0, false, false};
        const std::vector<int> &brute = s.brute;
        if (!exact)
            s.expected = brute;
        if (src.pick(4) == 0) {
            uint32_t n = qarn_search_by_point(qarn, &p, nullptr, nullptr);
            if (n != brute.size())
                fail("point search without callback: " + std::to_string(n) + ", brute force" + ids(brute));
            searches++;
        } else {
            uint32_t n = qarn_search_by_point(qarn, &p, point_callback, &s);
            finish(s, n, "point search");
        }
    }

    void validate()
    {
        unsigned in_tree = qarn_validate(qarn);
        if (in_tree != model.in_tree())
            fail("objects in the tree: " + std::to_string(in_tree) + ", model " + std::to_string(model.in_tree()));
        if (pad_validate(qarn->object_pad) != model.live())
            fail("live object blocks: " + std::to_string(pad_validate(qarn->object_pad)) + ", model " +
                 std::to_string(model.live()));
    }

    // Runs out of memory on purpose: grants a few more heap requests, and
    // eats chunk space so that requests come.
    void op_memory()
    {
        if (!failures)
            return;
        unsigned what = src.pick(4);
        if (what == 0) {
            armed = !armed;
            pad_fail_after(armed ? long(src.pick(3)) : -1);
            return;
        }
        pad_t *pads[] = {qarn->node_pad, qarn->ref_pad, qarn->object_pad};
        pad_t *pad = pads[what - 1];
        unsigned size = src.pick(pad->chunk_size / 512) * 512;
        if (void *block = pad_get(pad, size))
            pad_put(block);
    }

    // One random operation.  Returns false once something did not match.
    bool step()
    {
        if (!qarn)
            return false;
        unsigned live = model.live();
        unsigned op = src.pick(32);
        if (op < 8 || live == 0) {
            if (live < 80)
                op_new();
        } else if (op < 12) {
            move(random_live());
        } else if (op < 15) {
            nudge(random_live());
        } else if (op < 17) {
            int id = random_live();
            qarn_object_free(qarn, model.objects[id].handle);
            model.free(id);
        } else if (op < 23) {
            search_box(0);
        } else if (op < 27) {
            search_point();
        } else if (op < 29) {
            op_memory();
        } else if (op == 29 && src.pick(8) == 0) {
            qarn_reset(qarn);
            model.reset();
            // The structure starts again from nothing: orders are known again.
            exact = true;
        } else {
            validate();
        }
        return ok();
    }
};

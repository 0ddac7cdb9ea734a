// The game's rules: the level's entities, their steps and contacts.  See
// rules.h.
//
// A level is built whole by game_level_new and thrown away whole by the next
// one: the index forgets its objects, the "game" stage is freed with every
// sprite under it, and the entity allocator goes with every entity.  Nothing
// of a level is freed piecemeal; infected babies keep their entities and stay
// in the index.
#include "rules.h"

#include <cfloat>

#include "check.h"
#include "fatal.h"
#include "game-internal.h"
#include "mat4.h"
#include "random.h"
#include "sfx.h"
#include "sprite-node.h"
#include "velk-ids.h"

// At this rise a virus takes about 240 steps from VIRUS_ENTRY_Y to VIRUS_WRAP_Y. Both lie far
// enough beyond -1 and 1 that a virus of half-height 0.05 is wholly out of view when it appears or
// vanishes.
static constexpr float VIRUS_RISE = 0.01f;
static constexpr float VIRUS_WRAP_Y = 1.2f;
static constexpr float VIRUS_ENTRY_Y = -1.2f;
static constexpr float TV_CHANCE = 0.95f;  // a random coordinate above this shows the television
static constexpr float ADULT_STEP = 0.04f;
static constexpr float ADULT_LIMIT = 1.1f;
// Must stay below ADULT_LIMIT, or the clamp in adult_move would stop the adult short of it and no
// baby could be delivered.
static constexpr float DELIVERY_LINE = 1.05f;
static constexpr uint32_t POINTS_PER_BABY = 420;

stage_conf_t game_stage_conf(stage_t *parent, int layer, const char *name, int active)
{
    stage_conf_t conf = {};
    conf.parent = parent;
    conf.layer = layer;
    conf.name = name;
    conf.alpha = 1.0f;
    conf.active = active ? 1 : 0;
    return conf;
}

namespace {

// A group stage of the level; the library leaves an allocation failure to us.
stage_t *_game_stage_new(stage_t *parent, int layer, const char *name, int active)
{
    stage_conf_t conf = game_stage_conf(parent, layer, name, active);
    stage_t *stage = stage_new(&conf, nullptr, nullptr);
    if (!stage) {
        fatal("Fatal error: Unable to create stage \"%s\"\n", name);
    }
    return stage;
}

}  // namespace

void entity_update(game_t *game, entity_t *e)
{
    mat4_place(e->model_x, e->pos.x, e->pos.y, e->scale[0], e->scale[1], e->scale[2]);

    // The box of the model-space corners x in {-2, 1}, y in {-1, 1}, z in
    // {0, 1}: as tall as the sprite, reaching one half-width further left.
    e->aabb.min = {FLT_MAX, FLT_MAX};
    // The box starts inside out, so the first corner replaces both min and max; that is why the
    // tests below are separate ifs and not else-ifs.
    e->aabb.max = {-FLT_MAX, -FLT_MAX};
    static constexpr float xs[2] = {-2.0f, 1.0f};
    static constexpr float ys[2] = {-1.0f, 1.0f};
    static constexpr float zs[2] = {0.0f, 1.0f};
    const float *m = e->model_x;
    // With scale 0.05 at the origin, the corners give x from -0.1 to 0.05 and y from -0.05 to
    // 0.05.
    for (float x : xs)
        for (float y : ys)
            for (float z : zs) {
                float tx = m[0] * x + m[4] * y + m[8] * z + m[12];
                float ty = m[1] * x + m[5] * y + m[9] * z + m[13];
                if (tx < e->aabb.min.x)
                    e->aabb.min.x = tx;
                if (tx > e->aabb.max.x)
                    e->aabb.max.x = tx;
                if (ty < e->aabb.min.y)
                    e->aabb.min.y = ty;
                if (ty > e->aabb.max.y)
                    e->aabb.max.y = ty;
            }

    // A zero-filled entity has a null object, so its first update files it and later ones move it.
    // The returned handle replaces the stored one in both cases.
    if (!e->object)
        e->object = qarn_object_new(game->index, nullptr, nullptr, &e->aabb, e);
    else
        e->object = qarn_object_move(game->index, e->object, nullptr, nullptr, &e->aabb);
    if (!e->object)
        fatal("Fatal error: Unable to update qarn object\n");
}

namespace {

// A zero-filled entity from the level's allocator.
entity_t *_entity_new(game_t *game, uint32_t kind, float scale, const char *message)
{
    // The pad is created with PAD_ZERO, which is what gives a new entity its null object and held,
    // clear flags and a position at the origin.
    entity_t *e = static_cast<entity_t *>(pad_get(game->entity_pad, sizeof(entity_t)));
    if (!e)
        fatal("%s", message);
    e->kind = kind;
    e->scale[0] = e->scale[1] = e->scale[2] = scale;
    e->next = game->entities;
    game->entities = e;
    return e;
}

}  // namespace

baby_t *baby_new(game_t *game, stage_t *parent)
{
    baby_t *baby = _entity_new(game, ENTITY_BABY, 0.05f, "Fatal error: unale to allocate baby_t\n");
    stage_conf_t conf = game_stage_conf(parent, 0, "baby", 1);
    baby->node = baby_node_new(&conf, baby->model_x);
    // Here x is drawn before y, while the viruses draw y first. Changing either order changes the
    // level that a given run of random numbers produces.
    baby->pos.x = random_coord();
    baby->pos.y = random_coord();
    entity_update(game, baby);
    return baby;
}

void game_level_new(game_t *game)
{
    // The index and the sprites refer to entities (user pointers, matrices), so both are emptied
    // before the pad holding those entities is freed.
    qarn_reset(game->index);
    stage_free(game->game_stage);
    if (game->entity_pad)
        pad_free(game->entity_pad);

    game->game_stage = _game_stage_new(game->root, 0, "game", 1);
    game->babies = _game_stage_new(game->game_stage, 4, "babies", 0);
    game->viruses = _game_stage_new(game->game_stage, 5, "viruses", 0);
    game->score_stage = _game_stage_new(game->game_stage, 7, "score", 0);

    game->entity_pad = pad_new(4608, PAD_ZERO);
    if (!game->entity_pad)
        fatal("Fatal error: Unable to create entity pad\n");
    // The old list lived in the freed pad; without this reset the first new entity's next would
    // point into it.
    game->entities = nullptr;

    tv_t *tv = _entity_new(game, ENTITY_TV, 0.15f, "Fatal error: unale to allocate tv_t\n");
    stage_conf_t conf = game_stage_conf(game->game_stage, 1, "tv", 0);
    tv->node = tv_node_new(&conf, tv->model_x);
    // Television and adult are both filed at the origin; the television's inactive node is what
    // keeps adult_search from freezing the adult there.
    entity_update(game, tv);
    game->tv = tv;

    adult_t *adult = _entity_new(game, ENTITY_ADULT, 0.07f, "Fatal error: unale to allocate adult_t\n");
    conf = game_stage_conf(game->game_stage, 3, "adult", 0);
    adult->node = adult_node_new(&conf, adult->model_x);
    entity_update(game, adult);
    game->adult = adult;

    for (int i = 0; i < GAME_VIRUSES; i++) {
        virus_t *virus = _entity_new(game, ENTITY_VIRUS, 0.05f, "Fatal error: unale to allocate virus_t\n");
        // Viruses start hidden at random heights, so they first rise unseen and then come in from
        // below at different times.
        conf = game_stage_conf(game->viruses, 0, "virus", 0);
        virus->node = virus_node_new(&conf, virus->model_x);
        virus->pos.y = random_coord();
        virus->pos.x = random_coord();
        entity_update(game, virus);
        game->virus[i] = virus;
    }

    for (int i = 0; i < GAME_BABIES; i++)
        baby_new(game, game->babies);

    stage_set_active(adult->node, 1);
    stage_set_active(game->babies, 1);
    stage_set_active(game->viruses, 1);
    game->state = GAME_RUNNING;
}

namespace {

// Give an entity the virus picture at its own size, under "viruses".
void _entity_infect(game_t *game, entity_t *e, const char *name)
{
    // The old node is freed before e->node is overwritten, and the new one reads the same matrix,
    // so place and size carry over. A repeated infection just replaces the virus sprite again.
    stage_free(e->node);
    stage_conf_t conf = game_stage_conf(game->viruses, 0, name, 1);
    e->node = virus_node_new(&conf, e->model_x);
}

void _adult_infect(game_t *game)
{
    _entity_infect(game, game->adult, "adult-virus");
    sfx_play(sfx[SFX_ADULT_INFECTED]);
}

}  // namespace

int virus_search(void *data, qarn_object_t *, const v2f_t *, const qarn_aabb_t *, void *user)
{
    virus_search_ctx_t *ctx = static_cast<virus_search_ctx_t *>(data);
    game_t *game = ctx->game;
    entity_t *hit = static_cast<entity_t *>(user);
    switch (hit->kind) {
    // The searching virus is itself in the index and finds itself here; infected babies, now of
    // this kind, are passed over too.
    case ENTITY_VIRUS:
    case ENTITY_TV:
        return QARN_SEARCH_SKIP;
    case ENTITY_ADULT:
        _adult_infect(game);
        game->state = GAME_OVER;
        return QARN_SEARCH_HIT_STOP;
    case ENTITY_BABY: {
        // The baby stays where it is as a stationary infection; a new baby
        // keeps ten healthy ones about, and the virus is sent away hidden.
        _entity_infect(game, hit, "baby-virus");
        sfx_play(sfx[SFX_BABY_INFECTED]);
        // From now on adult_search treats this baby as a virus, and its active node makes it
        // deadly to touch. It is not in game->virus, so it neither rises nor searches.
        hit->kind = ENTITY_VIRUS;
        baby_new(game, game->babies);
        virus_t *virus = ctx->virus;
        stage_set_active(virus->node, 0);
        // Only pos changes here; the filed box stays at the old spot until the next step's
        // entity_update. Meanwhile the inactive node makes adult_search skip this virus.
        virus->pos.y = random_coord();
        virus->pos.x = random_coord();
        return QARN_SEARCH_HIT_STOP;
    }
    default:
        ASSERT(0);
    }
}

void update_viruses(play_t *play, game_t *game)
{
    ASSERT(play);
    // The random number is drawn before the television is checked, so one is used up here in every
    // step, whether or not the television shows.
    if (random_coord() > TV_CHANCE && !stage_get_active(game->tv->node)) {
        play_ticks_reset(play, VELK_TIMER_TV);
        game->tv->pos.x = random_coord();
        game->tv->pos.y = random_coord();
        entity_update(game, game->tv);
        stage_set_active(game->tv->node, 1);
    }
    for (virus_t *virus : game->virus) {
        if (virus->pos.y > VIRUS_WRAP_Y) {
            if (stage_get_active(virus->node)) {
                // Off the top: vanish, and rise unseen from a random place.
                stage_set_active(virus->node, 0);
                virus->pos.y = random_coord();
                virus->pos.x = random_coord();
            } else {
                // Passed the top unseen: come in again from below.
                stage_set_active(virus->node, 1);
                // Only y is set: the virus comes in at the x it was given when hidden. One hidden
                // at y = 0.5 rises unseen for about 70 steps before it gets here.
                virus->pos.y = VIRUS_ENTRY_Y;
            }
        }
        virus->pos.y += VIRUS_RISE;
        // Hidden viruses are refiled as well, and the box must be fresh before the search below
        // uses it.
        entity_update(game, virus);
        if (stage_get_active(virus->node)) {
            virus_search_ctx_t ctx = {game, virus};
            qarn_search_by_aabb(game->index, nullptr, nullptr, &virus->aabb, virus_search, &ctx);
        }
    }
}

int adult_search(void *data, qarn_object_t *, const v2f_t *, const qarn_aabb_t *, void *user)
{
    game_t *game = static_cast<game_t *>(data);
    adult_t *adult = game->adult;
    entity_t *hit = static_cast<entity_t *>(user);
    switch (hit->kind) {
    case ENTITY_BABY:
        // The carried baby travels at the adult's own position and turns up in later searches;
        // this test keeps it, or a second baby, from being picked up and sounding again.
        if (!adult->held) {
            sfx_play(sfx[SFX_BABY_HELD]);
            adult->held = hit;
        }
        return QARN_SEARCH_HIT_STOP;
    case ENTITY_ADULT:
        return QARN_SEARCH_SKIP;
    case ENTITY_VIRUS:
        // Hidden viruses stay filed in the index, so the sprite's active flag decides whether a
        // contact counts.
        if (!stage_get_active(hit->node))
            return QARN_SEARCH_SKIP;
        _adult_infect(game);
        if (adult->held) {
            _entity_infect(game, adult->held, "baby-virus");
            sfx_play(sfx[SFX_BABY_INFECTED]);
        }
        game->state = GAME_OVER;
        return QARN_SEARCH_HIT_STOP;
    case ENTITY_TV:
        if (!stage_get_active(hit->node))
            return QARN_SEARCH_SKIP;
        // adult_move returns early while this bit is set, so the adult neither walks nor searches
        // until game_tv_gone clears it.
        adult->flags |= ENTITY_FROZEN;
        return QARN_SEARCH_HIT_STOP;
    default:
        ASSERT(0);
    }
}

namespace {

float _clamp(float v, float limit)
{
    if (v > limit)
        return limit;
    if (v < -limit)
        return -limit;
    return v;
}

}  // namespace

void adult_move(game_t *game, game_move_t move)
{
    adult_t *adult = game->adult;
    // Contacts of the adult are noticed only while it moves.
    if (!move.asked || (adult->flags & ENTITY_FROZEN))
        return;
    // Each axis is clamped on its own: from 1.08 a step of 0.04 would reach 1.12 and is held at
    // 1.1.
    adult->pos.x = _clamp(adult->pos.x + move.dx, ADULT_LIMIT);
    adult->pos.y = _clamp(adult->pos.y + move.dy, ADULT_LIMIT);
    entity_update(game, adult);

    if (baby_t *baby = adult->held) {
        // The carried baby is refiled with the adult, so a virus's search finds it where it is
        // carried.
        baby->pos = adult->pos;
        entity_update(game, baby);
        if (adult->pos.x > DELIVERY_LINE || adult->pos.x < -DELIVERY_LINE || adult->pos.y > DELIVERY_LINE ||
            adult->pos.y < -DELIVERY_LINE) {
            sfx_play(sfx[SFX_BABY_RESCUED]);
            // A rescued baby is not freed but put back at a random place, which keeps the number
            // of healthy babies unchanged.
            baby->pos.x = random_coord();
            baby->pos.y = random_coord();
            entity_update(game, baby);
            adult->held = nullptr;
            adult->rescued += 1;
        }
    }
    // Searching after the delivery, with held already cleared, lets the adult pick up another baby
    // in the same step.
    qarn_search_by_aabb(game->index, nullptr, nullptr, &adult->aabb, adult_search, game);
}

game_move_t game_walk_move(input_walk_t walk)
{
    // A walk of x = 1, y = 1 moves 0.04 on both axes, with no shortening for the diagonal. When
    // opposite directions cancel, asked still lets adult_move search for contacts.
    return {(float)walk.x * ADULT_STEP, (float)walk.y * ADULT_STEP, walk.asked};
}

bool game_tv_gone(game_t *game)
{
    // Read before the two lines below clear what it reports.
    bool changed = stage_get_active(game->tv->node) || (game->adult->flags & ENTITY_FROZEN);
    stage_set_active(game->tv->node, 0);
    game->adult->flags &= (uint8_t)~ENTITY_FROZEN;
    return changed;
}

uint32_t game_score(uint32_t rescued)
{
    // Three rescued babies score 1260.
    return rescued * POINTS_PER_BABY;
}

void game_step(play_t *play, game_t *game, game_input_t in)
{
    // Handled first, so a freed adult can walk in this same step, and update_viruses may already
    // show the television again.
    if (in.events & GAME_EVENT_TV_GONE)
        game_tv_gone(game);
    update_viruses(play, game);
    adult_move(game, game_walk_move(in.walk));
}

// The game's rules, driven step by step on a real level.
//
// The program is started for real (window, GL context, audio on SDL's dummy
// driver) with the root and game contexts; tests then call the virus step, the
// input step with a chosen movement, and the search callbacks directly.  The
// clock is fake (fake-clock.h): timing rules are tested by moving it, through
// the code paths that start each timer, never by setting stamps by hand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "check-testing.h"
#include "count-alloc.h"
#include "fake-clock.h"
#include "game-internal.h"
#include "game-testing.h"
#include "random.h"
#include "input.h"
#include "gl.h"
#include "headless.h"
#include "sfx.h"
#include "slow-fsync.h"
#include "murv.h"
#include "play.h"
#include "tex-node.h"
#include "velk-ids.h"

namespace {

play_t *play;
game_t *game;

// Start the program once per process (death tests re-run it in the child).
void start(void)
{
    game_test_start(&play, &game, false);    game_test_fill_table(game);
}

SDL_Event key(SDL_Keycode sym)
{
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    return e;
}

class Game : public testing::Test {
protected:
    void SetUp() override
    {
        start();
        fake_clock_thaw();
        game_resume(play, game);
        if (play->current != 1) {
            play_context_enter(play, 1);  // game_enter builds the first level
            level = entities();
        } else {
            reset();
        }
    }

    // A new level, and the list of its entities before any is parked.
    void reset(void)
    {
        game_reset(game);
        level = entities();
    }

    // Put an entity where no search finds it (outside the index's root box).
    static void park(entity_t *e)
    {
        e->pos = {5.0f, 5.0f};
        entity_update(game, e);
    }

    // Park everything, so a test places only what it needs.
    void park_all(void)
    {
        for (entity_t *e : level)
            park(e);
    }

    static void place(entity_t *e, float x, float y)
    {
        e->pos = {x, y};
        entity_update(game, e);
    }

    static std::vector<entity_t *> entities(void)
    {
        std::vector<entity_t *> all;
        qarn_aabb_t everywhere = {{-100, -100}, {100, 100}};
        qarn_search_by_aabb(
            game->index, nullptr, nullptr, &everywhere,
            [](void *data, qarn_object_t *, const v2f_t *, const qarn_aabb_t *, void *user) {
                static_cast<std::vector<entity_t *> *>(data)->push_back(static_cast<entity_t *>(user));
                return (int)QARN_SEARCH_HIT;
            },
            &all);
        return all;
    }

    // The level's entities of a kind, as built (parked ones included).
    std::vector<entity_t *> of_kind(uint32_t kind)
    {
        std::vector<entity_t *> some;
        for (entity_t *e : level)
            if (e->kind == kind)
                some.push_back(e);
        return some;
    }

    static int children(stage_t *stage, const char *name)
    {
        int n = 0;
        for (link_t &head : stage->layers)
            for (link_t *l = head.next; l != &head; l = l->next)
                if (!name || !strncmp(link_entry(l, stage_t, link)->name, name, 16))
                    n++;
        return n;
    }

    static bool overlaps(const entity_t *a, const entity_t *b)
    {
        return a->aabb.max.x >= b->aabb.min.x && b->aabb.max.x >= a->aabb.min.x && a->aabb.max.y >= b->aabb.min.y &&
               b->aabb.max.y >= a->aabb.min.y;
    }

    // No virus or input step is due: a game_update then runs only the
    // timed rules of the television and the score.
    static void no_steps_due(void) { stepper_start(&game->stepper, fake_clock_now()); }

    // Leave the timers long past anything the game waits for, as earlier
    // play would: a rule that forgot to restart its timer then fires at once.
    static void stale_timers(void)
    {
        for (unsigned t : {VELK_TIMER_TV, VELK_TIMER_SCORE})
            play_ticks_reset(play, t);
        fake_clock_advance(60000);
    }

    // Run virus steps until the television shows up by its own rule (a 1 in
    // 40 draw per step), keeping the viruses out of play.
    static void show_tv_by_the_rules(void)
    {
        for (int i = 0; i < 4000 && !stage_get_active(game->tv->node); i++) {
            for (virus_t *v : game->virus)
                park(v);
            update_viruses(play, game);
        }
        for (virus_t *v : game->virus) {
            park(v);
            stage_set_active(v->node, 0);
        }
        ASSERT_TRUE(stage_get_active(game->tv->node));
    }

    // The adult walks into a visible virus: the game ends by its own rule.
    static void end_game_by_the_rules(void)
    {
        place(game->adult, 0.0f, 0.0f);
        stage_set_active(game->virus[0]->node, 1);
        place(game->virus[0], 0.1f, 0.0f);
        adult_move(game, RIGHT);
        park(game->virus[0]);
        ASSERT_EQ(game->state, GAME_OVER);
    }

    // A game over's save runs off the frame loop: wait for it, then the
    // update of a later frame, which shows its answer.
    static void save_answered(void)
    {
        best_offer_finish(&game->best);
        game_update(play, game);
    }

    std::vector<entity_t *> level;

    static constexpr game_move_t RIGHT = {0.04f, 0.0f, 1};
    static constexpr game_move_t STILL_KEYS = {0.0f, 0.0f, 1};  // opposite keys held
};

// A finger put down on a touch screen is a tap, taken at the next update:
// it resumes a paused game, and plays again once the score's second is
// over; the finger's moves and a finger still held are no taps.
TEST_F(Game, AFingerPutDownResumesAPausedGameOrPlaysAgain)
{
    fake_clock_freeze();
    (void)input_take_taps();
    game_pause(play, game);
    input_touch_t finger = {1, 0, 0, 7};
    input_report_touch(&finger);
    game_update(play, game);
    EXPECT_FALSE(game->paused) << "a tap resumes";
    finger.dx = 40;
    input_report_touch(&finger);
    game_pause(play, game);
    game_update(play, game);
    EXPECT_TRUE(game->paused) << "a move is no tap";
    input_touch_cancel();
    game_resume(play, game);

    park_all();
    end_game_by_the_rules();
    game_update(play, game);
    ASSERT_EQ(game->state, GAME_SCORE_SHOWN);
    finger = {1, 0, 0, 8};
    input_report_touch(&finger);
    game_update(play, game);
    EXPECT_EQ(game->state, GAME_SCORE_SHOWN) << "not before the score's second";
    fake_clock_advance(1000);
    game_update(play, game);
    ASSERT_EQ(game->state, GAME_WAIT_KEY);
    input_report_touch(&finger);  // still held
    game_update(play, game);
    EXPECT_EQ(game->state, GAME_WAIT_KEY) << "a finger still held is no tap";
    finger = {1, 0, 0, 9};
    input_report_touch(&finger);
    game_update(play, game);
    EXPECT_EQ(game->state, GAME_RUNNING) << "a new finger plays again";
    input_touch_cancel();
}

TEST_F(Game, EntityBoxReachesOneHalfWidthFurtherLeft)
{
    struct {
        v2f_t pos;
        float scale;
        qarn_aabb_t box;
    } cases[] = {
        {{0.0f, 0.0f}, 0.05f, {{-0.1f, -0.05f}, {0.05f, 0.05f}}},
        {{0.5f, -0.5f}, 0.15f, {{0.2f, -0.65f}, {0.65f, -0.35f}}},
    };
    for (auto &c : cases) {
        entity_t *e = game->tv;
        e->scale[0] = e->scale[1] = e->scale[2] = c.scale;
        place(e, c.pos.x, c.pos.y);
        EXPECT_FLOAT_EQ(e->aabb.min.x, c.box.min.x);
        EXPECT_FLOAT_EQ(e->aabb.min.y, c.box.min.y);
        EXPECT_FLOAT_EQ(e->aabb.max.x, c.box.max.x);
        EXPECT_FLOAT_EQ(e->aabb.max.y, c.box.max.y);
        const float expect[16] = {c.scale, 0, 0, 0, 0, c.scale, 0, 0, 0, 0, c.scale, 0, c.pos.x, c.pos.y, 0, 1};
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(e->model_x[i], expect[i]) << i;
    }
}

TEST_F(Game, EntityUpdateFilesOnceThenMovesTheSameObject)
{
    qarn_object_t *object = game->adult->object;
    ASSERT_NE(object, nullptr);
    place(game->adult, 0.3f, 0.3f);
    EXPECT_EQ(game->adult->object, object);
    EXPECT_EQ(object->user, game->adult);
}

TEST_F(Game, DigitMatricesAbutAcrossTheMiddle)
{
    for (int i = 0; i < 10; i++) {
        const float *m = game->rows.digit_model_x[i];
        EXPECT_EQ(m[0], 0.05f);
        EXPECT_EQ(m[5], 0.05f);
        EXPECT_EQ(m[10], 0.05f);
        EXPECT_EQ(m[12], (float)i * 0.1f - 0.5f);
        EXPECT_EQ(m[13], 0.0f);
        EXPECT_EQ(m[15], 1.0f);
    }
    EXPECT_EQ(game->rows.digit_model_x[0][12], -0.5f);
    EXPECT_FLOAT_EQ(game->rows.digit_model_x[9][12], 0.4f);
}

TEST_F(Game, FreshLevel)
{
    EXPECT_EQ(game->state, GAME_RUNNING);
    EXPECT_EQ(entities().size(), 20u);
    EXPECT_EQ(of_kind(ENTITY_BABY).size(), 10u);
    EXPECT_EQ(of_kind(ENTITY_VIRUS).size(), 8u);
    EXPECT_TRUE(stage_get_active(game->adult->node));
    EXPECT_TRUE(stage_get_active(game->babies));
    EXPECT_TRUE(stage_get_active(game->viruses));
    EXPECT_FALSE(stage_get_active(game->score_stage));
    EXPECT_FALSE(stage_get_active(game->tv->node));
    for (virus_t *v : game->virus)
        EXPECT_FALSE(stage_get_active(v->node));
    EXPECT_EQ(game->adult->pos.x, 0.0f);
    EXPECT_EQ(game->adult->pos.y, 0.0f);
    EXPECT_EQ(game->tv->pos.x, 0.0f);
    EXPECT_EQ(game->tv->pos.y, 0.0f);
    EXPECT_EQ(children(game->babies, "baby"), 10);
    EXPECT_EQ(children(game->viruses, "virus"), 8);
    EXPECT_TRUE(stage_get_active(game->plasma));
}

TEST_F(Game, EachKindsPictureIsUploadedOnceForTheWholeRun)
{
    auto tex_of = [](entity_t *e) { return static_cast<tex_node_t *>(stage_get_object(e->node))->tex; };
    std::vector<entity_t *> babies = of_kind(ENTITY_BABY);
    tex_t *baby_tex = tex_of(babies[0]);
    for (entity_t *b : babies)
        EXPECT_EQ(tex_of(b), baby_tex);
    tex_t *virus_tex = tex_of(game->virus[0]);
    uint32_t baby_id = baby_tex->id;

    reset();  // frees every node of the old level
    EXPECT_TRUE(glIsTexture(baby_id));
    EXPECT_EQ(tex_of(of_kind(ENTITY_BABY)[0]), baby_tex);
    EXPECT_EQ(tex_of(game->virus[0]), virus_tex);
    // The cache's reference, and one per node of the level.
    EXPECT_EQ(baby_tex->refcnt, 1u + (uint32_t)of_kind(ENTITY_BABY).size());
}

TEST_F(Game, InfectedEntitiesWearTheVirusPictureAtTheirOwnSize)
{
    park_all();
    place(game->adult, 0.0f, 0.0f);
    stage_set_active(game->virus[0]->node, 1);
    place(game->virus[0], 0.1f, 0.0f);
    adult_move(game, RIGHT);
    ASSERT_EQ(game->state, GAME_OVER);
    tex_t *tex = static_cast<tex_node_t *>(stage_get_object(game->adult->node))->tex;
    EXPECT_EQ(tex, static_cast<tex_node_t *>(stage_get_object(game->virus[0]->node))->tex);
    EXPECT_EQ(static_cast<tex_node_t *>(stage_get_object(game->adult->node))->model_x, game->adult->model_x);
    EXPECT_EQ(game->adult->scale[0], 0.07f);
}

TEST_F(Game, RandomCoordinatesStayInRange)
{
    for (int i = 0; i < 10000; i++) {
        float r = random_coord();
        ASSERT_GE(r, -1.0f);
        ASSERT_LT(r, 1.0f);
    }
}

TEST_F(Game, VirusWrapsAbove1Point2Only)
{
    park_all();
    virus_t *v = game->virus[0];
    stage_set_active(v->node, 1);
    place(v, 0.0f, 1.2f);
    update_viruses(play, game);
    EXPECT_TRUE(stage_get_active(v->node));
    EXPECT_FLOAT_EQ(v->pos.y, 1.21f);

    update_viruses(play, game);  // now above 1.2: vanishes and rises unseen elsewhere
    EXPECT_FALSE(stage_get_active(v->node));
    EXPECT_LT(v->pos.y, 1.02f);

    v->pos.y = 1.21f;  // passing the top unseen brings it in again from below
    update_viruses(play, game);
    EXPECT_TRUE(stage_get_active(v->node));
    EXPECT_FLOAT_EQ(v->pos.y, -1.19f);
}

TEST_F(Game, VirusReachingABabyLeavesAnInfectionAndTenHealthyBabies)
{
    park_all();
    baby_t *baby = of_kind(ENTITY_BABY)[0];
    place(baby, 0.5f, 0.5f);
    virus_t *v = game->virus[0];
    stage_set_active(v->node, 1);
    place(v, 0.5f, 0.42f);  // one step up, its box meets the baby's
    update_viruses(play, game);

    EXPECT_EQ(baby->kind, ENTITY_VIRUS);
    EXPECT_EQ(baby->pos.x, 0.5f);
    EXPECT_EQ(baby->pos.y, 0.5f);
    EXPECT_EQ(children(game->viruses, "baby-virus"), 1);
    EXPECT_EQ(children(game->babies, "baby"), 10);
    // In the index: the infection, the new baby, and the virus, still filed
    // where it struck until its next step; the rest are parked.
    EXPECT_EQ(entities().size(), 3u);
    EXPECT_FALSE(stage_get_active(v->node));  // the virus is sent away hidden
    EXPECT_EQ(game->state, GAME_RUNNING);
}

TEST_F(Game, RisingVirusInfectsAStandingAdult)
{
    park_all();
    place(game->adult, 0.0f, 0.0f);
    virus_t *v = game->virus[0];
    stage_set_active(v->node, 1);
    place(v, 0.0f, -0.12f);
    update_viruses(play, game);
    EXPECT_EQ(game->state, GAME_OVER);
    EXPECT_EQ(children(game->viruses, "adult-virus"), 1);
    EXPECT_EQ(game->adult->kind, ENTITY_ADULT);
}

TEST_F(Game, AdultContacts)
{
    struct Case {
        const char *what;
        bool virus_visible;
        bool infection;  // a baby turned virus rather than a moving one
        uint32_t state;
    } cases[] = {
        {"hidden virus", false, false, GAME_RUNNING},
        {"visible virus", true, false, GAME_OVER},
        {"infection", true, true, GAME_OVER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        park_all();
        place(game->adult, 0.0f, 0.0f);
        entity_t *other;
        if (c.infection) {
            other = of_kind(ENTITY_BABY)[0];
            other->kind = ENTITY_VIRUS;
        } else {
            other = game->virus[0];
        }
        stage_set_active(other->node, c.virus_visible);
        place(other, 0.1f, 0.0f);
        adult_move(game, RIGHT);
        EXPECT_EQ(game->state, c.state);
        EXPECT_EQ(children(game->viruses, "adult-virus"), c.state == GAME_OVER ? 1 : 0);
    }
}

TEST_F(Game, NoMovementNoSearch)
{
    park_all();
    place(game->adult, 0.0f, 0.0f);
    stage_set_active(game->virus[0]->node, 1);
    place(game->virus[0], 0.05f, 0.0f);
    adult_move(game, {0.0f, 0.0f, 0});
    EXPECT_EQ(game->state, GAME_RUNNING);
    adult_move(game, STILL_KEYS);  // opposite keys: no movement, but a search
    EXPECT_EQ(game->state, GAME_OVER);
    EXPECT_EQ(game->adult->pos.x, 0.0f);
}

TEST_F(Game, CarryingAndDelivering)
{
    park_all();
    baby_t *baby = of_kind(ENTITY_BABY)[0];
    baby_t *second = of_kind(ENTITY_BABY)[1];
    place(game->adult, 0.0f, 0.0f);
    place(baby, 0.1f, 0.0f);
    adult_move(game, RIGHT);
    ASSERT_EQ(game->adult->held, baby);
    EXPECT_EQ(baby->pos.x, 0.1f);  // it follows the adult from the next step on

    place(second, 0.2f, 0.0f);  // a second baby while carrying: nothing picked up
    adult_move(game, RIGHT);
    EXPECT_EQ(game->adult->held, baby);
    EXPECT_EQ(baby->pos.x, game->adult->pos.x);
    EXPECT_EQ(baby->pos.y, game->adult->pos.y);
    park(second);

    place(game->adult, 1.05f, 0.0f);  // on the line: not delivered
    adult_move(game, STILL_KEYS);
    EXPECT_EQ(game->adult->held, baby);
    EXPECT_EQ(game->adult->rescued, 0u);

    place(game->adult, 1.08f, 0.0f);  // beyond it: delivered, stopping at the limit
    adult_move(game, RIGHT);
    EXPECT_FLOAT_EQ(game->adult->pos.x, 1.1f);
    EXPECT_EQ(game->adult->rescued, 1u);
    EXPECT_EQ(baby->kind, ENTITY_BABY);
    EXPECT_NE(baby->pos.x, 1.1f);  // put back into play elsewhere
    if (!overlaps(baby, game->adult)) {
        EXPECT_EQ(game->adult->held, nullptr);
    }
}

TEST_F(Game, AdultStaysWithinLimits)
{
    park_all();
    place(game->adult, -1.09f, 1.09f);
    adult_move(game, {-0.04f, 0.04f, 1});
    EXPECT_EQ(game->adult->pos.x, -1.1f);
    EXPECT_EQ(game->adult->pos.y, 1.1f);
}

TEST_F(Game, CarriedBabyInfectedByAVirusStaysInTheAdultsHands)
{
    park_all();
    baby_t *baby = of_kind(ENTITY_BABY)[0];
    game->adult->held = baby;
    place(baby, 0.0f, 0.0f);
    // Filed after the baby, the adult comes later in the shared leaf, so the
    // virus's search meets the baby first.
    place(game->adult, 0.0f, 0.0f);
    virus_t *v = game->virus[0];
    stage_set_active(v->node, 1);
    place(v, 0.0f, -0.1f);
    update_viruses(play, game);
    ASSERT_EQ(baby->kind, ENTITY_VIRUS);
    EXPECT_EQ(children(game->viruses, "baby-virus"), 1);
    EXPECT_EQ(game->state, GAME_RUNNING);
    EXPECT_EQ(game->adult->held, baby);
}

TEST_F(Game, CarriedInfectionMovesWithTheAdultAndInfectsIt)
{
    park_all();
    baby_t *baby = of_kind(ENTITY_BABY)[0];
    baby->kind = ENTITY_VIRUS;
    game->adult->held = baby;
    place(game->adult, 0.0f, 0.0f);
    adult_move(game, {0.0f, 0.04f, 1});
    EXPECT_EQ(baby->pos.y, game->adult->pos.y);
    EXPECT_EQ(game->state, GAME_OVER);
}

TEST_F(Game, CarriedInfectionCrossingTheLineIsStillDelivered)
{
    park_all();
    baby_t *baby = of_kind(ENTITY_BABY)[0];
    baby->kind = ENTITY_VIRUS;
    game->adult->held = baby;
    place(game->adult, 1.08f, 0.0f);
    adult_move(game, RIGHT);
    EXPECT_EQ(game->adult->rescued, 1u);
    if (!overlaps(baby, game->adult)) {
        EXPECT_EQ(game->adult->held, nullptr);
        EXPECT_EQ(game->state, GAME_RUNNING);
    }
}

TEST_F(Game, TelevisionFreezesTheAdultUntilItGoes)
{
    park_all();
    stale_timers();
    fake_clock_freeze();
    show_tv_by_the_rules();  // its three seconds start now
    place(game->adult, 0.0f, 0.0f);
    place(game->tv, 0.2f, 0.0f);
    adult_move(game, RIGHT);
    ASSERT_TRUE(game->adult->flags & ENTITY_FROZEN);
    float x = game->adult->pos.x;
    adult_move(game, RIGHT);
    EXPECT_EQ(game->adult->pos.x, x);

    fake_clock_advance(2999);
    no_steps_due();
    game_update(play, game);
    EXPECT_TRUE(game->adult->flags & ENTITY_FROZEN);
    EXPECT_TRUE(stage_get_active(game->tv->node));
    fake_clock_advance(1);
    no_steps_due();
    game_update(play, game);
    EXPECT_FALSE(game->adult->flags & ENTITY_FROZEN);
    EXPECT_FALSE(stage_get_active(game->tv->node));
}

TEST_F(Game, TelevisionsTimeSurvivesAPause)
{
    park_all();
    stale_timers();
    fake_clock_freeze();
    show_tv_by_the_rules();
    fake_clock_advance(1000);
    SDL_Event p = key(SDLK_p);
    game_dispatch(play, game, &p);
    ASSERT_TRUE(game->paused);
    murv_t *murv = static_cast<murv_t *>(play_context(play, 0));
    for (int frame = 0; frame < 5; frame++) {  // the dimmed frame, then idle frames
        fake_clock_advance(20000);
        game_update(play, game);
        murv_render(play, nullptr);
        EXPECT_TRUE(stage_get_active(game->tv->node));
    }
    EXPECT_FALSE(murv->root->dirty);
    game_dispatch(play, game, &p);  // a 100 s pause later
    ASSERT_FALSE(game->paused);
    EXPECT_EQ(play_ticks(play, VELK_TIMER_TV), 1000u);
    fake_clock_advance(1999);
    game_update(play, game);
    EXPECT_TRUE(stage_get_active(game->tv->node));
    fake_clock_advance(1);
    game_update(play, game);
    EXPECT_FALSE(stage_get_active(game->tv->node));
}

TEST_F(Game, HiddenTelevisionIsPassedOver)
{
    park_all();
    place(game->adult, 0.0f, 0.0f);
    place(game->tv, 0.2f, 0.0f);
    adult_move(game, RIGHT);
    EXPECT_FALSE(game->adult->flags & ENTITY_FROZEN);
}

TEST(GameKeys, MovementFromTheKeyboard)
{
    struct Case {
        std::vector<SDL_Scancode> keys;
        game_move_t move;
    } cases[] = {
        {{}, {0, 0, 0}},
        {{SDL_SCANCODE_LEFT}, {-0.04f, 0, 1}},
        {{SDL_SCANCODE_A}, {-0.04f, 0, 1}},
        {{SDL_SCANCODE_RIGHT}, {0.04f, 0, 1}},
        {{SDL_SCANCODE_D}, {0.04f, 0, 1}},
        {{SDL_SCANCODE_UP}, {0, 0.04f, 1}},
        {{SDL_SCANCODE_W}, {0, 0.04f, 1}},
        {{SDL_SCANCODE_DOWN}, {0, -0.04f, 1}},
        {{SDL_SCANCODE_S}, {0, -0.04f, 1}},
        {{SDL_SCANCODE_LEFT, SDL_SCANCODE_D}, {0, 0, 1}},
        {{SDL_SCANCODE_W, SDL_SCANCODE_DOWN}, {0, 0, 1}},
        {{SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_UP}, {0, 0.04f, 1}},
        {{SDL_SCANCODE_RIGHT, SDL_SCANCODE_DOWN}, {0.04f, -0.04f, 1}},
        {{SDL_SCANCODE_SPACE}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        uint8_t state[SDL_NUM_SCANCODES] = {};
        for (SDL_Scancode k : c.keys)
            state[k] = 1;
        game_move_t m = game_read_move(state, nullptr);
        EXPECT_EQ(m.dx, c.move.dx) << c.keys.size();
        EXPECT_EQ(m.dy, c.move.dy) << c.keys.size();
        EXPECT_EQ(m.asked, c.move.asked) << c.keys.size();
    }
}

TEST(GameKeys, MovementFromTheControllerWithTheKeys)
{
    constexpr int16_t PAST = INPUT_STICK_DEAD_ZONE + 1, INSIDE = INPUT_STICK_DEAD_ZONE;
    constexpr int16_t DIAGONAL_INSIDE = (int16_t)(INPUT_STICK_DEAD_ZONE * 0.7071);  // 45 degrees, radius just inside
    struct Case {
        const char *what;
        std::vector<SDL_Scancode> keys;
        input_controller_t pad;  // up, down, left, right, stick x, stick y
        game_move_t move;
    } cases[] = {
        {"nothing", {}, {0, 0, 0, 0, 0, 0}, {0, 0, 0}},
        {"d-pad up", {}, {1, 0, 0, 0, 0, 0}, {0, 0.04f, 1}},
        {"d-pad down", {}, {0, 1, 0, 0, 0, 0}, {0, -0.04f, 1}},
        {"d-pad left", {}, {0, 0, 1, 0, 0, 0}, {-0.04f, 0, 1}},
        {"d-pad right", {}, {0, 0, 0, 1, 0, 0}, {0.04f, 0, 1}},
        {"d-pad left and right", {}, {0, 0, 1, 1, 0, 0}, {0, 0, 1}},
        {"stick right past the dead zone", {}, {0, 0, 0, 0, PAST, 0}, {0.04f, 0, 1}},
        {"stick left past the dead zone", {}, {0, 0, 0, 0, -PAST, 0}, {-0.04f, 0, 1}},
        {"stick up (negative y) past the dead zone", {}, {0, 0, 0, 0, 0, -PAST}, {0, 0.04f, 1}},
        {"stick down past the dead zone", {}, {0, 0, 0, 0, 0, 32767}, {0, -0.04f, 1}},
        {"stick fully left", {}, {0, 0, 0, 0, -32768, 0}, {-0.04f, 0, 1}},
        {"stick inside the dead zone", {}, {0, 0, 0, 0, INSIDE, 0}, {0, 0, 0}},
        {"stick inside the dead zone, diagonally", {}, {0, 0, 0, 0, DIAGONAL_INSIDE, -DIAGONAL_INSIDE}, {0, 0, 0}},
        {"stick diagonal", {}, {0, 0, 0, 0, PAST, PAST}, {0.04f, -0.04f, 1}},
        {"stick right, key left: cancel", {SDL_SCANCODE_LEFT}, {0, 0, 0, 0, PAST, 0}, {0, 0, 1}},
        {"d-pad up, key S: cancel", {SDL_SCANCODE_S}, {1, 0, 0, 0, 0, 0}, {0, 0, 1}},
        {"key right and stick right", {SDL_SCANCODE_RIGHT}, {0, 0, 0, 0, PAST, 0}, {0.04f, 0, 1}},
        {"key up, stick inside", {SDL_SCANCODE_UP}, {0, 0, 0, 0, INSIDE, 0}, {0, 0.04f, 1}},
    };
    for (const Case &c : cases) {
        uint8_t state[SDL_NUM_SCANCODES] = {};
        for (SDL_Scancode k : c.keys)
            state[k] = 1;
        game_move_t m = game_read_move(state, &c.pad);
        EXPECT_EQ(m.dx, c.move.dx) << c.what;
        EXPECT_EQ(m.dy, c.move.dy) << c.what;
        EXPECT_EQ(m.asked, c.move.asked) << c.what;
    }
}

// The stick walks the way it points: a radial dead zone of a quarter of full
// deflection, then eight sectors of 45 degrees around the axes and diagonals.
TEST(GameKeys, StickWalksTheNearestOfEightWays)
{
    struct Case {
        double degrees;  // from the right, counter-clockwise (up the screen)
        double reach;    // of full deflection
        float dx, dy;
    } cases[] = {
        {0, 1.0, 0.04f, 0},
        {10, 1.0, 0.04f, 0},
        {20, 1.0, 0.04f, 0},
        {25, 1.0, 0.04f, 0.04f},
        {30, 1.0, 0.04f, 0.04f},
        {45, 1.0, 0.04f, 0.04f},
        {-10, 1.0, 0.04f, 0},
        {-20, 1.0, 0.04f, 0},
        {-25, 1.0, 0.04f, -0.04f},
        {70, 1.0, 0, 0.04f},
        {80, 1.0, 0, 0.04f},
        {65, 1.0, 0.04f, 0.04f},
        {160, 1.0, -0.04f, 0},
        {155, 1.0, -0.04f, 0.04f},
        {200, 1.0, -0.04f, 0},
        {260, 1.0, 0, -0.04f},
        {10, 0.5, 0.04f, 0},
        {30, 0.5, 0.04f, 0.04f},
        {0, 0.24, 0, 0},  // inside the dead zone, in every direction
        {30, 0.24, 0, 0},
        {45, 0.24, 0, 0},
        {135, 0.24, 0, 0},
        {45, 0.26, 0.04f, 0.04f},
        {0, 0.26, 0.04f, 0},
        {0, 0.0, 0, 0},
    };
    for (const Case &c : cases) {
        double a = c.degrees * M_PI / 180.0;
        input_controller_t pad = {};
        pad.stick_x = (int16_t)lround(32767.0 * c.reach * cos(a));
        pad.stick_y = (int16_t)lround(-32767.0 * c.reach * sin(a));  // the stick's y grows downwards
        uint8_t keys[SDL_NUM_SCANCODES] = {};
        game_move_t m = game_read_move(keys, &pad);
        EXPECT_EQ(m.dx, c.dx) << c.degrees << " degrees at " << c.reach;
        EXPECT_EQ(m.dy, c.dy) << c.degrees << " degrees at " << c.reach;
        EXPECT_EQ(m.asked, c.dx != 0 || c.dy != 0) << c.degrees << " degrees at " << c.reach;
    }
}

TEST(GameScore, TenDigitsWithLeadingZeros)
{
    struct Case {
        uint32_t rescued;
        const char *shown;
    } cases[] = {
        {0, "0000000000"},
        {3, "0000001260"},
        {7, "0000002940"},
        {2380952, "0999999840"},
        {10000000, "4200000000"},
    };
    for (const Case &c : cases) {
        unsigned digits[10];
        game_score_digits(c.rescued, digits);
        std::string shown;
        for (unsigned d : digits)
            shown += (char)('0' + d);
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(Game, GameOverShowsTheScoreAndWaitsASecondForAKey)
{
    park_all();
    stale_timers();
    fake_clock_freeze();
    game->adult->rescued = 3;
    end_game_by_the_rules();
    game_update(play, game);  // the score shows, and its second starts
    EXPECT_EQ(game->state, GAME_SCORE_SHOWN);
    EXPECT_TRUE(stage_get_active(game->score_stage));
    EXPECT_EQ(children(game->score_stage, "score-digit"), 10);
    save_answered();  // and the best under it
    EXPECT_EQ(game->state, GAME_SCORE_SHOWN);
    EXPECT_EQ(children(game->score_stage, "best-digit"), 10);
    EXPECT_EQ(children(game->score_stage, "best"), 1);

    SDL_Event space = key(SDLK_SPACE);
    game_dispatch(play, game, &space);  // too early: nothing
    EXPECT_EQ(game->state, GAME_SCORE_SHOWN);
    game_update(play, game);
    EXPECT_EQ(game->state, GAME_SCORE_SHOWN);

    fake_clock_advance(999);
    game_update(play, game);
    EXPECT_EQ(game->state, GAME_SCORE_SHOWN);
    game_dispatch(play, game, &space);
    EXPECT_EQ(game->state, GAME_SCORE_SHOWN);
    fake_clock_advance(1);
    game_update(play, game);
    EXPECT_EQ(game->state, GAME_WAIT_KEY);
    game_dispatch(play, game, &space);
    EXPECT_EQ(game->state, GAME_RUNNING);
    EXPECT_EQ(game->adult->rescued, 0u);
    EXPECT_EQ(entities().size(), 20u);
    EXPECT_EQ(children(game->viruses, "adult-virus"), 0);
    EXPECT_EQ(children(game->root, "game"), 1);
}

TEST_F(Game, EveryUpdateMarksTheSceneDirty)
{
    for (uint32_t state : {GAME_RUNNING, GAME_SCORE_SHOWN, GAME_WAIT_KEY}) {
        game->state = state;
        murv_t *murv = static_cast<murv_t *>(play_context(play, 0));
        stage_render(murv->root, play);  // draw whatever was pending
        game_update(play, game);
        EXPECT_TRUE(murv->root->dirty) << state;
    }
}

TEST_F(Game, UpdatesRunTheStepsThatFellDue)
{
    park_all();
    fake_clock_freeze();
    virus_t *v = game->virus[0];
    no_steps_due();
    place(v, 5.0f, 0.0f);  // rising, visible, out of everyone's way
    stage_set_active(v->node, 1);
    struct {
        uint32_t frame_ms;
        int steps;
    } frames[] = {{16, 0}, {10, 1}, {100, 3}, {500, 4}, {17, 0}, {17, 1}};
    float y = v->pos.y;
    for (auto &f : frames) {
        fake_clock_advance(f.frame_ms);
        game_update(play, game);
        EXPECT_NEAR(v->pos.y - y, 0.01f * (float)f.steps, 1e-5f) << f.frame_ms;
        y = v->pos.y;
    }
}

TEST_F(Game, NoStepStartsAfterTheGameEnds)
{
    park_all();
    fake_clock_freeze();
    no_steps_due();
    place(game->adult, 0.0f, 0.0f);
    virus_t *v = game->virus[0];
    stage_set_active(v->node, 1);
    place(v, 0.0f, -0.12f);  // the first step brings it into the adult
    virus_t *w = game->virus[1];
    stage_set_active(w->node, 1);
    place(w, 5.0f, 0.0f);
    fake_clock_advance(500);
    game_update(play, game);
    EXPECT_EQ(game->state, GAME_OVER);
    EXPECT_NEAR(w->pos.y, 0.01f, 1e-6f);  // one step, not four
}

// Pause.

TEST_F(Game, PPausesAndResumesPlayOnly)
{
    SDL_Event p = key(SDLK_p);
    game_dispatch(play, game, &p);
    EXPECT_TRUE(game->paused);
    EXPECT_TRUE(stage_get_active(game->pause_stage));
    EXPECT_TRUE(Mix_PausedMusic());
    game_dispatch(play, game, &p);
    EXPECT_FALSE(game->paused);
    EXPECT_FALSE(stage_get_active(game->pause_stage));
    EXPECT_FALSE(Mix_PausedMusic());

    SDL_Event held = p;
    held.key.repeat = 1;
    game_dispatch(play, game, &held);  // a held P does not toggle
    EXPECT_FALSE(game->paused);

    for (uint32_t state : {GAME_OVER, GAME_SCORE_SHOWN}) {
        game->state = state;
        game_dispatch(play, game, &p);
        EXPECT_FALSE(game->paused) << state;
    }
    game->state = GAME_WAIT_KEY;  // there P neither pauses nor starts a new game
    game_dispatch(play, game, &p);
    EXPECT_FALSE(game->paused);
    EXPECT_EQ(game->state, GAME_WAIT_KEY);
}

TEST_F(Game, PauseSilencesTheEffectsThatAreSoundingAndResumeGoesOn)
{
    ASSERT_NE(sfx[SFX_BABY_HELD], nullptr);
    int channel = Mix_PlayChannel(-1, sfx[SFX_BABY_HELD], -1);  // looped: still sounding at every check
    ASSERT_GE(channel, 0) << Mix_GetError();
    game_pause(play, game);
    EXPECT_TRUE(Mix_Paused(channel));
    EXPECT_TRUE(Mix_Playing(channel));  // paused where it stands, not stopped
    game_resume(play, game);
    EXPECT_FALSE(Mix_Paused(channel));
    EXPECT_TRUE(Mix_Playing(channel));
    Mix_HaltChannel(channel);
}

TEST_F(Game, SpaceResumesButDoesNotPause)
{
    SDL_Event space = key(SDLK_SPACE);
    game_dispatch(play, game, &space);
    EXPECT_FALSE(game->paused);
    game_pause(play, game);
    game_dispatch(play, game, &space);
    EXPECT_FALSE(game->paused);
}

TEST_F(Game, LosingFocusOrBeingMinimisedPausesAndComingBackDoesNot)
{
    for (SDL_WindowEventID lose : {SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_MINIMIZED}) {
        game_resume(play, game);
        SDL_Event e = {};
        e.type = SDL_WINDOWEVENT;
        e.window.event = lose;
        game_dispatch(play, game, &e);
        EXPECT_TRUE(game->paused) << (int)lose;
        for (SDL_WindowEventID back : {SDL_WINDOWEVENT_FOCUS_GAINED, SDL_WINDOWEVENT_RESTORED, SDL_WINDOWEVENT_SHOWN}) {
            e.window.event = back;
            game_dispatch(play, game, &e);
            EXPECT_TRUE(game->paused) << (int)back;
        }
    }
}

TEST_F(Game, PausedNothingMovesAndOneDimmedFrameIsDrawn)
{
    park_all();
    murv_t *murv = static_cast<murv_t *>(play_context(play, 0));
    virus_t *v = game->virus[0];
    stage_set_active(v->node, 1);
    place(v, 5.0f, 0.0f);
    game_pause(play, game);
    fake_clock_freeze();
    game_update(play, game);
    EXPECT_TRUE(murv->root->dirty);  // the dimmed frame
    stage_render(murv->root, play);
    float y = v->pos.y;
    for (int frame = 0; frame < 10; frame++) {
        fake_clock_advance(1000);
        game_update(play, game);
        EXPECT_FALSE(murv->root->dirty);  // and nothing after it
    }
    EXPECT_EQ(v->pos.y, y);

    SDL_Event p = key(SDLK_p);
    game_dispatch(play, game, &p);
    game_update(play, game);
    EXPECT_TRUE(murv->root->dirty);
    EXPECT_EQ(v->pos.y, y);  // the steps count from the resume
    fake_clock_advance(34);
    game_update(play, game);
    EXPECT_NEAR(v->pos.y - y, 0.01f, 1e-6f);
}

TEST_F(Game, DimmedFrameShowsThePausePanelOverADarkerScene)
{
    murv_t *murv = static_cast<murv_t *>(play_context(play, 0));
    fake_clock_freeze();
    no_steps_due();
    int w, h;
    murv_canvas_size(murv, &w, &h);
    auto pixel = [](int x, int y) {
        uint8_t px[4];
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        return std::vector<int>{px[0], px[1], px[2]};
    };
    game_update(play, game);
    stage_render(murv->root, play);
    std::vector<int> corner = pixel(1, 1);  // plasma only
    game_pause(play, game);
    game_update(play, game);
    stage_render(murv->root, play);
    std::vector<int> dim = pixel(1, 1);
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(dim[c], corner[c] * 0.4, 3.0) << c;
    // The panel (0.45 x 0.12 of the half window, centred) has a light grey
    // frame one block deep: its top row of blocks lies above y = 0.1.
    EXPECT_EQ(pixel(w / 2, (int)((1.0 + 0.11) * 0.5 * h)), (std::vector<int>{0xAA, 0xAA, 0xAA}));
    game_resume(play, game);
}

TEST_F(Game, EscapeQuitsWhilePaused)
{
    game_pause(play, game);
    SDL_Event esc = key(SDLK_ESCAPE);
    EXPECT_EXIT(game_dispatch(play, game, &esc), testing::ExitedWithCode(0), "");
}

// The best score, through game over.

TEST_F(Game, GameOverAboveTheBestReplacesItBelowLeavesIt)
{
    std::string file = game->best.file;
    struct {
        uint32_t rescued;
        uint32_t best;
        int marked_new;  // the NEW mark shows beside BEST
    } games[] = {{2, 840, 1}, {1, 840, 0}, {5, 2100, 1}, {0, 2100, 0}};
    remove(file.c_str());
    game->best.score = 0;
    for (auto &g : games) {
        reset();
        park_all();
        game->adult->rescued = g.rescued;
        end_game_by_the_rules();
        game_update(play, game);
        save_answered();
        EXPECT_EQ(game->best.score, g.best) << g.rescued;
        FILE *f = fopen(file.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char text[64] = {};
        size_t n = fread(text, 1, sizeof(text) - 1, f);
        fclose(f);
        EXPECT_EQ(std::string(text, n), "velk best score 1\n" + std::to_string(g.best) + "\n") << g.rescued;
        EXPECT_EQ(children(game->score_stage, "best-digit"), 10);
        EXPECT_EQ(children(game->score_stage, "new"), g.marked_new) << g.rescued;
    }
}

// A new best shows NEW in light red right of the best score's row; a game
// that does not beat the best shows none.  With VELK_SHOT_DIR set, the frame
// is kept there as game-over-new.ppm to be looked at.
TEST_F(Game, NewMarkIsDrawnForANewBestOnly)
{
    murv_t *murv = static_cast<murv_t *>(play_context(play, 0));
    int w, h;
    murv_canvas_size(murv, &w, &h);
    auto reds_in_new_place = [&](void) {
        const float *m = game->rows.new_label_x;
        int x0 = (int)((m[12] - m[0] + 1.0f) * 0.5f * (float)w), x1 = (int)((m[12] + m[0] + 1.0f) * 0.5f * (float)w);
        int y0 = (int)((m[13] - m[5] + 1.0f) * 0.5f * (float)h), y1 = (int)((m[13] + m[5] + 1.0f) * 0.5f * (float)h);
        std::vector<uint8_t> px((size_t)(x1 - x0) * (size_t)(y1 - y0) * 4);
        glReadPixels(x0, y0, x1 - x0, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        int reds = 0;
        for (size_t i = 0; i < px.size(); i += 4)
            reds += px[i] == 0xFF && px[i + 1] == 0x55 && px[i + 2] == 0x55;
        return reds;
    };
    fake_clock_freeze();
    struct {
        uint32_t rescued;
        bool marked;
    } games[] = {{3, true}, {1, false}};
    remove(game->best.file);
    game->best.score = 0;
    for (auto &g : games) {
        reset();
        park_all();
        game->adult->rescued = g.rescued;
        end_game_by_the_rules();
        no_steps_due();
        game_update(play, game);
        save_answered();
        stage_render(murv->root, play);
        if (g.marked) {
            EXPECT_GT(reds_in_new_place(), 0) << g.rescued;
            if (const char *dir = getenv("VELK_SHOT_DIR")) {
                std::vector<uint8_t> frame((size_t)w * (size_t)h * 3);
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, frame.data());
                FILE *f = fopen((std::string(dir) + "/game-over-new.ppm").c_str(), "wb");
                ASSERT_NE(f, nullptr);
                fprintf(f, "P6 %d %d 255\n", w, h);
                for (int y = h - 1; y >= 0; y--)
                    fwrite(&frame[(size_t)y * (size_t)w * 3], 1, (size_t)w * 3, f);
                fclose(f);
            }
        } else {
            EXPECT_EQ(reds_in_new_place(), 0) << g.rescued;
        }
    }
}

// NEW stands in the best score's row, right of its last digit, clear of the
// digits and of BEST on the left.
TEST_F(Game, NewMarkLiesBesideTheBestRowAndCoversNothing)
{
    auto left = [](const float *m) { return m[12] - m[0]; };
    auto right = [](const float *m) { return m[12] + m[0]; };
    const float *mark = game->rows.new_label_x;
    EXPECT_EQ(mark[13], game->rows.best_model_x[9][13]);
    EXPECT_EQ(mark[5], game->rows.best_label_x[5]);  // as tall as BEST
    EXPECT_GT(left(mark), right(game->rows.best_model_x[9]));
    EXPECT_GT(left(mark), right(game->rows.best_label_x));
    EXPECT_LT(right(mark), 1.0f);  // on screen
    // BEST's own blocks: 27 across 216 pixels, NEW's 23 across 184, so one
    // block is as wide in both.
    EXPECT_FLOAT_EQ(mark[0] / 23.0f, game->rows.best_label_x[0] / 27.0f);
}

// Full screen keys are the root's: in the game they start nothing.

TEST_F(Game, FullScreenKeysDoNotRestart)
{
    game->state = GAME_WAIT_KEY;
    SDL_Event f11 = key(SDLK_F11);
    EXPECT_TRUE((input_from_event(&f11) & INPUT_FULLSCREEN));
    SDL_Event alt_enter = key(SDLK_RETURN);
    alt_enter.key.keysym.mod = KMOD_LALT;
    EXPECT_TRUE((input_from_event(&alt_enter) & INPUT_FULLSCREEN));
    SDL_Event enter = key(SDLK_RETURN);
    EXPECT_FALSE((input_from_event(&enter) & INPUT_FULLSCREEN));
    murv_t *murv = static_cast<murv_t *>(play_context(play, 0));
    for (SDL_Event *e : {&f11, &alt_enter}) {
        game_dispatch(play, game, e);
        EXPECT_EQ(game->state, GAME_WAIT_KEY);
        game_dispatch(play, game, e);  // and back
    }
    EXPECT_TRUE(murv->windowed);
}

// After the score has shown, only a deliberate press starts a new game.  The
// events go through SDL's queue and the framework's loop to the game, as a
// player's do.
TEST_F(Game, OnlyADeliberatePressStartsANewGame)
{
    struct Case {
        const char *what;
        SDL_Keycode sym;
        SDL_Scancode code;
        Uint16 mod;
        Uint8 repeat;
        bool starts;
    } cases[] = {
        {"Right, repeated (held from the game)", SDLK_RIGHT, SDL_SCANCODE_RIGHT, KMOD_NONE, 1, false},
        {"Return, repeated", SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_NONE, 1, false},
        {"left Shift alone", SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, 0, false},
        {"right Shift alone", SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, KMOD_RSHIFT, 0, false},
        {"left Ctrl alone", SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_LCTRL, 0, false},
        {"right Ctrl alone", SDLK_RCTRL, SDL_SCANCODE_RCTRL, KMOD_RCTRL, 0, false},
        {"left Alt alone (Alt+Tab)", SDLK_LALT, SDL_SCANCODE_LALT, KMOD_LALT, 0, false},
        {"right Alt alone", SDLK_RALT, SDL_SCANCODE_RALT, KMOD_RALT, 0, false},
        {"left GUI alone", SDLK_LGUI, SDL_SCANCODE_LGUI, KMOD_LGUI, 0, false},
        {"right GUI alone", SDLK_RGUI, SDL_SCANCODE_RGUI, KMOD_RGUI, 0, false},
        {"F11", SDLK_F11, SDL_SCANCODE_F11, KMOD_NONE, 0, false},
        {"Alt+Enter", SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, 0, false},
        {"P", SDLK_p, SDL_SCANCODE_P, KMOD_NONE, 0, false},
        {"Return", SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_NONE, 0, true},
        {"Space", SDLK_SPACE, SDL_SCANCODE_SPACE, KMOD_NONE, 0, true},
        {"Right, a new press", SDLK_RIGHT, SDL_SCANCODE_RIGHT, KMOD_NONE, 0, true},
        {"Shift+Return", SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LSHIFT, 0, true},
    };
    murv_t *murv = static_cast<murv_t *>(play_context(play, 0));
    fake_clock_freeze();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        park_all();
        end_game_by_the_rules();
        game_update(play, game);
        fake_clock_advance(1000);
        game_update(play, game);
        ASSERT_EQ(game->state, GAME_WAIT_KEY);

        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_Event e = {};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.windowID = murv_viewport_id(murv);
        e.key.keysym.sym = c.sym;
        e.key.keysym.scancode = c.code;
        e.key.keysym.mod = c.mod;
        e.key.repeat = c.repeat;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        play_quit();
        play_run(play);
        EXPECT_EQ(game->state, c.starts ? GAME_RUNNING : GAME_WAIT_KEY);
        if (!murv->windowed)
            murv_toggle_fullscreen(murv);  // F11 and Alt+Enter switched the window
        EXPECT_TRUE(murv->windowed);
    }
}

// The game's own full-screen switch never pauses it: a focus loss that comes
// with the switch waits to see whether the focus comes back.  Any other loss
// pauses at once, as does one whose focus stays away.
TEST_F(Game, FullScreenSwitchesFocusChangesDoNotPause)
{
    // WAIT_MOST: all but the last millisecond of MURV_SWITCH_FOCUS_MS.
    enum Step { SWITCH, LOSE, GAIN, WAIT_MOST, WAIT_1, PRESS_P };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        bool paused;
    } cases[] = {
        {"focus lost, no switch", {LOSE}, true},
        {"switch, lost and back", {SWITCH, LOSE, GAIN, WAIT_MOST, WAIT_1, WAIT_MOST}, false},
        {"switch, lost, back late", {SWITCH, LOSE, WAIT_MOST, GAIN, WAIT_MOST}, false},
        {"switch, lost for good", {SWITCH, LOSE, WAIT_MOST}, false},
        {"switch, lost for good, past the wait", {SWITCH, LOSE, WAIT_MOST, WAIT_1}, true},
        {"switch, then lost once it is over", {SWITCH, WAIT_MOST, WAIT_1, LOSE}, true},
        {"switch, lost, P, back", {SWITCH, LOSE, PRESS_P, GAIN, WAIT_MOST, WAIT_1}, true},
        {"switch, P, lost, back", {SWITCH, PRESS_P, LOSE, GAIN, WAIT_MOST, WAIT_1}, true},
        {"switch, lost, P, never back", {SWITCH, LOSE, PRESS_P, WAIT_MOST, WAIT_1}, true},
    };
    murv_t *murv = static_cast<murv_t *>(play_context(play, 0));
    park_all();
    fake_clock_freeze();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        game_resume(play, game);
        fake_clock_advance(MURV_SWITCH_FOCUS_MS);  // the last case's switch is long over
        game_update(play, game);
        ASSERT_FALSE(game->paused);
        for (Step step : c.steps) {
            SDL_Event e = {};
            switch (step) {
            case SWITCH:
                e = key(SDLK_F11);
                break;
            case PRESS_P:
                e = key(SDLK_p);
                break;
            case LOSE:
            case GAIN:
                e.type = SDL_WINDOWEVENT;
                e.window.event = step == LOSE ? SDL_WINDOWEVENT_FOCUS_LOST : SDL_WINDOWEVENT_FOCUS_GAINED;
                break;
            case WAIT_MOST:
            case WAIT_1:
                fake_clock_advance(step == WAIT_MOST ? MURV_SWITCH_FOCUS_MS - 1 : 1);
                no_steps_due();
                game_update(play, game);
                continue;
            }
            game_dispatch(play, game, &e);
        }
        EXPECT_EQ(game->paused, c.paused);
        if (!murv->windowed)
            murv_toggle_fullscreen(murv);
        murv_focus_back(murv);
    }
    game_resume(play, game);
}

// Game controllers: SDL's virtual controller, with the automatic mapping of
// a game-controller type (button i is SDL_GameControllerButton i, axis i is
// SDL_GameControllerAxis i), driving the real input step and events.

class GamePad : public Game {
protected:
    void SetUp() override
    {
        Game::SetUp();
        // SDL drops a controller's input while none of the program's windows
        // has the keyboard focus, which under a bare Xvfb comes and goes.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        index = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(index, 0) << SDL_GetError();
        ASSERT_TRUE(SDL_IsGameController(index));
        id = SDL_JoystickGetDeviceInstanceID(index);
    }
    void TearDown() override
    {
        if (controller)
            SDL_GameControllerClose(controller);
        SDL_JoystickDetachVirtual(index);
        settle();
        set_keys({});
    }

    // Opened as play_run opens a controller plugged in while running.
    void open(void)
    {
        settle();
        controller = SDL_GameControllerOpen(index);
        ASSERT_NE(controller, nullptr) << SDL_GetError();
        joystick = SDL_GameControllerGetJoystick(controller);
    }

    // One frame of the real loop: update, render, then every pending event
    // through the framework (which opens and closes controllers) to the game.
    static void run_one_frame(void)
    {
        SDL_PumpEvents();
        play_quit();
        play_run(play);
    }

    // Let SDL read the controller, then hand every pending event to the game.
    void dispatch_pending(void)
    {
        SDL_PumpEvents();
        SDL_Event e;
        while (SDL_PollEvent(&e))
            game_dispatch(play, game, &e);
    }

    // Drop what is pending (device and focus events) without a game reading it.
    static void settle(void)
    {
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    void press(SDL_GameControllerButton button)
    {
        SDL_JoystickSetVirtualButton(joystick, button, 1);
        dispatch_pending();
        SDL_JoystickSetVirtualButton(joystick, button, 0);
        dispatch_pending();
    }

    // SDL's own keyboard state, which the input step reads: written here as
    // key events would write it.
    static void set_keys(std::vector<SDL_Scancode> keys)
    {
        uint8_t *state = const_cast<uint8_t *>(SDL_GetKeyboardState(nullptr));
        memset(state, 0, SDL_NUM_SCANCODES);
        for (SDL_Scancode k : keys)
            state[k] = 1;
    }

    int index = -1;
    SDL_JoystickID id = -1;
    SDL_GameController *controller = nullptr;
    SDL_Joystick *joystick = nullptr;
};

TEST_F(GamePad, DPadAndStickWalkWithTheKeysThroughTheInputStep)
{
    open();
    constexpr int16_t PAST = INPUT_STICK_DEAD_ZONE + 1, INSIDE = INPUT_STICK_DEAD_ZONE;
    constexpr int16_t DIAGONAL_INSIDE = (int16_t)(INPUT_STICK_DEAD_ZONE * 0.7071);
    struct Case {
        const char *what;
        int button;  // a D-pad button held, or -1
        int16_t x, y;
        std::vector<SDL_Scancode> keys;
        float dx, dy;
    } cases[] = {
        {"d-pad up", SDL_CONTROLLER_BUTTON_DPAD_UP, 0, 0, {}, 0, 0.04f},
        {"d-pad down", SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0, 0, {}, 0, -0.04f},
        {"d-pad left", SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0, 0, {}, -0.04f, 0},
        {"d-pad right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0, 0, {}, 0.04f, 0},
        {"stick past the dead zone", -1, PAST, -PAST, {}, 0.04f, 0.04f},
        {"stick inside the dead zone", -1, INSIDE, 0, {}, 0, 0},
        {"stick inside the dead zone, diagonally", -1, DIAGONAL_INSIDE, -DIAGONAL_INSIDE, {}, 0, 0},
        {"stick 20 degrees above right", -1, 30791, -11207, {}, 0.04f, 0},
        {"stick 25 degrees above right", -1, 29697, -13848, {}, 0.04f, 0.04f},
        {"stick right, left key: cancel", -1, PAST, 0, {SDL_SCANCODE_LEFT}, 0, 0},
        {"stick right, up key", -1, PAST, 0, {SDL_SCANCODE_UP}, 0.04f, 0.04f},
        {"d-pad down, W: cancel", SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0, 0, {SDL_SCANCODE_W}, 0, 0},
        {"keys alone", -1, 0, 0, {SDL_SCANCODE_D}, 0.04f, 0},
    };
    park_all();
    for (const Case &c : cases) {
        place(game->adult, 0.0f, 0.0f);
        if (c.button >= 0)
            SDL_JoystickSetVirtualButton(joystick, c.button, 1);
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, c.x);
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, c.y);
        settle();
        set_keys(c.keys);
        adult_move(game, game_walk_move(game_read_walk()));
        EXPECT_FLOAT_EQ(game->adult->pos.x, c.dx) << c.what;
        EXPECT_FLOAT_EQ(game->adult->pos.y, c.dy) << c.what;
        if (c.button >= 0)
            SDL_JoystickSetVirtualButton(joystick, c.button, 0);
        set_keys({});
    }
}

TEST_F(GamePad, ARestartsOnlyAfterTheScoreHasShown)
{
    open();
    park_all();
    fake_clock_freeze();
    end_game_by_the_rules();
    game_update(play, game);
    ASSERT_EQ(game->state, GAME_SCORE_SHOWN);
    press(SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(game->state, GAME_SCORE_SHOWN);
    fake_clock_advance(1000);
    game_update(play, game);
    ASSERT_EQ(game->state, GAME_WAIT_KEY);
    press(SDL_CONTROLLER_BUTTON_B);  // not every button
    EXPECT_EQ(game->state, GAME_WAIT_KEY);
    press(SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(game->state, GAME_RUNNING);
    EXPECT_EQ(children(game->viruses, "adult-virus"), 0);
}

TEST_F(GamePad, StartPausesAndResumesPlayAndRestartsAfterAGameOver)
{
    open();
    press(SDL_CONTROLLER_BUTTON_START);
    EXPECT_TRUE(game->paused);
    press(SDL_CONTROLLER_BUTTON_START);
    EXPECT_FALSE(game->paused);
    game->state = GAME_WAIT_KEY;
    press(SDL_CONTROLLER_BUTTON_START);
    EXPECT_EQ(game->state, GAME_RUNNING);
    EXPECT_FALSE(game->paused);
}

TEST_F(GamePad, BackQuitsWithStatusZero)
{
    open();
    EXPECT_EXIT(press(SDL_CONTROLLER_BUTTON_BACK), testing::ExitedWithCode(0), "");
}

TEST_F(GamePad, AControllerPluggedInWhileRunningIsOpenedAndOneUnpluggedClosed)
{
    EXPECT_EQ(SDL_GameControllerFromInstanceID(id), nullptr);
    testing::internal::CaptureStderr();
    run_one_frame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the start-up notices are start-up's alone
    SDL_GameController *opened = SDL_GameControllerFromInstanceID(id);
    ASSERT_NE(opened, nullptr);
    run_one_frame();  // nothing new: still opened once
    EXPECT_EQ(SDL_GameControllerFromInstanceID(id), opened);

    // It drives the adult as soon as it is open.
    park_all();
    place(game->adult, 0.0f, 0.0f);
    SDL_JoystickSetVirtualAxis(SDL_GameControllerGetJoystick(opened), SDL_CONTROLLER_AXIS_LEFTX, 32767);
    settle();
    adult_move(game, game_walk_move(game_read_walk()));
    EXPECT_FLOAT_EQ(game->adult->pos.x, 0.04f);

    SDL_JoystickDetachVirtual(index);
    run_one_frame();
    EXPECT_EQ(SDL_GameControllerFromInstanceID(id), nullptr);
    input_controller_t pad;
    EXPECT_FALSE(input_read_controller(&pad));
}

// Nothing allocates per frame: not the steps with the controller read, not
// a paused game, not a pause and a resume.  (Babies made and infections shown
// during play belong to the level; parked entities meet nobody here.)
TEST_F(Game, NothingAllocatesPerFrame)
{
    COUNT_ALLOC_OR_SKIP();

    park_all();
    fake_clock_freeze();
    for (int frame = 0; frame < 60; frame++) {  // the index settles
        fake_clock_advance(17);
        game_update(play, game);
    }
    SDL_Event p = key(SDLK_p);
    count_alloc_start();
    for (int frame = 0; frame < 300; frame++) {
        fake_clock_advance(frame % 7 ? 7 : 60);
        game_update(play, game);
    }
    long running = count_alloc_stop();
    count_alloc_start();
    game_dispatch(play, game, &p);
    for (int frame = 0; frame < 100; frame++) {
        fake_clock_advance(100);
        game_update(play, game);
    }
    game_dispatch(play, game, &p);
    long paused = count_alloc_stop();
    EXPECT_EQ(running, 0);
    EXPECT_EQ(paused, 0);
}

class GameEscape : public Game, public testing::WithParamInterface<uint32_t> {};

TEST_P(GameEscape, QuitsWithStatusZero)
{
    game->state = GetParam();
    SDL_Event esc = key(SDLK_ESCAPE);
    EXPECT_EXIT(game_dispatch(play, game, &esc), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(EveryState, GameEscape,
                         testing::Values(GAME_RUNNING, GAME_OVER, GAME_SCORE_SHOWN, GAME_WAIT_KEY));

TEST_F(Game, LevelWithoutMemoryIsFatal)
{
    struct {
        long successes;  // heap requests the pads may still make
        const char *message;
    } cases[] = {
        {0, "^Fatal error: Unable to create entity pad\n"},
        {1, "^Fatal error: unale to allocate tv_t\n"},
    };
    for (auto &c : cases)
        EXPECT_EXIT(
            {
                pad_fail_after(c.successes);
                game_reset(game);
            },
            testing::ExitedWithCode(1), c.message);
}

TEST_F(Game, UnknownStateAsserts)
{
    game->state = 5;
    EXPECT_ASSERTION(game_update(play, game), "0");
}

TEST_F(Game, UnknownKindAsserts)
{
    virus_search_ctx_t ctx = {game, game->virus[0]};
    entity_t odd = {};
    odd.kind = 9;
    EXPECT_ASSERTION(virus_search(&ctx, nullptr, nullptr, nullptr, &odd), "0");
    EXPECT_ASSERTION(adult_search(game, nullptr, nullptr, nullptr, &odd), "0");
}

// A game over's save runs off the frame loop: with another game keeping
// the lock (it gives up after BEST_LOCK_WAIT_MS) or a disk whose every sync
// takes a second (two for the record, two for the score), no frame around
// the game over waits for it.  The score shows at once; the best's row, and
// NEW, once the save has answered.  Each case prints its figures.
struct stall_case {
    const char *name;
    unsigned fsync_ms;  // each sync waits this long
    bool locked;        // another process keeps the lock until the frames have been timed
    bool saved;         // the file holds the new best afterwards
    double answer_s;    // the save answers no sooner (seconds)
};

const stall_case stall_cases[] = {
    {"LockKeptByAnotherGame", 0, true, false, BEST_LOCK_WAIT_MS / 1000.0 - 0.05},
    {"FsyncTakesOneSecond", 1000, false, true, 3.9},
};

void PrintTo(const stall_case &c, std::ostream *os)
{
    *os << c.name;
}

class GameSave : public Game, public testing::WithParamInterface<stall_case> {};

TEST_P(GameSave, NoFrameWaitsForIt)
{
    const stall_case &c = GetParam();
    murv_t *murv = static_cast<murv_t *>(play_context(play, 0));
    std::string file = game->best.file;
    remove(file.c_str());
    game->best.score = 0;
    // A lower new best's game over drawn first, NEW and all: the GL driver
    // builds its code for each new kind of draw, once a process, on the
    // first frame that has it (a few hundred milliseconds under llvmpipe),
    // which is not what is measured here.
    park_all();
    game->adult->rescued = 1;
    end_game_by_the_rules();
    game_update(play, game);
    save_answered();
    ASSERT_EQ(children(game->score_stage, "new"), 1);
    for (int i = 0; i < 3; i++)
        stage_render(murv->root, play);
    reset();
    park_all();
    game->adult->rescued = 3;
    end_game_by_the_rules();
    fake_clock_freeze();

    // The other game: it takes the lock, says so, and keeps it until told
    // (or until this process ends and its pipe with it).
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t keeper = -1;
    if (c.locked) {
        keeper = fork();
        ASSERT_GE(keeper, 0);
        if (keeper == 0) {
            close(release[1]);
            int fd = open((file + ".lock").c_str(), O_RDONLY | O_CREAT, 0644);
            char r;
            if (fd < 0 || flock(fd, LOCK_EX) || write(ready[1], "k", 1) != 1 || read(release[0], &r, 1) < 0)
                _exit(1);
            _exit(0);
        }
        char k;
        ASSERT_EQ(read(ready[0], &k, 1), 1);
    }
    close(ready[0]);
    close(ready[1]);
    close(release[0]);
    slow_fsync_set(c.fsync_ms);

    // Frames of 16 ms on the game's clock, timed on the wall's, until the
    // best's row has shown for a while (or far too long has passed).
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    double longest = 0, longest_at = 0, longest_update = 0, answered = -1;
    int frames = 0, after = 0;
    bool early_row = false;
    testing::internal::CaptureStderr();
    while (after < 30 && clock::now() - start < std::chrono::seconds(15)) {
        auto t0 = clock::now();
        fake_clock_advance(16);
        game_update(play, game);
        auto tu = clock::now();
        stage_render(murv->root, play);
        auto t1 = clock::now();
        double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        longest_update = std::max(longest_update, std::chrono::duration<double, std::milli>(tu - t0).count());
        if (ms > longest)
            longest_at = std::chrono::duration<double>(t1 - start).count();
        longest = std::max(longest, ms);
        frames++;
        ASSERT_TRUE(stage_get_active(game->score_stage));
        EXPECT_EQ(children(game->score_stage, "score-digit"), 10);
        bool row = children(game->score_stage, "best-digit") == 10;
        if (row && answered < 0)
            answered = std::chrono::duration<double>(t1 - start).count();
        if (!row && answered >= 0)
            early_row = true;
        after += row;
        usleep(2000);  // a frame's own time, as a display's pace leaves it
    }
    std::string err = testing::internal::GetCapturedStderr();
    slow_fsync_set(0);
    close(release[1]);  // the other game lets go
    printf("     %s: longest frame %.1f ms (ending at %.2f s), longest update %.1f ms, over %d frames; "
           "the best's row after %.2f s\n",
           c.name, longest, longest_at, longest_update, frames, answered);
    RecordProperty("longest_frame_ms", std::to_string(longest));

    // The save runs in no update (where the game would run it), and no
    // frame lasts as long as any one of its waits (a second's sync, two
    // seconds for the lock); a busy machine alone makes frames of a few
    // hundred milliseconds now and then, drawing included.
    EXPECT_LT(longest_update, 250.0) << "an update waited for the save";
    EXPECT_LT(longest, 900.0) << "a frame waited for the save";
    EXPECT_GE(answered, c.answer_s) << "the save did not wait as its case makes it";
    EXPECT_FALSE(early_row);
    EXPECT_EQ(children(game->score_stage, "best-digit"), 10);
    EXPECT_EQ(children(game->score_stage, "new"), 1);
    EXPECT_EQ(game->best.score, 1260u);  // saved or not, it counts for this run
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    if (c.saved) {
        EXPECT_EQ(err, "");
        EXPECT_EQ(text.str(), "velk best score 1\n1260\n");
    } else {
        EXPECT_EQ(err, "Warning: Unable to save the best score: lock \"" + file + ".lock\": another game kept it for " +
                           std::to_string(BEST_LOCK_WAIT_MS) + " ms\n");
        EXPECT_EQ(text.str(), "velk best score 1\n420\n");  // the first game's
    }
    if (keeper > 0) {
        int status = 0;
        EXPECT_EQ(waitpid(keeper, &status, 0), keeper);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    fake_clock_thaw();
}

INSTANTIATE_TEST_SUITE_P(Game, GameSave, testing::ValuesIn(stall_cases),
                         [](const testing::TestParamInfo<stall_case> &info) { return info.param.name; });

// R while the save still runs (a slow disk) does not wait for it: one
// warning, and the game over stays; once the save has answered, the best
// game is there to watch.
TEST_F(Game, WatchingWaitsUntilTheSaveOffTheFrameHasAnswered)
{
    remove(game->best.file);
    game->best.score = 0;
    park_all();
    game->adult->rescued = 2;
    end_game_by_the_rules();
    fake_clock_freeze();
    slow_fsync_set(300);
    game_update(play, game);
    fake_clock_advance(1000);
    game_update(play, game);
    ASSERT_EQ(game->state, GAME_WAIT_KEY);
    EXPECT_EQ(children(game->score_stage, "best-digit"), 0);
    SDL_Event r = key(SDLK_r);
    testing::internal::CaptureStderr();
    game_dispatch(play, game, &r);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: No best game to watch yet: the best score is being saved\n");
    EXPECT_FALSE(game->watching);
    EXPECT_EQ(game->state, GAME_WAIT_KEY);
    save_answered();
    slow_fsync_set(0);
    EXPECT_EQ(children(game->score_stage, "best-digit"), 10);
    EXPECT_EQ(children(game->score_stage, "new"), 1);
    EXPECT_TRUE(best_game_ready(&game->best, nullptr, 0));
    fake_clock_thaw();
}

// Escape while a save runs (slowed here to seconds) waits for it: when the
// program ends, with status 0, the new best is on the disk.  (The child of a
// death test has a data folder of its own, so it tells what it left.)
std::string best_at_exit;

void say_best_at_exit(void)
{
    std::ifstream in(best_at_exit);
    std::stringstream text;
    text << in.rdbuf();
    fprintf(stderr, "on the disk at exit: [%s]\n", text.str().c_str());
}

// Escape, and every other way out (a closed window or a TERM signal ends the
// loop and main returns, without the game seeing a quit), wait for the save.
TEST_F(Game, EveryWayOutDuringASaveOffTheFrameWaitsForIt)
{
    best_at_exit = game->best.file;
    game->best.score = 0;
    park_all();
    game->adult->rescued = 2;
    end_game_by_the_rules();
    SDL_Event esc = key(SDLK_ESCAPE);
    const struct {
        const char *way;
        void (*out)(play_t *, game_t *, const SDL_Event *);
    } ways[] = {
        {"Escape", [](play_t *p, game_t *g, const SDL_Event *e) { game_dispatch(p, g, e); }},
        {"the program's end", [](play_t *, game_t *, const SDL_Event *) { exit(0); }},
    };
    for (const auto &w : ways) {
        SCOPED_TRACE(w.way);
        remove(best_at_exit.c_str());
        EXPECT_EXIT(
            {
                slow_fsync_set(400);
                atexit(say_best_at_exit);
                game_update(play, game);
                w.out(play, game, &esc);
            },
            testing::ExitedWithCode(0), "on the disk at exit: \\[velk best score 1\n840\n\\]");
    }
}

}  // namespace

// The splash, driven update by update on the real program (window, GL,
// the real logo texture and tune); time is moved by shifting timer 0's stamp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "check-testing.h"
#include "game-internal.h"
#include "gl.h"
#include "headless.h"
#include "murv.h"
#include "play.h"
#include "tex-node.h"
#include "tolvane.h"

namespace {

play_t *play;
murv_t *murv;
tolvane_t *tolvane;

// The program starts once per process; the splash can be played only once.
void start(void)
{
    if (play)
        return;
    static const play_ops_t *const ops[] = {&murv_ops, &tolvane_ops, &game_ops, nullptr};
    play = headless_start(ops);
    murv = static_cast<murv_t *>(play_context(play, 0));
    tolvane = static_cast<tolvane_t *>(play_context(play, 1));
    play_context_enter(play, 1);
}

// Pretend `ms` more milliseconds have passed on timer 0.
void advance(uint32_t ms)
{
    play->ticks[0] -= ms;
}

bool dirty_after_update(void)
{
    stage_render(murv->root, play);  // draw whatever was pending
    tolvane_update(play, tolvane);
    return murv->root->dirty;
}

bool root_has(const char *name)
{
    for (link_t &head : murv->root->layers)
        for (link_t *l = head.next; l != &head; l = l->next)
            if (!strncmp(link_entry(l, stage_t, link)->name, name, 16))
                return true;
    return false;
}

TEST(Splash, FadesInHoldsFadesOutThenEntersTheGame)
{
    start();
    ASSERT_EQ(play->current, 1);
    EXPECT_EQ(tolvane->phase, TOLVANE_FADE_IN);
    EXPECT_EQ(stage_get_alpha(tolvane->node), 0.0f);

    // Keys cannot skip it.
    SDL_Event key = {};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_SPACE;
    tolvane_ops.dispatch(play, tolvane, &key);
    EXPECT_EQ(play->current, 1);

    advance(1666);
    EXPECT_TRUE(dirty_after_update());
    EXPECT_NEAR(stage_get_alpha(tolvane->node), 0.5f, 0.01f);

    advance(3333 - 1666);
    EXPECT_TRUE(dirty_after_update());
    EXPECT_EQ(stage_get_alpha(tolvane->node), 1.0f);
    EXPECT_EQ(tolvane->phase, TOLVANE_HOLD);

    // The hold shows nothing new, so the render step may sleep.
    advance(1000);
    EXPECT_FALSE(dirty_after_update());
    advance(3333);
    EXPECT_FALSE(dirty_after_update());
    EXPECT_EQ(tolvane->phase, TOLVANE_FADE_OUT);

    advance(1666);
    EXPECT_TRUE(dirty_after_update());
    EXPECT_NEAR(stage_get_alpha(tolvane->node), 0.5f, 0.01f);
    advance(3333);
    tolvane_update(play, tolvane);
    EXPECT_EQ(stage_get_alpha(tolvane->node), 0.0f);
    EXPECT_EQ(tolvane->phase, TOLVANE_DONE);

    // Leaving frees the logo and its texture; the game takes over.
    GLuint logo = static_cast<tex_node_t *>(stage_get_object(tolvane->node))->tex->id;
    EXPECT_TRUE(glIsTexture(logo));
    EXPECT_TRUE(root_has("tolvane"));
    tolvane_update(play, tolvane);
    EXPECT_EQ(play->current, 2);
    EXPECT_FALSE(root_has("tolvane"));
    EXPECT_FALSE(glIsTexture(logo));
    EXPECT_TRUE(root_has("game"));
    EXPECT_TRUE(stage_get_active(static_cast<game_t *>(play_context(play, 2))->plasma));
}

TEST(SplashDeathTest, UnknownPhaseAsserts)
{
    EXPECT_ASSERTION(
        {
            start();
            tolvane->phase = 7;
            tolvane_update(play, tolvane);
        },
        "0");
}

}  // namespace

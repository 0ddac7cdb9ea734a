// The arcade screens on the real game (window, GL context, fake clock): the
// initials asked at a game over whose score enters the table, by keys, a
// controller, fingers and the idle time, kept on Escape; the scores that
// never ask; the table under the score; the idle cycle of the entries'
// games.  Each test is a process of its own with a home of its own, so the
// table starts empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake-clock.h"
#include "game-internal.h"
#include "game-testing.h"
#include "gl.h"
#include "headless.h"
#include "murv.h"

namespace {

play_t *play;
game_t *game;

// tests/replays/delivery.replay's score.
constexpr uint32_t DELIVERY_SCORE = 1680;

std::string slurp(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

SDL_Event key(SDL_Keycode sym)
{
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    return e;
}

SDL_Event button(uint8_t b)
{
    SDL_Event e = {};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.button = b;
    return e;
}

SDL_Event axis(uint8_t a, int16_t v)
{
    SDL_Event e = {};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = a;
    e.caxis.value = v;
    return e;
}

// A finger at (x, y) in the window's coordinates (-1 to 1, y up), as SDL
// reports it (0 to 1, y down).
SDL_Event finger(uint32_t type, float x, float y)
{
    SDL_Event e = {};
    e.type = type;
    e.tfinger.fingerId = 7;
    e.tfinger.x = (x + 1.0f) * 0.5f;
    e.tfinger.y = (1.0f - y) * 0.5f;
    return e;
}

int children(stage_t *stage, const char *name)
{
    int n = 0;
    for (link_t &head : stage->layers)
        for (link_t *l = head.next; l != &head; l = l->next)
            if (!name || !strncmp(link_entry(l, stage_t, link)->name, name, 16))
                n++;
    return n;
}

class Arcade : public testing::Test {
protected:
    void SetUp() override
    {
        game_test_start(&play, &game, true);
        fake_clock_freeze();
        game_reset(game);
    }

    // End the level with `rescued` babies: the game over's update shows the
    // score (and asks for initials when it enters the table).
    static void game_over(uint32_t rescued)
    {
        game->adult->rescued = rescued;
        game->state = GAME_OVER;
        game_update(play, game);
    }

    // Both saves answered, and the update that takes their answers.
    static void saves_answered(void)
    {
        best_offer_finish(&game->best);
        table_keep_offer_finish(game->table);
        game_update(play, game);
    }

    static void send(const SDL_Event &e) { game_dispatch(play, game, &e); }

    // An entry of `score` offered straight to the table, its game a record.
    static void put_entry(const char *initials, uint32_t score, const std::string &record)
    {
        table_entry_t e = {};
        memcpy(e.initials, initials, sizeof(e.initials));
        e.score = score;
        if (!record.empty()) {
            e.game = static_cast<char *>(malloc(record.size()));
            memcpy(e.game, record.data(), record.size());
            e.game_n = record.size();
        }
        table_keep_offer_begin(game->table, &e);
        table_keep_offer_finish(game->table);
        int rank;
        ASSERT_TRUE(table_keep_offer_answer(game->table, &rank));
    }
};

// Three ways of entering, each a sequence of events; the entry made holds
// what they typed, the table shows under the score with it marked, and the
// instruction line speaks of the device used.
TEST_F(Arcade, InitialsAreEnteredByKeysAControllerOrFingers)
{
    const float cx[3] = {-text_char_width(INITIALS_CHARS_HEIGHT), 0.0f, text_char_width(INITIALS_CHARS_HEIGHT)};
    const float cy = INITIALS_CHARS_Y;
    struct entry_case_t {
        const char *name;
        std::vector<SDL_Event> events;
        const char *initials;
        int device;
    };
    const entry_case_t cases[] = {
        {"one Enter keeps the offer", {key(SDLK_RETURN)}, "AAA", INITIALS_KEYS},
        {"letters type, R and P too", {key(SDLK_r), key(SDLK_p), key(SDLK_7), key(SDLK_SPACE)}, "RP7", INITIALS_KEYS},
        {"arrows cycle and move, Backspace goes back",
         {key(SDLK_DOWN), key(SDLK_RIGHT), key(SDLK_UP), key(SDLK_UP), key(SDLK_BACKSPACE), key(SDLK_DOWN),
          key(SDLK_KP_ENTER)},
         "9CA", INITIALS_KEYS},
        {"a held key's repeats do nothing", {[] { SDL_Event e = key(SDLK_UP); e.key.repeat = 1; return e; }(),
                                              key(SDLK_RETURN)}, "AAA", INITIALS_KEYS},
        {"the D-pad cycles and moves, B goes back, A confirms",
         {button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), button(SDL_CONTROLLER_BUTTON_DPAD_UP),
          button(SDL_CONTROLLER_BUTTON_B), button(SDL_CONTROLLER_BUTTON_DPAD_DOWN), button(SDL_CONTROLLER_BUTTON_A)},
         " BA", INITIALS_CONTROLLER},
        {"the stick acts once a push",
         {axis(SDL_CONTROLLER_AXIS_LEFTY, -30000), axis(SDL_CONTROLLER_AXIS_LEFTY, -32000),
          axis(SDL_CONTROLLER_AXIS_LEFTY, 0), axis(SDL_CONTROLLER_AXIS_LEFTY, -30000),
          axis(SDL_CONTROLLER_AXIS_LEFTY, 0), axis(SDL_CONTROLLER_AXIS_LEFTX, 30000),
          axis(SDL_CONTROLLER_AXIS_LEFTY, 30000), button(SDL_CONTROLLER_BUTTON_A)},
         "C A", INITIALS_CONTROLLER},
        {"a swipe cycles the character under it, a tap selects, OK confirms",
         {finger(SDL_FINGERDOWN, cx[2], cy), finger(SDL_FINGERUP, cx[2], cy + 0.2f),
          finger(SDL_FINGERDOWN, cx[1], cy), finger(SDL_FINGERUP, cx[1], cy - 0.2f),
          finger(SDL_FINGERDOWN, cx[1], cy), finger(SDL_FINGERUP, cx[1], cy - 0.15f),
          finger(SDL_FINGERDOWN, cx[0], cy), finger(SDL_FINGERUP, cx[0], cy),
          finger(SDL_FINGERDOWN, 0.0f, INITIALS_BUTTON_Y), finger(SDL_FINGERUP, 0.0f, INITIALS_BUTTON_Y)},
         "A9B", INITIALS_TOUCH},
    };
    // Each case's score tops the last, so its entry is the first; each
    // begins from the offer "AAA".
    uint32_t rescued = 3;
    for (const entry_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        game_reset(game);
        game_over(rescued);
        ASSERT_EQ(game->state, GAME_INITIALS);
        game->entry.in.chars[0] = game->entry.in.chars[1] = game->entry.in.chars[2] = 'A';
        EXPECT_EQ(children(game->arcade_stage, "initials"), 1);
        for (size_t i = 0; i < c.events.size(); i++) {
            EXPECT_EQ(game->state, GAME_INITIALS) << "before event " << i;
            if (i + 1 == c.events.size()) {
                // Before the confirming event: the line for the device used.
                EXPECT_EQ(game->entry.device, c.device);
                ASSERT_NE(game->entry.help.stage, nullptr);
                EXPECT_EQ(game->entry.help.n, (int)strlen(INITIALS_HELP[c.device]));
            }
            send(c.events[i]);
        }
        // Confirmed: the score's second, and the table once its save answers.
        ASSERT_EQ(game->state, GAME_SCORE_SHOWN);
        EXPECT_EQ(children(game->arcade_stage, "initials"), 0);
        saves_answered();
        const table_t *t = table_keep_table(game->table);
        ASSERT_GE(t->n, 1);
        EXPECT_STREQ(t->entries[0].initials, c.initials);
        EXPECT_EQ(t->entries[0].score, game_score(rescued));
        rescued++;
        EXPECT_NE(t->entries[0].game, nullptr);
        EXPECT_STREQ(t->last, c.initials);
        EXPECT_EQ(game->board.marked, 0);
        EXPECT_EQ(children(game->arcade_stage, "table-row0"), 1);
        // From there the score screen's rule: a second, then a press.
        send(key(SDLK_x));
        EXPECT_EQ(game->state, GAME_SCORE_SHOWN);
        fake_clock_advance(1000);
        game_update(play, game);
        EXPECT_EQ(game->state, GAME_WAIT_KEY);
    }
}

// The next entry is offered the initials used last: one press keeps them.
TEST_F(Arcade, TheLastInitialsAreOffered)
{
    game_over(3);
    send(key(SDLK_k));
    send(key(SDLK_j));
    send(key(SDLK_b));
    send(key(SDLK_RETURN));
    saves_answered();
    fake_clock_advance(1000);
    game_update(play, game);
    send(key(SDLK_SPACE));
    ASSERT_EQ(game->state, GAME_RUNNING);
    game_over(4);
    ASSERT_EQ(game->state, GAME_INITIALS);
    EXPECT_STREQ(game->entry.in.chars, "KJB");
    send(key(SDLK_SPACE));
    saves_answered();
    const table_t *t = table_keep_table(game->table);
    ASSERT_EQ(t->n, 2);
    EXPECT_STREQ(t->entries[0].initials, "KJB");
    EXPECT_EQ(t->entries[0].score, game_score(4));
    EXPECT_EQ(game->board.marked, 0);
}

// Left alone for the idle time, the entry confirms what it shows.
TEST_F(Arcade, TwentySecondsWithoutInputConfirm)
{
    game_over(3);
    send(key(SDLK_z));
    fake_clock_advance(INITIALS_IDLE_MS - 1);
    game_update(play, game);
    EXPECT_EQ(game->state, GAME_INITIALS);
    fake_clock_advance(1);
    game_update(play, game);
    EXPECT_EQ(game->state, GAME_SCORE_SHOWN);
    saves_answered();
    EXPECT_STREQ(table_keep_table(game->table)->entries[0].initials, "ZAA");
}

// Escape quits at once, with the entry as shown kept: the saved table holds
// it when the program has ended.  (The child of a death test has a data
// folder of its own, so it tells what it left.)
std::string table_at_exit;

void say_table_at_exit(void)
{
    fprintf(stderr, "on the disk at exit: [%s]\n", slurp(table_at_exit.c_str()).c_str());
}

TEST_F(Arcade, EscapeQuitsKeepingTheEntryShown)
{
    std::string file(game->best.file);
    table_at_exit = file.substr(0, file.rfind('/') + 1) + TABLE_FILE_NAME;
    game_over(3);
    send(key(SDLK_q));
    send(key(SDLK_UP));
    EXPECT_EXIT(
        {
            atexit(say_table_at_exit);
            send(key(SDLK_ESCAPE));
        },
        testing::ExitedWithCode(0), "on the disk at exit: \\[velk top ten 1\nlast QBA\nentry QBA 1260 ");
}

// A closed window or a TERM signal ends the loop without a quit reaching the
// game: the program's end keeps the entry as shown all the same.
TEST_F(Arcade, TheLoopsEndKeepsTheEntryShown)
{
    game_over(3);
    send(key(SDLK_z));
    game_end(play);
    EXPECT_NE(game->state, (uint32_t)GAME_INITIALS);
    table_keep_offer_finish(game->table);
    std::string file(game->best.file);
    std::string table = slurp((file.substr(0, file.rfind('/') + 1) + TABLE_FILE_NAME).c_str());
    const std::string kept = "velk top ten 1\nlast ZAA\nentry ZAA 1260 ";
    EXPECT_EQ(table.substr(0, kept.size()), kept);
}

// A score of zero never asks, nor one below the tenth: the score screen as
// it was, with no table.
TEST_F(Arcade, AScoreOfZeroOrBelowTheTenthNeverAsks)
{
    game_over(0);
    EXPECT_EQ(game->state, GAME_SCORE_SHOWN);
    for (int i = 0; i < TABLE_SIZE; i++)
        put_entry("ZZZ", game_score(10) - (uint32_t)i, "");
    for (uint32_t rescued : {0u, 1u, 9u}) {
        SCOPED_TRACE(rescued);
        game_reset(game);
        game_over(rescued);
        EXPECT_EQ(game->state, GAME_SCORE_SHOWN);
        saves_answered();
        EXPECT_EQ(children(game->arcade_stage, nullptr), 0);
        EXPECT_EQ(children(game->score_stage, "score-digit"), 10);
    }
    // Just above the tenth does ask.
    game_reset(game);
    game_over(10);
    EXPECT_EQ(game->state, GAME_INITIALS);
}

// Left idle on the score screen, the table shows alone, then the entries'
// games play one after another with their rank and initials, then the table
// again; a press starts a new game.
TEST_F(Arcade, TheIdleCycleShowsTheTableThenPlaysTheEntriesGames)
{
    std::string delivery = slurp("tests/replays/delivery.replay");
    ASSERT_FALSE(delivery.empty());
    // The record's own score (a table keeps no record that plays out to
    // another); equal scores keep the order they came in.
    put_entry("ONE", DELIVERY_SCORE, delivery);
    put_entry("TWO", DELIVERY_SCORE, "");  // an entry whose game was not kept is passed over
    put_entry("SIX", DELIVERY_SCORE, delivery);
    game_over(1);  // 420: enters, and is kept as "AAA"
    send(key(SDLK_RETURN));
    saves_answered();
    fake_clock_advance(1000);
    game_update(play, game);
    ASSERT_EQ(game->state, GAME_WAIT_KEY);
    fake_clock_advance(INITIALS_IDLE_MS - 1);
    game_update(play, game);
    EXPECT_EQ(game->board.cycle, TABLE_CYCLE_OFF);
    // The score screen's first frame came SCORE_HOLD_MS + idle time ago on
    // the game's clock; the frame that builds the table alone is timed on
    // the wall's, drawing included.
    fake_clock_advance(1);
    murv_t *murv = static_cast<murv_t *>(play_context(play, 0));
    stage_render(murv->root, play);  // the score screen, drawn as every frame is
    glFinish();
    auto t0 = std::chrono::steady_clock::now();
    game_update(play, game);
    stage_render(murv->root, play);
    glFinish();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    t0 = std::chrono::steady_clock::now();
    game_update(play, game);
    stage_render(murv->root, play);
    glFinish();
    double next = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    printf("     the cycle's first frame, 1 s + %u ms after the score's: built and drawn in %.2f ms "
           "(the next frame %.2f ms)\n", (unsigned)INITIALS_IDLE_MS, ms, next);
    ASSERT_EQ(game->board.cycle, TABLE_CYCLE_TABLE);
    EXPECT_EQ(children(game->arcade_stage, "table-title"), 1);
    EXPECT_EQ(children(game->arcade_stage, "table-row3"), 1);
    EXPECT_FALSE(stage_get_active(game->score_stage));
    // After the idle time again, the first entry's game.
    fake_clock_advance(INITIALS_IDLE_MS);
    game_update(play, game);
    ASSERT_EQ(game->board.cycle, TABLE_CYCLE_PLAY);
    EXPECT_TRUE(game->watching);
    EXPECT_EQ(game->board.entry, 0);
    EXPECT_TRUE(stage_get_active(game->replay_mark));
    EXPECT_EQ(children(game->arcade_stage, "table-label"), 1);
    EXPECT_EQ(game->board.label.n, (int)strlen("1. ONE"));
    // Played through: the third entry next (the second has no game).
    for (int i = 0; i < 2000 && game->board.entry == 0; i++) {
        fake_clock_advance(100);
        game_update(play, game);
    }
    ASSERT_EQ(game->board.cycle, TABLE_CYCLE_PLAY);
    EXPECT_EQ(game->board.entry, 2);
    EXPECT_TRUE(game->watching);
    // And then the table again (the fourth, this game's, has one too).
    for (int i = 0; i < 4000 && game->board.cycle == TABLE_CYCLE_PLAY; i++) {
        fake_clock_advance(100);
        game_update(play, game);
    }
    ASSERT_EQ(game->board.cycle, TABLE_CYCLE_TABLE);
    EXPECT_FALSE(game->watching);
    // A press starts a new game, the cycle gone.
    fake_clock_advance(INITIALS_IDLE_MS);
    game_update(play, game);
    ASSERT_TRUE(game->watching);
    send(key(SDLK_SPACE));
    EXPECT_EQ(game->state, GAME_RUNNING);
    EXPECT_FALSE(game->watching);
    EXPECT_EQ(game->board.cycle, TABLE_CYCLE_OFF);
    EXPECT_EQ(children(game->arcade_stage, nullptr), 0);
    EXPECT_FALSE(stage_get_active(game->replay_mark));
}

// A finger on a row of the table shown plays that entry's game.
TEST_F(Arcade, AFingerOnARowPlaysThatEntry)
{
    std::string delivery = slurp("tests/replays/delivery.replay");
    put_entry("ONE", DELIVERY_SCORE, delivery);
    put_entry("TWO", DELIVERY_SCORE, delivery);
    game_over(1);
    send(key(SDLK_RETURN));
    saves_answered();
    fake_clock_advance(1000);
    game_update(play, game);
    ASSERT_EQ(game->state, GAME_WAIT_KEY);
    ASSERT_EQ(children(game->arcade_stage, "table-row1"), 1);
    const text_line_t &row = game->board.rows[1];
    send(finger(SDL_FINGERDOWN, row.x, row.y));
    EXPECT_TRUE(game->watching);
    EXPECT_EQ(game->board.cycle, TABLE_CYCLE_PLAY);
    EXPECT_EQ(game->board.entry, 1);
    EXPECT_EQ(input_take_taps(), 0u);
    // In a browser the page's tap comes first, taken at the next update,
    // with SDL's event of the same finger still queued: the row decides.
    send(key(SDLK_SPACE));
    ASSERT_EQ(game->state, GAME_RUNNING);
    ASSERT_FALSE(game->watching);
    game_over(0);
    saves_answered();
    fake_clock_advance(1000);
    game_update(play, game);
    ASSERT_EQ(game->state, GAME_WAIT_KEY);
    fake_clock_advance(INITIALS_IDLE_MS);
    game_update(play, game);
    ASSERT_EQ(game->board.cycle, TABLE_CYCLE_TABLE);
    const text_line_t &first = game->board.rows[0];
    SDL_Event down = finger(SDL_FINGERDOWN, first.x, first.y);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ASSERT_EQ(SDL_PushEvent(&down), 1);
    input_touch_t touch = {1, 0.0f, 0.0f, 3};
    input_report_touch(&touch);
    game_update(play, game);
    EXPECT_TRUE(game->watching);
    EXPECT_EQ(game->board.cycle, TABLE_CYCLE_PLAY);
    EXPECT_EQ(game->board.entry, 0);
    SDL_Event left;
    EXPECT_EQ(SDL_PeepEvents(&left, 1, SDL_PEEKEVENT, SDL_FINGERDOWN, SDL_FINGERDOWN), 0);
}

// What shows, read back from the frame: the character being entered in
// yellow and the others white, at their places; then the table's new row in
// yellow under the score.  With VELK_SHOT_DIR set, each frame is written
// there as a PPM to look at.
TEST_F(Arcade, TheEntryAndTheTableAreDrawn)
{
    murv_t *murv = static_cast<murv_t *>(play_context(play, 0));
    int w, h;
    murv_canvas_size(murv, &w, &h);
    std::vector<uint8_t> frame((size_t)w * (size_t)h * 3);
    auto draw = [&](const char *name) {
        stage_render(murv->root, play);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, frame.data());
        if (const char *dir = getenv("VELK_SHOT_DIR")) {
            FILE *f = fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fprintf(f, "P6 %d %d 255\n", w, h);
            for (int y = h - 1; y >= 0; y--)
                fwrite(&frame[(size_t)y * (size_t)w * 3], 1, (size_t)w * 3, f);
            fclose(f);
        }
    };
    // Pixels of the font's white and yellow inks inside a box around (x, y),
    // the window's coordinates, half-size (hw, hh): a box inside a line's
    // black ground, as the plasma has near white of its own.
    auto inks = [&](float x, float y, float hw, float hh, int *white, int *yellow) {
        *white = *yellow = 0;
        int x0 = (int)((x - hw + 1.0f) * 0.5f * (float)w), x1 = (int)((x + hw + 1.0f) * 0.5f * (float)w);
        int y0 = (int)((y - hh + 1.0f) * 0.5f * (float)h), y1 = (int)((y + hh + 1.0f) * 0.5f * (float)h);
        for (int py = std::max(y0, 0); py < std::min(y1, h); py++)
            for (int px = std::max(x0, 0); px < std::min(x1, w); px++) {
                const uint8_t *p = &frame[((size_t)py * (size_t)w + (size_t)px) * 3];
                *white += p[0] > 0xE0 && p[1] > 0xE0 && p[2] > 0xE0;
                *yellow += p[0] > 0xE0 && p[1] > 0xE0 && p[2] < 0x80;
            }
    };
    game_over(3);
    send(key(SDLK_RIGHT));
    game_update(play, game);
    draw("initials");
    float cw = text_char_width(INITIALS_CHARS_HEIGHT), ch = INITIALS_CHARS_HEIGHT;
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        int white, yellow;
        inks((float)(i - 1) * cw, INITIALS_CHARS_Y, cw * 0.45f, ch * 0.45f, &white, &yellow);
        EXPECT_GT(i == 1 ? yellow : white, 20);
        EXPECT_EQ(i == 1 ? white : yellow, 0);
    }
    send(key(SDLK_RETURN));
    saves_answered();
    draw("table-under-score");
    const text_line_t &row = game->board.rows[0];
    int white, yellow;
    inks(row.x, row.y, text_char_width(row.height) * (float)row.n * 0.45f, row.height * 0.45f, &white, &yellow);
    EXPECT_GT(yellow, 20);
    EXPECT_EQ(white, 0);
}

// A real (virtual) controller through SDL: its D-pad, stick and buttons
// reach the entry as the device's own events.
TEST_F(Arcade, AControllerEntersInitialsThroughSdl)
{
    // SDL drops a controller's input while none of the program's windows
    // has the keyboard focus, which under a bare Xvfb comes and goes.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_GameController *controller = SDL_GameControllerOpen(index);
    ASSERT_NE(controller, nullptr) << SDL_GetError();
    SDL_Joystick *joystick = SDL_GameControllerGetJoystick(controller);
    auto pending = [] {
        SDL_PumpEvents();
        SDL_Event e;
        while (SDL_PollEvent(&e))
            game_dispatch(play, game, &e);
    };
    auto press = [&](SDL_GameControllerButton b) {
        SDL_JoystickSetVirtualButton(joystick, b, 1);
        pending();
        SDL_JoystickSetVirtualButton(joystick, b, 0);
        pending();
    };
    auto push = [&](SDL_GameControllerAxis a, int16_t v) {
        SDL_JoystickSetVirtualAxis(joystick, a, v);
        pending();
        SDL_JoystickSetVirtualAxis(joystick, a, 0);
        pending();
    };
    pending();
    game_over(3);
    ASSERT_EQ(game->state, GAME_INITIALS);
    press(SDL_CONTROLLER_BUTTON_DPAD_UP);              // BAA
    push(SDL_CONTROLLER_AXIS_LEFTX, 32767);            // the second place
    push(SDL_CONTROLLER_AXIS_LEFTY, -32768);           // BBA
    press(SDL_CONTROLLER_BUTTON_B);                    // back to the first
    press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);            // ABA
    EXPECT_STREQ(game->entry.in.chars, "ABA");
    EXPECT_EQ(game->entry.device, INITIALS_CONTROLLER);
    EXPECT_EQ(game->entry.help.n, (int)strlen(INITIALS_HELP[INITIALS_CONTROLLER]));
    press(SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(game->state, GAME_SCORE_SHOWN);
    saves_answered();
    EXPECT_STREQ(table_keep_table(game->table)->entries[0].initials, "ABA");
    SDL_GameControllerClose(controller);
    SDL_JoystickDetachVirtual(index);
}

}  // namespace

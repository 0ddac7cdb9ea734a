// What the player means: events to intents, a table.  No display needed.
#include <gtest/gtest.h>

#include <string>

#include "input.h"

namespace {

SDL_Event key(SDL_Keycode sym, Uint16 mod = KMOD_NONE, Uint8 repeat = 0)
{
    // Zeroed first, so that fields a case does not set, such as the timestamp and window, are the
    // same in every event made here.
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}

SDL_Event button(SDL_GameControllerButton b)
{
    SDL_Event e = {};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.button = (Uint8)b;
    return e;
}

SDL_Event window(SDL_WindowEventID what)
{
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = (Uint8)what;
    return e;
}

// An intent mask travels in the signed code field of a user event. The cast keeps the bit pattern,
// so even a mask with the top bit set can be put in.
SDL_Event page(uint32_t intents)
{
    SDL_Event e = {};
    e.type = INPUT_EVENT_PAGE;
    e.user.code = (Sint32)intents;
    return e;
}

// For events whose type alone should decide: the rest stays zero, and the cases using it expect no
// intent.
SDL_Event of_type(uint32_t type)
{
    SDL_Event e = {};
    e.type = type;
    return e;
}

TEST(Input, EventsToIntents)
{
    // Auto-repeat is where keys differ. Escape still quits, and Space keeps INPUT_RESUME but loses
    // INPUT_NEW_GAME, while a held F11, P, R or Right gives nothing. Keys without a meaning of
    // their own, such as F10, start a new game. Modifiers pressed alone must not, or the Alt of
    // Alt+Enter would start one before Enter arrives. The last row sets bits 9 to 31 and expects
    // them to be dropped.
    struct Case {
        const char *what;
        SDL_Event event;
        uint32_t intents;
    } cases[] = {
        {"Escape", key(SDLK_ESCAPE), INPUT_QUIT},
        {"Escape, repeated", key(SDLK_ESCAPE, KMOD_NONE, 1), INPUT_QUIT},
        {"F11", key(SDLK_F11), INPUT_FULLSCREEN},
        {"Shift+F11", key(SDLK_F11, KMOD_LSHIFT), INPUT_FULLSCREEN},
        {"F11, repeated", key(SDLK_F11, KMOD_NONE, 1), 0},
        {"Alt+Enter", key(SDLK_RETURN, KMOD_LALT), INPUT_FULLSCREEN},
        {"right Alt+Enter", key(SDLK_RETURN, KMOD_RALT), INPUT_FULLSCREEN},
        {"Alt+keypad Enter", key(SDLK_KP_ENTER, KMOD_LALT), INPUT_FULLSCREEN},
        {"Alt+Enter, repeated", key(SDLK_RETURN, KMOD_LALT, 1), 0},
        {"Enter", key(SDLK_RETURN), INPUT_NEW_GAME},
        {"Ctrl+Enter", key(SDLK_RETURN, KMOD_LCTRL), INPUT_NEW_GAME},
        {"P", key(SDLK_p), INPUT_PAUSE},
        {"P, repeated", key(SDLK_p, KMOD_NONE, 1), 0},
        {"R", key(SDLK_r), INPUT_WATCH},
        {"R, repeated", key(SDLK_r, KMOD_NONE, 1), 0},
        {"Space", key(SDLK_SPACE), INPUT_RESUME | INPUT_NEW_GAME},
        {"Space, repeated", key(SDLK_SPACE, KMOD_NONE, 1), INPUT_RESUME},
        {"Right", key(SDLK_RIGHT), INPUT_NEW_GAME},
        {"Right, repeated", key(SDLK_RIGHT, KMOD_NONE, 1), 0},
        {"F10", key(SDLK_F10), INPUT_NEW_GAME},
        {"left Shift alone", key(SDLK_LSHIFT, KMOD_LSHIFT), 0},
        {"right Shift alone", key(SDLK_RSHIFT, KMOD_RSHIFT), 0},
        {"left Ctrl alone", key(SDLK_LCTRL, KMOD_LCTRL), 0},
        {"right Ctrl alone", key(SDLK_RCTRL, KMOD_RCTRL), 0},
        {"left Alt alone", key(SDLK_LALT, KMOD_LALT), 0},
        {"right Alt alone", key(SDLK_RALT, KMOD_RALT), 0},
        {"left GUI alone", key(SDLK_LGUI, KMOD_LGUI), 0},
        {"right GUI alone", key(SDLK_RGUI, KMOD_RGUI), 0},
        {"Back", button(SDL_CONTROLLER_BUTTON_BACK), INPUT_QUIT},
        {"Start", button(SDL_CONTROLLER_BUTTON_START), INPUT_PAUSE | INPUT_NEW_GAME},
        {"A", button(SDL_CONTROLLER_BUTTON_A), INPUT_NEW_GAME},
        {"B", button(SDL_CONTROLLER_BUTTON_B), 0},
        {"Y", button(SDL_CONTROLLER_BUTTON_Y), INPUT_WATCH},
        {"D-pad up", button(SDL_CONTROLLER_BUTTON_DPAD_UP), 0},
        {"focus lost", window(SDL_WINDOWEVENT_FOCUS_LOST), INPUT_FOCUS_LOST},
        {"focus gained", window(SDL_WINDOWEVENT_FOCUS_GAINED), INPUT_FOCUS_BACK},
        {"minimised", window(SDL_WINDOWEVENT_MINIMIZED), INPUT_HIDDEN},
        {"hidden", window(SDL_WINDOWEVENT_HIDDEN), INPUT_HIDDEN},
        {"shown", window(SDL_WINDOWEVENT_SHOWN), 0},
        {"restored", window(SDL_WINDOWEVENT_RESTORED), 0},
        {"resized", window(SDL_WINDOWEVENT_RESIZED), 0},
        {"key up", of_type(SDL_KEYUP), 0},
        {"button up", of_type(SDL_CONTROLLERBUTTONUP), 0},
        {"mouse button", of_type(SDL_MOUSEBUTTONDOWN), 0},
        {"finger down", of_type(SDL_FINGERDOWN), 0},
        {"page: pause", page(INPUT_PAUSE), INPUT_PAUSE},
        {"page: a tap", page(INPUT_NEW_GAME | INPUT_RESUME), INPUT_NEW_GAME | INPUT_RESUME},
        {"page: watch", page(INPUT_WATCH), INPUT_WATCH},
        {"page: unknown bits", page(0xfffffe00), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(input_from_event(&c.event), c.intents) << c.what;
}

// The walk: keys and the controller together, opposite directions cancel.
TEST(Input, WalkFromKeysAndPad)
{
    // One step beyond the dead zone, the smallest deflection that counts. The last row uses the
    // dead zone itself and expects nothing, so together they pin the comparison as strict.
    constexpr int16_t PAST = INPUT_STICK_DEAD_ZONE + 1;
    struct Case {
        const char *what;
        SDL_Scancode key;  // one key held, or SDL_SCANCODE_UNKNOWN
        input_controller_t pad;   // up, down, left, right, stick x, stick y
        // In the order x, y, asked. The third tells a cancelled walk from no input: stick right
        // with A held gives 0, 0 but still asks. Walk y points up while the stick's y points down,
        // so -PAST gives 1.
        input_walk_t walk;
    } cases[] = {
        {"nothing", SDL_SCANCODE_UNKNOWN, {0, 0, 0, 0, 0, 0}, {0, 0, 0}},
        {"W", SDL_SCANCODE_W, {0, 0, 0, 0, 0, 0}, {0, 1, 1}},
        {"Down", SDL_SCANCODE_DOWN, {0, 0, 0, 0, 0, 0}, {0, -1, 1}},
        {"D-pad left", SDL_SCANCODE_UNKNOWN, {0, 0, 1, 0, 0, 0}, {-1, 0, 1}},
        {"stick right, A key: cancel", SDL_SCANCODE_A, {0, 0, 0, 0, PAST, 0}, {0, 0, 1}},
        {"stick up and right", SDL_SCANCODE_UNKNOWN, {0, 0, 0, 0, PAST, -PAST}, {1, 1, 1}},
        {"stick inside the dead zone", SDL_SCANCODE_UNKNOWN, {0, 0, 0, 0, INPUT_STICK_DEAD_ZONE, 0}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        uint8_t keys[SDL_NUM_SCANCODES] = {};
        // SDL_SCANCODE_UNKNOWN is 0, so with no key held this writes 0 into entry 0 and the array
        // stays clear.
        keys[c.key] = c.key != SDL_SCANCODE_UNKNOWN;
        input_walk_t w = input_read_walk(keys, &c.pad);
        EXPECT_EQ(w.x, c.walk.x) << c.what;
        EXPECT_EQ(w.y, c.walk.y) << c.what;
        EXPECT_EQ(w.asked, c.walk.asked) << c.what;
    }
}

// A finger's offset in CSS px (y down) to a walk (y up): the stick's eight
// sectors, around a dead zone of INPUT_TOUCH_DEAD_ZONE.
TEST(Input, WalkFromTouch)
{
    // The dead zone is measured to its edge inclusive: D to the right is still no walk, D + 1 is.
    // The diagonal row is 0.7 D each way, about 0.99 D from the landing point, so just inside. The
    // longer offsets of about 40 need D to be smaller than that.
    constexpr float D = INPUT_TOUCH_DEAD_ZONE;
    struct Case {
        const char *what;
        // Whether the finger is down, then its offset right and down. Lifted, the offset must not
        // matter, even at 100. Eight sectors of 45 degrees put the border between right and the
        // diagonal at 22.5 degrees: 14.5 up for 40 across is about 20 degrees and stays right,
        // 18.7 is about 25 and turns diagonal.
        input_touch_t touch;
        input_walk_t walk;
    } cases[] = {
        {"lifted, far right", {0, 100, 0}, {0, 0, 0}},
        {"at the landing point", {1, 0, 0}, {0, 0, 0}},
        {"on the dead zone's edge", {1, D, 0}, {0, 0, 0}},
        {"inside it, diagonally", {1, D * 0.7f, -D * 0.7f}, {0, 0, 0}},
        {"just past it, right", {1, D + 1, 0}, {1, 0, 1}},
        {"left", {1, -40, 3}, {-1, 0, 1}},
        {"up the page", {1, 2, -40}, {0, 1, 1}},
        {"down the page", {1, -2, 40}, {0, -1, 1}},
        {"up and right", {1, 30, -30}, {1, 1, 1}},
        {"down and left", {1, -30, 30}, {-1, -1, 1}},
        {"right, 20 degrees up: still right", {1, 40, -14.5f}, {1, 0, 1}},
        {"right, 25 degrees up: diagonal", {1, 40, -18.7f}, {1, 1, 1}},
        {"up, 20 degrees right: still up", {1, 14.5f, -40}, {0, 1, 1}},
    };
    for (const Case &c : cases) {
        // The touch is handed straight to the reader here, without being reported first, so these
        // cases do not depend on their order.
        input_walk_t w = input_read_touch(&c.touch);
        EXPECT_EQ(w.x, c.walk.x) << c.what;
        EXPECT_EQ(w.y, c.walk.y) << c.what;
        EXPECT_EQ(w.asked, c.walk.asked) << c.what;
    }
}

// The reported finger joins the keys and the controller in one walk.
TEST(Input, TouchJoinsTheWalk)
{
    // These rows share the finger that input_report_touch keeps, all under id 0, so a row starts
    // from what the last one left. The resting finger is 4 across and 4 down, about 5.7 away,
    // which must lie within the dead zone.
    struct Case {
        const char *what;
        input_touch_t touch;
        SDL_Scancode key;  // one key held, or SDL_SCANCODE_UNKNOWN
        input_walk_t walk;
    } cases[] = {
        {"no finger", {0, 0, 0, 0}, SDL_SCANCODE_UNKNOWN, {0, 0, 0}},
        {"a resting finger", {1, 4, 4, 0}, SDL_SCANCODE_UNKNOWN, {0, 0, 0}},
        {"a finger right", {1, 50, 0, 0}, SDL_SCANCODE_UNKNOWN, {1, 0, 1}},
        {"a finger up, Right held", {1, 0, -50, 0}, SDL_SCANCODE_RIGHT, {1, 1, 1}},
        {"a finger left, Right held: cancel", {1, -50, 0, 0}, SDL_SCANCODE_RIGHT, {0, 0, 1}},
        {"lifted again, Down held", {0, 50, 0, 0}, SDL_SCANCODE_DOWN, {0, -1, 1}},
    };
    for (const Case &c : cases) {
        input_report_touch(&c.touch);
        uint8_t keys[SDL_NUM_SCANCODES] = {};
        keys[c.key] = c.key != SDL_SCANCODE_UNKNOWN;
        // A null controller stands for none connected; the walk then comes from the held key and
        // the reported finger.
        input_walk_t w = input_read_walk(keys, nullptr, input_finger());
        EXPECT_EQ(w.x, c.walk.x) << c.what;
        EXPECT_EQ(w.y, c.walk.y) << c.what;
        EXPECT_EQ(w.asked, c.walk.asked) << c.what;
        // With a controller at rest beside it, the same.
        input_controller_t pad = {};
        // A zeroed controller must add nothing, so the walk has to match the one read with a null
        // pointer.
        w = input_read_walk(keys, &pad, input_finger());
        EXPECT_EQ(w.x, c.walk.x) << c.what;
        EXPECT_EQ(w.y, c.walk.y) << c.what;
    }
    // The finger and the pending taps outlive this test, so both are cleared here; otherwise a
    // later test in the same process would begin with them.
    input_touch_cancel();
    (void)input_take_taps();
}

// Fingers one after another: which one is held (its walk) and which
// reports are taps, in order.  Finger 1's lift goes unreported (a system
// gesture took it), finger 2 replaces it, and finger 1's late lift changes
// nothing; a cancel releases what is held.
TEST(Input, ANewFingerReplacesAStaleOneAndACancelReleasesIt)
{
    // One continuous story, not separate cases: a row's expected walk depends on the reports
    // before it, so rows cannot be reordered or removed alone. The last number of a touch is the
    // finger's id. Finger 1's late lift carries id 1 while 2 is held, so the walk stays -1.
    struct Case {
        const char *what;
        bool cancel;          // input_touch_cancel instead of a report
        input_touch_t touch;  // the report
        int walk_x;           // the walk after it (x; y stays 0)
        // A tap is counted when a finger lands, not when it lifts: sliding on under the same id
        // and lifting are both expected to give none.
        bool tap;             // it was a tap
    } cases[] = {
        {"finger 1 lands", false, {1, 0, 0, 1}, 0, true},
        {"finger 1 slides right", false, {1, 40, 0, 1}, 1, false},
        {"finger 2 lands: finger 1's lift was missed", false, {1, 0, 0, 2}, 0, true},
        {"finger 2 slides left", false, {1, -40, 0, 2}, -1, false},
        {"finger 1 lifts late: nothing", false, {0, 0, 0, 1}, -1, false},
        {"a cancel releases finger 2", true, {}, 0, false},
        {"finger 2's lift after the cancel: nothing", false, {0, 0, 0, 2}, 0, false},
        {"finger 3 lands", false, {1, 0, 0, 3}, 0, true},
        {"finger 3 slides right", false, {1, 40, 0, 3}, 1, false},
        {"finger 3 lifts", false, {0, 40, 0, 3}, 0, false},
    };
    (void)input_take_taps();
    // No key is held and no controller passed, so the walk read below can come only from the
    // finger.
    const uint8_t keys[SDL_NUM_SCANCODES] = {};
    for (const Case &c : cases) {
        if (c.cancel)
            input_touch_cancel();
        else
            input_report_touch(&c.touch);
        input_walk_t w = input_read_walk(keys, nullptr, input_finger());
        EXPECT_EQ(w.x, c.walk_x) << c.what;
        EXPECT_EQ(w.y, 0) << c.what;
        // Taking the taps also clears them, which is why it is done once in each row: the slide
        // right after a landing expects 0, and would see the landing's tap if that were still
        // pending.
        EXPECT_EQ(input_take_taps(), c.tap ? INPUT_RESUME | INPUT_NEW_GAME : 0u) << c.what;
    }
}

}  // namespace

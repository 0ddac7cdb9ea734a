// input.h: what the player means, read once from SDL's events and from the
// keyboard and first controller's state.
//
// Every source of input ends here, and the game and the root context act
// only on what this module answers: the intents of one event, and the walk
// asked for at one step.  The meanings, whatever the context:
//   Escape, or the controller's Back            quit
//   F11, or Enter with Alt held (not repeated)  switch full screen
//   P (not repeated), or Start                  pause or resume
//   Space                                       resume
//   R (not repeated), or the controller's Y     watch the best game, after a game over
//   a new press of any other key (not a repeat, not Shift, Ctrl, Alt or GUI
//   alone, not P, R, F11 or Alt+Enter), Space, A or Start:
//                                               play again, after a game over
//   the window loses or gains the keyboard focus, or is minimised or hidden
//   an INPUT_EVENT_PAGE event                   the intents it carries
// Which of them counts depends on the game's state; that is the game's to
// decide.  Nothing here allocates, and the one state kept is the finger a
// page reports (below), a device state like SDL's own keyboard state, with
// the taps it made; a browser page's buttons hand over the same intents in
// an event of their own.  Main thread.
#pragma once

#include <cstdint>

#include <SDL.h>

// Intents, bits of one answer: one event may mean several things (Start
// pauses a game in play and starts one after a game over).
constexpr uint32_t INPUT_QUIT = 1u << 0;
constexpr uint32_t INPUT_FULLSCREEN = 1u << 1;  // switch between a window and full screen
constexpr uint32_t INPUT_PAUSE = 1u << 2;       // pause a running game, resume a paused one
constexpr uint32_t INPUT_RESUME = 1u << 3;      // resume a paused game only
constexpr uint32_t INPUT_NEW_GAME = 1u << 4;    // a deliberate press: play again after a game over
constexpr uint32_t INPUT_FOCUS_LOST = 1u << 5;  // another window has the keyboard
constexpr uint32_t INPUT_FOCUS_BACK = 1u << 6;  // the keyboard is ours again
constexpr uint32_t INPUT_HIDDEN = 1u << 7;      // the window was minimised or hidden (a hidden browser page)
constexpr uint32_t INPUT_WATCH = 1u << 8;       // R or the controller's Y: watch the best game, after a game over
constexpr uint32_t INPUT_ALL = (1u << 9) - 1;

// An event of this type carries intents in `user.code` (INPUT_ALL bits): a
// source outside SDL's devices (a browser page's buttons and taps) pushes
// one, and it is read like any other.  The desktop program pushes none.
constexpr uint32_t INPUT_EVENT_PAGE = SDL_USEREVENT;

// The intents of one event; 0 for an event that means nothing here.
uint32_t input_from_event(const SDL_Event *event);

// The first game controller's D-pad and left stick (SDL's axis range, y
// positive downwards).
struct input_controller_t {
    uint8_t up, down, left, right;  // D-pad buttons held
    int16_t stick_x, stick_y;       // left stick
};

// The D-pad and left stick of the first opened game controller (the one at
// the lowest device index); all zero and false if none is open.
bool input_read_controller(input_controller_t *controller);

// The stick counts only beyond a quarter of its range from the centre, in
// any direction, so a worn stick resting off centre does not walk the adult.
// Beyond that it walks one of eight ways, the nearest to where it points:
// within 22.5 degrees of an axis straight along that axis, else diagonally.
constexpr int16_t INPUT_STICK_DEAD_ZONE = 32767 / 4;

// A walk: each of x and y is -1, 0 or 1, y positive up the screen.
struct input_walk_t {
    int x, y;
    int asked;  // some direction is asked for (opposite ones may still cancel out)
};

// A finger on a touch screen is a floating stick: where it landed is the
// centre, and its offset from there, in CSS pixels (y positive downwards, as
// on a page), walks the adult once it passes the dead zone, by the stick's
// same eight sectors.  16 CSS px is about 3 mm on a phone: a thumb resting
// on the glass does not walk, a deliberate slide does at once.
constexpr float INPUT_TOUCH_DEAD_ZONE = 16.0f;

struct input_touch_t {
    uint8_t down;    // the finger is on the screen; the offset means nothing otherwise
    float dx, dy;    // its offset from where it landed, CSS px
    int32_t finger = 0;  // which finger, as the page numbers them
};

// Where a stick at (x, y) walks; `asked` is whether it is out of the dead zone.
input_walk_t input_read_stick(int16_t x, int16_t y);
// The walk from a keyboard state indexed by scancode (arrow keys and W A S
// D), the controller's D-pad and stick when `controller` is not null, and the
// finger when `touch` is not null: every source counts at once, and
// opposite directions cancel.
input_walk_t input_read_walk(const uint8_t *keys, const input_controller_t *controller, const input_touch_t *touch = nullptr);

// Where a finger at this offset walks; `asked` is whether it is past the
// dead zone.  A finger that is not down walks nowhere.
input_walk_t input_read_touch(const input_touch_t *touch);
// The page's report of a finger (when it lands, at every move and when it
// lifts), kept until the next, as SDL keeps the keyboard's state.  One
// finger is held at a time.  A finger put down that is not the one held is
// a tap (resume a paused game, play again after a game over: the intents
// input_take_taps gives) and is held from then on, in place of one whose
// lift went unreported; a lift or a move of a finger not held changes
// nothing.  Nothing reports one on the desktop: none is ever held there.
void input_report_touch(const input_touch_t *touch);
// The finger held (not down when none is), for input_read_walk.
const input_touch_t *input_finger(void);
// Release every finger held, as if each had lifted (the page lost sight of
// them: a system gesture, a call, a rotation, a hidden page).
void input_touch_cancel(void);
// The intents of the taps since the last call (0 when none), which the
// game acts on as it does on an event's.
uint32_t input_take_taps(void);

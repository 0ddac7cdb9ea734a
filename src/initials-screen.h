// initials-screen.h: the initials entry on screen at a game over whose score
// enters the table: under the score, a title, the three characters (the one
// being entered in yellow, a caret under it), an instruction line for the
// device in use, and an OK button a finger can tap.  The steps are
// initials.h's; this file reads them from the keys, the first controller
// and fingers, and draws them.
//
//   keys        a letter or digit types it, Up and Down cycle, Left and
//               Right move, Backspace goes back, Enter or Space confirms
//   controller  the D-pad or left stick cycles (up, down) and moves (left,
//               right), A confirms, B goes back
//   touch       a swipe up or down on a character cycles it, a tap selects
//               it, a tap on OK confirms
// Nothing here opens the phone's keyboard: only key presses are read, never
// text input.
#pragma once

#include <cstdint>

#include <SDL.h>

#include "initials.h"
#include "text-node.h"

struct game_t;
struct play_t;

// The device the instruction line speaks of: the last one used.
enum initials_device_t : uint8_t {
    INITIALS_KEYS = 0,
    INITIALS_CONTROLLER = 1,
    INITIALS_TOUCH = 2,
};

// The instruction lines, one a device, as they show.
constexpr const char *INITIALS_HELP[3] = {
    "TYPE, OR ARROWS TO CHANGE. ENTER: OK",
    "D-PAD OR STICK TO CHANGE. A: OK  B: BACK",
    "SWIPE A LETTER UP OR DOWN, TAP OK",
};
constexpr char INITIALS_TITLE[] = "A TOP TEN SCORE! YOUR INITIALS:";
constexpr char INITIALS_BUTTON[] = " OK ";

// Where the characters and the button are (the window's coordinates):
// what a finger is matched against.
constexpr float INITIALS_CHARS_Y = -0.5f;
constexpr float INITIALS_CHARS_HEIGHT = 0.16f;
constexpr float INITIALS_BUTTON_Y = -0.88f;
constexpr float INITIALS_BUTTON_HEIGHT = 0.09f;

struct initials_screen_t {
    initials_t in;                     // the steps
    uint8_t device;                    // initials_device_t, the last used
    int8_t stick_x, stick_y;           // where the stick points now (-1, 0, 1): a held stick acts once
    uint8_t finger_down;               // a finger is on the screen
    SDL_FingerID finger;               // which
    float finger_x, finger_y;          // where it landed, in the window's coordinates
    text_line_t title, chars, caret, help, button;
};

// The device an event comes from, or -1 when it is none of them.
int initials_device_of(const SDL_Event *event);
// Ask for initials, offering the table's last ones, from `now_ms`.
void initials_screen_begin(game_t *game, uint32_t now_ms);
// One event while asking; true when it confirmed the entry.
bool initials_screen_event(game_t *game, const SDL_Event *event, uint32_t now_ms);
// Once a frame while asking: true when the idle time confirmed the entry.
bool initials_screen_idle(game_t *game, uint32_t now_ms);
// Take the lines off the screen.
void initials_screen_hide(game_t *game);
// The idle time: INITIALS_IDLE_MS, or for tests only the milliseconds in
// the environment variable VELK_TEST_IDLE_MS, read once (the idle cycle's
// waits take it too).
uint32_t initials_idle_ms(void);

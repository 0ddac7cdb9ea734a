// initials.h: entering the three initials of a new entry in the table
// (table.h), as a plain record and its steps, with no window and no clock of
// its own: every step is given the time it happens at, in milliseconds.
//
// Three characters of TABLE_CHARSET and the one being entered.  The player
// types a character (it takes the current place and moves on), cycles the
// current one up or down through TABLE_CHARSET (wrapping), moves left or
// right, goes back, picks a place, or confirms; left alone for the idle time
// the entry confirms itself with what it shows.  Once confirmed nothing
// changes it.
#pragma once

#include <cstdint>

#include "table.h"

// How long an entry left alone takes to confirm itself.
constexpr uint32_t INITIALS_IDLE_MS = 20000;

enum initials_action_t : uint8_t {
    INITIALS_TYPE,     // the character given takes the current place; the next place is current
    INITIALS_UP,       // the current character becomes the next of TABLE_CHARSET (after ' ', 'A')
    INITIALS_DOWN,     // ... the one before it (before 'A', ' ')
    INITIALS_LEFT,     // the place before becomes current (none before the first)
    INITIALS_RIGHT,    // the place after becomes current (none after the last)
    INITIALS_BACK,     // as LEFT: Backspace and the controller's B
    INITIALS_SELECT,   // the place given (0 to 2) becomes current: a tap on it
    INITIALS_CONFIRM,  // the initials are final
};

struct initials_t {
    char chars[TABLE_INITIALS + 1];  // three of TABLE_CHARSET, then a zero
    int current;                     // the place being entered, 0 to TABLE_INITIALS - 1
    uint32_t last_ms;                // when the entry began or was last acted on
    unsigned confirmed : 1;
};

// Begin with `offered` (the initials used last; TABLE_INITIALS_FIRST when
// they are not valid initials), the first place current, at `now_ms`.
void initials_begin(initials_t *in, const char *offered, uint32_t now_ms);
// One action at `now_ms`: `arg` is the character of INITIALS_TYPE (lower case
// letters count as capitals) or the place of INITIALS_SELECT.  False, with
// nothing changed (not even the idle time), for a character not in
// TABLE_CHARSET, a place out of range, or an entry already confirmed.
bool initials_act(initials_t *in, initials_action_t action, int arg, uint32_t now_ms);
// Confirm the entry once it has been left alone `idle_ms` by `now_ms`;
// true when it is confirmed (now or before).
bool initials_idle(initials_t *in, uint32_t now_ms, uint32_t idle_ms);

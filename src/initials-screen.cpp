// The initials entry's screen and the input it reads.
#include "initials-screen.h"

#include <cstdio>
#include <cstdlib>

#include "game-internal.h"

namespace {

// Turns SDL events into the steps of initials.h and redraws the lines after each step that is
// accepted. initials_screen_event first settles which device's help line shows, then hands the
// event to the key, button, axis or finger reader, and these act through _initials_act, whose true
// means the entry has just been confirmed. The entry's state is in game->entry, so
// initials_screen_begin has to run before events or idle checks are fed in.
constexpr float TITLE_Y = -0.31f, TITLE_HEIGHT = 0.07f;
constexpr float CARET_Y = -0.64f, CARET_HEIGHT = 0.07f;
constexpr float HELP_Y = -0.75f, HELP_HEIGHT = 0.06f;
// A finger's slide, up or down, past this (the window's coordinates, about
// a character's third) is a swipe; less is a tap.
constexpr float SWIPE = 0.06f;
// The stick counts past half its reach and rests again under a quarter, so
// one push acts once however it wobbles.
constexpr int16_t STICK_ON = 32767 / 2, STICK_OFF = 32767 / 4;

// The characters are shown before the caret because the caret's x is asked of their line. The mask
// has one bit a character: with place 2 current it is 1 << 2 = 4, which marks the third alone.
void _initials_draw(game_t *game)
{
    initials_screen_t *s = &game->entry;
    text_show(&s->chars, game->arcade_stage, 0, "initials", s->in.chars, 0.0f, INITIALS_CHARS_Y, INITIALS_CHARS_HEIGHT,
              1ull << s->in.current);
    text_show(&s->caret, game->arcade_stage, 0, "initials-caret", "^", text_char_x(&s->chars, s->in.current), CARET_Y,
              CARET_HEIGHT, 1);
}

void _initials_draw_help(game_t *game)
{
    initials_screen_t *s = &game->entry;
    text_show(&s->help, game->arcade_stage, 0, "initials-help", INITIALS_HELP[s->device], 0.0f, HELP_Y, HELP_HEIGHT);
}

// A refused action skips the redraw. A confirmed entry refuses everything, so true comes back
// once, from the action that confirmed it.
bool _initials_act(game_t *game, initials_action_t action, int arg, uint32_t now_ms)
{
    initials_screen_t *s = &game->entry;
    if (!initials_act(&s->in, action, arg, now_ms))
        return false;
    _initials_draw(game);
    return s->in.confirmed;
}

// A finger in the window's coordinates (SDL gives 0 to 1, y downwards).
void _initials_finger_at(const SDL_TouchFingerEvent *f, float *x, float *y)
{
    *x = f->x * 2.0f - 1.0f;
    *y = 1.0f - f->y * 2.0f;
}

// The character under (x, y), or -1.
int _initials_char_at(const initials_screen_t *s, float x, float y)
{
    // 0.16 * 0.75 = 0.12 either side of -0.5: a finger counts from y = -0.62 to -0.38, which stays
    // clear of the button's band.
    float hh = INITIALS_CHARS_HEIGHT * 0.75f;  // a little more than the glyph: fingers are wide
    if (y < INITIALS_CHARS_Y - hh || y > INITIALS_CHARS_Y + hh)
        return -1;
    float hw = text_char_width(INITIALS_CHARS_HEIGHT) * 0.5f;
    for (int i = 0; i < (int)TABLE_INITIALS; i++) {
        float cx = text_char_x(&s->chars, i);
        if (x >= cx - hw && x <= cx + hw)
            return i;
    }
    return -1;
}

bool _initials_on_button(const initials_screen_t *s, float x, float y)
{
    float hh = INITIALS_BUTTON_HEIGHT;  // twice the glyph's half: a generous target
    // The box is symmetric about x = 0, where initials_screen_begin shows the button, with 0.05 to
    // spare at each end.
    float hw = text_char_width(INITIALS_BUTTON_HEIGHT) * (float)s->button.n * 0.5f + 0.05f;
    return y >= INITIALS_BUTTON_Y - hh && y <= INITIALS_BUTTON_Y + hh && x >= -hw && x <= hw;
}

bool _initials_key(game_t *game, const SDL_KeyboardEvent *key, uint32_t now_ms)
{
    // A held key's repeats do nothing: an arrow still held from the game
    // must not spin the first character.
    if (key->repeat || (key->keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)))
        return false;
    // Shift is not among the modifiers refused above, so a shifted letter still types. SDL's codes
    // for letters and digits are their ASCII characters, lower case for letters; initials_act
    // makes them capitals.
    SDL_Keycode sym = key->keysym.sym;
    if ((sym >= SDLK_a && sym <= SDLK_z) || (sym >= SDLK_0 && sym <= SDLK_9))
        return _initials_act(game, INITIALS_TYPE, (int)sym, now_ms);
    // SDL numbers the keypad's digits 1 to 9 and then 0, so 0 needs its own case below. Keypad 5
    // is four past SDLK_KP_1 and gives '1' + 4 = '5'.
    if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9)
        return _initials_act(game, INITIALS_TYPE, '1' + (int)(sym - SDLK_KP_1), now_ms);
    switch (sym) {
    case SDLK_KP_0:
        return _initials_act(game, INITIALS_TYPE, '0', now_ms);
    case SDLK_UP:
        return _initials_act(game, INITIALS_UP, 0, now_ms);
    case SDLK_DOWN:
        return _initials_act(game, INITIALS_DOWN, 0, now_ms);
    case SDLK_LEFT:
        return _initials_act(game, INITIALS_LEFT, 0, now_ms);
    case SDLK_RIGHT:
        return _initials_act(game, INITIALS_RIGHT, 0, now_ms);
    case SDLK_BACKSPACE:
        return _initials_act(game, INITIALS_BACK, 0, now_ms);
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    // Space confirms although ' ' is in TABLE_CHARSET: a blank is entered by cycling, for example
    // down from 'A'.
    case SDLK_SPACE:
        return _initials_act(game, INITIALS_CONFIRM, 0, now_ms);
    default:
        return false;
    }
}

bool _initials_button(game_t *game, uint8_t button, uint32_t now_ms)
{
    switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
        return _initials_act(game, INITIALS_UP, 0, now_ms);
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        return _initials_act(game, INITIALS_DOWN, 0, now_ms);
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
        return _initials_act(game, INITIALS_LEFT, 0, now_ms);
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        return _initials_act(game, INITIALS_RIGHT, 0, now_ms);
    case SDL_CONTROLLER_BUTTON_A:
        return _initials_act(game, INITIALS_CONFIRM, 0, now_ms);
    case SDL_CONTROLLER_BUTTON_B:
        return _initials_act(game, INITIALS_BACK, 0, now_ms);
    default:
        return false;
    }
}

// Each axis keeps its own position in stick_x or stick_y, and only a change to a pushed position
// acts.
bool _initials_axis(game_t *game, const SDL_ControllerAxisEvent *axis, uint32_t now_ms)
{
    initials_screen_t *s = &game->entry;
    int8_t *at;
    if (axis->axis == SDL_CONTROLLER_AXIS_LEFTX)
        at = &s->stick_x;
    else if (axis->axis == SDL_CONTROLLER_AXIS_LEFTY)
        at = &s->stick_y;
    else
        return false;
    int v = axis->value;
    // Between the two thresholds (8191 and 16383) the old position stands. Readings of 20000,
    // 10000, 20000 act once; the stick has to come under 8191 before the same push acts again,
    // while a throw straight to the other side acts at once.
    int8_t to = v > STICK_ON ? 1 : v < -STICK_ON ? -1 : (v > -STICK_OFF && v < STICK_OFF) ? 0 : *at;
    if (to == *at)
        return false;
    *at = to;
    if (!to)
        return false;
    // The stick's y grows downwards: pushed up it cycles up.
    if (at == &s->stick_y)
        return _initials_act(game, to < 0 ? INITIALS_UP : INITIALS_DOWN, 0, now_ms);
    return _initials_act(game, to < 0 ? INITIALS_LEFT : INITIALS_RIGHT, 0, now_ms);
}

// Landing only records the finger; the action waits for its lift, when a tap and a swipe can be
// told apart. A second finger landing replaces the first, whose lift is then ignored.
bool _initials_finger(game_t *game, const SDL_Event *event, uint32_t now_ms)
{
    initials_screen_t *s = &game->entry;
    float x, y;
    _initials_finger_at(&event->tfinger, &x, &y);
    if (event->type == SDL_FINGERDOWN) {
        s->finger_down = 1;
        s->finger = event->tfinger.fingerId;
        s->finger_x = x;
        s->finger_y = y;
        return false;
    }
    if (event->type != SDL_FINGERUP || !s->finger_down || event->tfinger.fingerId != s->finger)
        return false;
    s->finger_down = 0;
    // The landing point picks the character, since a swipe may well end outside its box.
    int at = _initials_char_at(s, s->finger_x, s->finger_y);
    float dy = y - s->finger_y;
    if (at >= 0 && (dy > SWIPE || dy < -SWIPE)) {
        // Selecting first makes the cycling apply to the character touched. The result can be
        // dropped because a selection never confirms. A slide from y = -0.5 to -0.4 gives dy =
        // 0.1, past SWIPE, and cycles up.
        _initials_act(game, INITIALS_SELECT, at, now_ms);
        return _initials_act(game, dy > 0 ? INITIALS_UP : INITIALS_DOWN, 0, now_ms);
    }
    if (at >= 0)
        return _initials_act(game, INITIALS_SELECT, at, now_ms);
    // Both ends must be on the button, so sliding off it before lifting cancels the tap.
    if (_initials_on_button(s, s->finger_x, s->finger_y) && _initials_on_button(s, x, y))
        return _initials_act(game, INITIALS_CONFIRM, 0, now_ms);
    return false;
}

}  // namespace

int initials_device_of(const SDL_Event *event)
{
    switch (event->type) {
    case SDL_KEYDOWN:
        return INITIALS_KEYS;
    case SDL_CONTROLLERBUTTONDOWN:
        return INITIALS_CONTROLLER;
    case SDL_CONTROLLERAXISMOTION:
        // A stick's small movements near rest must not take the help line away from the device
        // really in use.
        return event->caxis.value > STICK_ON || event->caxis.value < -STICK_ON ? INITIALS_CONTROLLER : -1;
    case SDL_FINGERDOWN:
        return INITIALS_TOUCH;
    default:
        return -1;
    }
}

uint32_t initials_idle_ms(void)
{
    // Zero stands for "not read yet", which works because the value stored is never zero: text
    // that is no number, or a number outside 1 to 599999, falls back to INITIALS_IDLE_MS.
    static uint32_t idle_ms;
    if (!idle_ms) {
        // A test hook: the end-to-end tests wait a second, not twenty.
        const char *test = getenv("VELK_TEST_IDLE_MS");
        long v = test ? strtol(test, nullptr, 10) : 0;
        idle_ms = v > 0 && v < 600000 ? (uint32_t)v : INITIALS_IDLE_MS;
    }
    return idle_ms;
}

void initials_screen_begin(game_t *game, uint32_t now_ms)
{
    initials_screen_t *s = &game->entry;
    initials_begin(&s->in, table_keep_table(game->table)->last, now_ms);
    s->stick_x = s->stick_y = 0;
    // Forgetting the finger means that one which landed before the entry began does nothing when
    // it lifts. The device is left as it was, so the help line starts with the last one used.
    s->finger_down = 0;
    text_show(&s->title, game->arcade_stage, 0, "initials-title", INITIALS_TITLE, 0.0f, TITLE_Y, TITLE_HEIGHT);
    text_show(&s->button, game->arcade_stage, 0, "initials-ok", INITIALS_BUTTON, 0.0f, INITIALS_BUTTON_Y,
              INITIALS_BUTTON_HEIGHT, ~0ull);
    _initials_draw(game);
    _initials_draw_help(game);
}

bool initials_screen_event(game_t *game, const SDL_Event *event, uint32_t now_ms)
{
    initials_screen_t *s = &game->entry;
    int device = initials_device_of(event);
    // The help line follows the device even when the event itself does nothing, such as an unused
    // key.
    if (device >= 0 && device != s->device) {
        s->device = (uint8_t)device;
        _initials_draw_help(game);
    }
    switch (event->type) {
    case SDL_KEYDOWN:
        return _initials_key(game, &event->key, now_ms);
    case SDL_CONTROLLERBUTTONDOWN:
        return _initials_button(game, event->cbutton.button, now_ms);
    case SDL_CONTROLLERAXISMOTION:
        return _initials_axis(game, &event->caxis, now_ms);
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
        return _initials_finger(game, event, now_ms);
    default:
        return false;
    }
}

// Stays true on later calls once the entry is confirmed, by whichever way, unlike
// initials_screen_event.
bool initials_screen_idle(game_t *game, uint32_t now_ms)
{
    return initials_idle(&game->entry.in, now_ms, initials_idle_ms());
}

// Only the lines go: the initials in game->entry.in are not touched here.
void initials_screen_hide(game_t *game)
{
    initials_screen_t *s = &game->entry;
    text_hide(&s->title);
    text_hide(&s->chars);
    text_hide(&s->caret);
    text_hide(&s->help);
    text_hide(&s->button);
}

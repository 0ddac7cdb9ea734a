// Input: events and device state to intents.  The answer depends on the
// event or the state handed in, and on nothing before it; the finger a page
// reports is the one state kept, read as SDL's keyboard state is, with the
// taps it made.
#include "input.h"

namespace {

// The finger held, as the page last reported it; up until one lands.
input_touch_t _input_finger;
// The intents of the taps not yet taken.
uint32_t _input_taps;

// Where a stick at (x, y) (y positive up) walks, beyond `dead` from its
// centre: straight along an axis within 22.5 degrees of it, else diagonally.
input_walk_t _input_sector(float fx, float fy, float dead)
{
    // tan(22.5 degrees): an axis's component more than this many times the
    // other's puts the stick outside that other axis's sector.
    constexpr float TAN_22_5 = 0.41421356f;
    input_walk_t walk = {0, 0, 0};
    if (fx * fx + fy * fy <= dead * dead)
        return walk;
    float ax = fx < 0 ? -fx : fx;
    float ay = fy < 0 ? -fy : fy;
    if (ay > ax * TAN_22_5)
        walk.y = fy > 0 ? 1 : -1;
    if (ax > ay * TAN_22_5)
        walk.x = fx > 0 ? 1 : -1;
    walk.asked = 1;
    return walk;
}

// F11, or Enter with Alt held; a held key's repeats do not switch again.
bool _input_is_fullscreen_key(const SDL_KeyboardEvent *key)
{
    if (key->repeat)
        return false;
    SDL_Keycode sym = key->keysym.sym;
    return sym == SDLK_F11 || ((sym == SDLK_RETURN || sym == SDLK_KP_ENTER) && (key->keysym.mod & KMOD_ALT));
}

// A modifier pressed on its own (the Alt of Alt+Tab or Alt+Enter) means
// nothing by itself.
bool _input_is_modifier(SDL_Keycode sym)
{
    switch (sym) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_MODE:
        return true;
    default:
        return false;
    }
}

uint32_t _input_from_key(const SDL_KeyboardEvent *key)
{
    SDL_Keycode sym = key->keysym.sym;
    if (sym == SDLK_ESCAPE)
        return INPUT_QUIT;
    if (_input_is_fullscreen_key(key))
        return INPUT_FULLSCREEN;
    if (sym == SDLK_p)
        return key->repeat ? 0 : INPUT_PAUSE;  // a held P must not flicker
    if (sym == SDLK_r)
        return key->repeat ? 0 : INPUT_WATCH;
    uint32_t intents = sym == SDLK_SPACE ? INPUT_RESUME : 0;
    // Only a new press of a key of its own means "play again": not an arrow
    // key still held from the game just lost, nor a lone modifier.
    if (!key->repeat && !_input_is_modifier(sym))
        intents |= INPUT_NEW_GAME;
    return intents;
}

uint32_t _input_from_button(uint8_t button)
{
    switch (button) {
    case SDL_CONTROLLER_BUTTON_BACK:
        return INPUT_QUIT;
    case SDL_CONTROLLER_BUTTON_START:
        return INPUT_PAUSE | INPUT_NEW_GAME;
    case SDL_CONTROLLER_BUTTON_A:
        return INPUT_NEW_GAME;
    case SDL_CONTROLLER_BUTTON_Y:
        return INPUT_WATCH;
    default:
        return 0;
    }
}

}  // namespace

uint32_t input_from_event(const SDL_Event *event)
{
    switch (event->type) {
    case SDL_KEYDOWN:
        return _input_from_key(&event->key);
    case SDL_CONTROLLERBUTTONDOWN:
        return _input_from_button(event->cbutton.button);
    case INPUT_EVENT_PAGE:
        return (uint32_t)event->user.code & INPUT_ALL;
    case SDL_WINDOWEVENT:
        switch (event->window.event) {
        case SDL_WINDOWEVENT_FOCUS_LOST:
            return INPUT_FOCUS_LOST;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            return INPUT_FOCUS_BACK;
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
            return INPUT_HIDDEN;
        default:
            return 0;
        }
    default:
        return 0;
    }
}

bool input_read_controller(input_controller_t *controller)
{
    // Looking the first controller up each step keeps nothing that a
    // hot-plug could leave stale.
    for (int i = 0, n = SDL_NumJoysticks(); i < n; i++) {
        SDL_GameController *c = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
        if (!c)
            continue;
        controller->up = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP);
        controller->down = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        controller->left = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
        controller->right = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
        controller->stick_x = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
        controller->stick_y = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
        return true;
    }
    *controller = {};
    return false;
}

input_walk_t input_read_stick(int16_t x, int16_t y)
{
    // The stick's y grows downwards.
    return _input_sector((float)x, -(float)y, (float)INPUT_STICK_DEAD_ZONE);
}

input_walk_t input_read_walk(const uint8_t *keys, const input_controller_t *controller, const input_touch_t *touch)
{
    int left = keys[SDL_SCANCODE_LEFT] || keys[SDL_SCANCODE_A];
    int right = keys[SDL_SCANCODE_RIGHT] || keys[SDL_SCANCODE_D];
    int up = keys[SDL_SCANCODE_UP] || keys[SDL_SCANCODE_W];
    int down = keys[SDL_SCANCODE_DOWN] || keys[SDL_SCANCODE_S];
    if (controller) {
        input_walk_t stick = input_read_stick(controller->stick_x, controller->stick_y);
        left = left || controller->left || stick.x < 0;
        right = right || controller->right || stick.x > 0;
        up = up || controller->up || stick.y > 0;
        down = down || controller->down || stick.y < 0;
    }
    if (touch) {
        input_walk_t finger = input_read_touch(touch);
        left = left || finger.x < 0;
        right = right || finger.x > 0;
        up = up || finger.y > 0;
        down = down || finger.y < 0;
    }
    input_walk_t walk = {0, 0, 0};
    walk.x = right - left;
    walk.y = up - down;
    walk.asked = left || right || up || down;
    return walk;
}

input_walk_t input_read_touch(const input_touch_t *touch)
{
    if (!touch->down) {
        input_walk_t none = {0, 0, 0};
        return none;
    }
    // The page's y grows downwards too.
    return _input_sector(touch->dx, -touch->dy, INPUT_TOUCH_DEAD_ZONE);
}

void input_report_touch(const input_touch_t *touch)
{
    if (touch->down) {
        // A finger put down (the page saw it land, or, when another is
        // held, missed that one's lift): a tap, and the finger held.
        if (!_input_finger.down || touch->finger != _input_finger.finger)
            _input_taps |= INPUT_RESUME | INPUT_NEW_GAME;
        _input_finger = *touch;
    } else if (_input_finger.down && touch->finger == _input_finger.finger) {
        _input_finger = {};
    }
}

const input_touch_t *input_finger(void)
{
    return &_input_finger;
}

void input_touch_cancel(void)
{
    _input_finger = {};
}

uint32_t input_take_taps(void)
{
    uint32_t taps = _input_taps;
    _input_taps = 0;
    return taps;
}

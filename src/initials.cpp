// The initials entry's steps.
#include "initials.h"

#include <cstring>

#include "check.h"

namespace {

// Changes an initials_t one step at a time: initials_begin fills it with valid characters, which
// initials_act relies on to find the current one in TABLE_CHARSET, and either initials_act or
// initials_idle confirms it. The count leaves out the string's closing zero.
constexpr int CHARSET_N = (int)sizeof(TABLE_CHARSET) - 1;
static_assert(CHARSET_N == 37);

// Zero is turned away first because strchr would find the string's terminator and give 37, one
// past the last index.
int _initials_index(char c)
{
    const char *at = c ? strchr(TABLE_CHARSET, c) : nullptr;
    return at ? (int)(at - TABLE_CHARSET) : -1;
}

}  // namespace

void initials_begin(initials_t *in, const char *offered, uint32_t now_ms)
{
    const char *from = offered && table_initials_valid(offered) ? offered : TABLE_INITIALS_FIRST;
    memcpy(in->chars, from, TABLE_INITIALS);
    in->chars[TABLE_INITIALS] = 0;
    in->current = 0;
    in->last_ms = now_ms;
    in->confirmed = 0;
}

bool initials_act(initials_t *in, initials_action_t action, int arg, uint32_t now_ms)
{
    if (in->confirmed)
        return false;
    const int last = (int)TABLE_INITIALS - 1;
    int at = _initials_index(in->chars[in->current]);
    ASSERT(at >= 0);
    switch (action) {
    case INITIALS_TYPE: {
        char c = (char)arg;
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
        if (_initials_index(c) < 0)
            return false;
        in->chars[in->current] = c;
        // Typing in the last place stays there, so another character replaces it.
        if (in->current < last)
            in->current++;
        break;
    }
    case INITIALS_UP:
        in->chars[in->current] = TABLE_CHARSET[(at + 1) % CHARSET_N];
        break;
    case INITIALS_DOWN:
        // Adding CHARSET_N keeps the sum from going negative: from index 0, (0 + 37 - 1) % 37 =
        // 36.
        in->chars[in->current] = TABLE_CHARSET[(at + CHARSET_N - 1) % CHARSET_N];
        break;
    case INITIALS_LEFT:
    case INITIALS_BACK:
        if (in->current > 0)
            in->current--;
        break;
    case INITIALS_RIGHT:
        if (in->current < last)
            in->current++;
        break;
    case INITIALS_SELECT:
        if (arg < 0 || arg > last)
            return false;
        in->current = arg;
        break;
    case INITIALS_CONFIRM:
        in->confirmed = 1;
        break;
    default:
        ASSERT(0);
    }
    // A move stopped at either end still restarts the idle time.
    in->last_ms = now_ms;
    return true;
}

bool initials_idle(initials_t *in, uint32_t now_ms, uint32_t idle_ms)
{
    // Unsigned subtraction survives the clock's wrap: from 4294967290 to 10 is 16 ms.
    if (!in->confirmed && now_ms - in->last_ms >= idle_ms)
        in->confirmed = 1;
    return in->confirmed;
}

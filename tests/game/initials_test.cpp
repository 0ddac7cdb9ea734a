// The initials entry's steps, without a window: sequences of actions and the
// initials they leave, and the idle confirm from the times given.
#include <gtest/gtest.h>

#include <string>

#include "initials.h"

namespace {

// A sequence, one character an action: ^ up, v down, < left, > right,
// ~ back, = confirm, @N select place N; anything else is typed.
void play(initials_t *in, const char *seq, uint32_t *now)
{
    // The clock moves on 100 ms before an action is sent, and through the caller's variable, so
    // the first action of a test that begins at 1000 comes at 1100 and the time is never that of
    // initials_begin.
    for (const char *s = seq; *s; s++) {
        *now += 100;
        switch (*s) {
        case '^': initials_act(in, INITIALS_UP, 0, *now); break;
        case 'v': initials_act(in, INITIALS_DOWN, 0, *now); break;
        case '<': initials_act(in, INITIALS_LEFT, 0, *now); break;
        case '>': initials_act(in, INITIALS_RIGHT, 0, *now); break;
        case '~': initials_act(in, INITIALS_BACK, 0, *now); break;
        case '=': initials_act(in, INITIALS_CONFIRM, 0, *now); break;
        // Takes two characters of the sequence: the digit is stepped over here so that it is not
        // typed as well. A digit must follow the @, or the loop would step past the end of the
        // string.
        case '@': s++; initials_act(in, INITIALS_SELECT, *s - '0', *now); break;
        // Passed on as written, so capitalising and refusing are left to initials_act: "bob" must
        // come out as BOB, and ? must change nothing.
        default: initials_act(in, INITIALS_TYPE, *s, *now); break;
        }
    }
}

// The expected current place counts from 0, so 2 is the last of the three.
struct sequence_case_t {
    const char *name;
    const char *offered;
    const char *seq;
    const char *initials;
    int current;
    bool confirmed;
};

TEST(Initials, SequencesOfActionsGiveTheirInitials)
{
    // Up and down go round 37 characters: A to Z, 0 to 9, then space. Down twice from A is
    // therefore space, then 9. Typing moves on a place except at the last, so BOBX overwrites its
    // second B and leaves BOX. In XY~Z the back returns to the Y, which Z replaces: XZA.
    const sequence_case_t cases[] = {
        {"the offer kept by one confirm", "KJB", "=", "KJB", 0, true},
        {"none offered: the first initials", "", "=", "AAA", 0, true},
        {"an offer that is not initials", "K?B", "", "AAA", 0, false},
        {"three letters typed", "AAA", "BOB=", "BOB", 2, true},
        {"lower case types capitals", "AAA", "bob", "BOB", 2, false},
        {"digits and a space type", "AAA", "7 9", "7 9", 2, false},
        {"the last place stays current", "AAA", "BOBX", "BOX", 2, false},
        {"a character not in the set is refused", "AAA", "B?O", "BOA", 2, false},
        {"up cycles forward", "AAA", "^^", "CAA", 0, false},
        {"down cycles back", "CAA", "v", "BAA", 0, false},
        {"down wraps from A to space", "AAA", "v", " AA", 0, false},
        {"down wraps twice to 9", "AAA", "vv", "9AA", 0, false},
        {"up wraps from space to A", " AA", "^", "AAA", 0, false},
        {"up from Z is 0", "ZAA", "^", "0AA", 0, false},
        {"37 ups come round", "KAA", "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^", "KAA", 0, false},
        {"right then up", "AAA", ">^>vv", "AB9", 2, false},
        {"right stops at the last", "AAA", ">>>>^", "AAB", 2, false},
        {"left stops at the first", "AAA", "<<^", "BAA", 0, false},
        {"back goes back one", "AAA", "XY~Z", "XZA", 2, false},
        {"back at the first stays", "AAA", "~~^", "BAA", 0, false},
        {"a tap selects a place", "AAA", "@2^@0v", " AB", 0, false},
        {"a place out of range is refused", "AAA", "@3^", "BAA", 0, false},
        {"nothing changes after confirming", "AAA", "KJ=B^>", "KJA", 2, true},
    };
    for (const sequence_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        initials_t in;
        uint32_t now = 1000;
        // Sets up an entry that was left uninitialised, so no case inherits anything from the one
        // before.
        initials_begin(&in, c.offered, now);
        play(&in, c.seq, &now);
        EXPECT_EQ(std::string(in.chars), c.initials);
        EXPECT_EQ(in.current, c.current);
        EXPECT_EQ((bool)in.confirmed, c.confirmed);
    }
}

// Left alone for the idle time the entry confirms what it shows; every
// action counts as input and starts the idle time again, a refused one not.
TEST(Initials, IdleTimeConfirmsWhatShows)
{
    struct idle_case_t {
        const char *name;
        uint32_t act_at;   // 0: no action
        char typed;
        uint32_t check_at;
        bool confirmed;
    };
    // The rows that type at 15000 and check at 1000 + INITIALS_IDLE_MS need an idle time above
    // 14000, or the check would come before the action.
    const idle_case_t cases[] = {
        {"just before the idle time", 0, 0, 1000 + INITIALS_IDLE_MS - 1, false},
        {"at the idle time", 0, 0, 1000 + INITIALS_IDLE_MS, true},
        {"an action starts it again", 15000, 'X', 1000 + INITIALS_IDLE_MS, false},
        {"and it runs from the action", 15000, 'X', 15000 + INITIALS_IDLE_MS, true},
        {"a refused action does not", 15000, '?', 1000 + INITIALS_IDLE_MS, true},
        {"over the clock's wrap", 0, 0, 1000 + INITIALS_IDLE_MS + 0xFFFFFFFFu, false},
    };
    for (const idle_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        initials_t in;
        initials_begin(&in, "KJB", 1000);
        if (c.act_at)
            initials_act(&in, INITIALS_TYPE, c.typed, c.act_at);
        EXPECT_EQ(initials_idle(&in, c.check_at, INITIALS_IDLE_MS), c.confirmed);
        // Confirming must leave the letters alone: only the accepted X replaces the K, and the
        // refused ? leaves KJB.
        EXPECT_EQ(std::string(in.chars), c.typed == 'X' ? "XJB" : "KJB");
    }
}

}  // namespace

// The fixed-rate stepper on chosen frame times: no display, no clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stepper.h"

namespace {

TEST(GameSteps, ThirtyASecondWhateverTheFrameTimes)
{
    struct Case {
        const char *what;
        std::vector<double> frame_ms;  // repeated until ten seconds have passed
    } cases[] = {
        {"60 Hz", {16.7}},
        {"75 Hz", {13.3}},
        {"120 Hz", {8.3}},
        {"144 Hz", {6.9}},
        {"unpaced", {1.1}},
        {"uneven", {16.7, 3.0, 40.0, 8.3, 25.1, 1.0, 33.4, 12.2, 60.0, 0.4}},
    };
    // Time adds up in a double and is cut to whole milliseconds only when passed on, so 16.7 ms
    // frames arrive at 16, 33 and 50 without the lost fractions piling up.
    for (const Case &c : cases) {
        // The last start lies 4096 ms before the 32-bit wrap, so those runs cross it about four
        // seconds in.
        for (uint32_t start : {0u, 123456u, 0xFFFFF000u}) {  // also across the clock's wrap
            stepper_t stepper = {};
            stepper_start(&stepper, start);
            double now = 0.0;
            long steps = 0;
            for (size_t i = 0; now < 10000.0; i++) {
                now += c.frame_ms[i % c.frame_ms.size()];
                int due = stepper_advance(&stepper, start + (uint32_t)now);
                ASSERT_GE(due, 0);
                ASSERT_LE(due, GAME_STEPS_MAX);
                steps += due;
            }
            // Taken from the time really reached, as the last frame overshoots ten seconds: 599
            // frames of 16.7 ms end at 10003.3, expecting 300.1 steps, so 300 or 301 pass.
            double expected = now * 30.0 / 1000.0;
            EXPECT_NEAR((double)steps, expected, 1.0) << c.what << " from " << start;
        }
    }
}

TEST(GameSteps, SixtyHertzStepsEverySecondFrameAsBefore)
{
    stepper_t stepper = {};
    stepper_start(&stepper, 0);
    std::string pattern;
    for (int frame = 1; frame <= 12; frame++)
        pattern += (char)('0' + stepper_advance(&stepper, (uint32_t)(frame * 50 / 3)));
    // Whole division puts the frames at 16, 33, 50, 66, 83 and 100 ms, so a step must already be
    // due at 33, just short of a thirtieth of a second.
    EXPECT_EQ(pattern, "010101010101");
}

TEST(GameSteps, AStallRunsAtMostFourAndKeepsNoDebt)
{
    // 100 ms is exactly three steps and 134 just over four; longer stalls hit the cap. The last
    // one wraps the clock to 999, one below the start, and still counts as a huge stall.
    struct Case {
        uint32_t stall_ms;
        int due;
    } cases[] = {{100, 3}, {134, 4}, {500, 4}, {10000, 4}, {0xFFFFFFFFu, 4}};
    for (const Case &c : cases) {
        stepper_t stepper = {};
        stepper_start(&stepper, 1000);
        EXPECT_EQ(stepper_advance(&stepper, 1000 + c.stall_ms), c.due) << c.stall_ms;
        // The next 60 Hz frame is a normal one: nothing owed from the stall.
        EXPECT_LE(stepper_advance(&stepper, 1000 + c.stall_ms + 17), 1) << c.stall_ms;
    }
}

}  // namespace

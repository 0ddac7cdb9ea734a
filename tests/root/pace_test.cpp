// Tests of the frame pacer on a fake clock: a display of a stated refresh
// rate whose refreshes fall at exact times, a swap that either waits for the
// next refresh or comes back at once, and frames that take a stated time to
// draw.  No real time passes, so every check is exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pace.h"

namespace {

constexpr uint64_t second = 1000000000;

// The fake clock and display.  The sleep advances the clock by exactly what
// was asked; the display refreshes at ceil(k * 1e9 / hz) ns for k = 0, 1, ...
struct display_t {
    uint64_t now = 5 * second;  // not 0: a real clock is never at its epoch
    uint64_t hz = 60;
    uint64_t copy = 300000;     // how long a swap that does not wait takes
    uint64_t slept = 0;         // total sleep asked for
    int sleeps = 0;             // calls of the sleep function

    // The first refresh strictly after `t`: a buffer handed over at the
    // instant of a refresh misses it, as on real hardware.
    uint64_t next_refresh(uint64_t t) const
    {
        uint64_t k = t * hz / second + 1;
        return (k * second + hz - 1) / hz;
    }
};

uint64_t fake_now(void *udata)
{
    return static_cast<display_t *>(udata)->now;
}

void fake_sleep(void *udata, uint64_t nanos)
{
    display_t *d = static_cast<display_t *>(udata);
    d->now += nanos;
    d->slept += nanos;
    d->sleeps++;
}

enum class swap_kind { waits, returns_at_once };

// A swap that does not wait still copies the picture out: it shows the frame
// at once and comes back `display_t::copy` later, by default this much.
constexpr uint64_t copy_time = 300000;

// How long frame `i` takes to draw, in nanoseconds, for a refresh `period`.
using work_fn = uint64_t (*)(int i, uint64_t period);

uint64_t work_light(int, uint64_t)
{
    return 500000;  // half a millisecond
}

uint64_t work_heavy(int, uint64_t period)
{
    return period * 2 / 5;
}

// Uneven frames, some longer than a refresh.
uint64_t work_uneven(int i, uint64_t period)
{
    static const uint64_t tenths[] = {1, 9, 3, 15, 0, 7, 11, 2};
    return period * tenths[i % 8] / 10;
}

struct run_t {
    std::vector<uint64_t> presents;  // when each frame reached the display
    std::vector<int> sleeps_before;  // sleep calls made before each frame's swap
};

// `frames` frames as murv_render does them: draw, wait, swap, learn.
run_t run_frames(display_t &d, pace_t &pace, swap_kind kind, work_fn work, int frames)
{
    run_t run;
    const uint64_t period = second / d.hz;
    for (int i = 0; i < frames; i++) {
        d.now += work(i, period);
        int before = d.sleeps;
        pace_wait(&pace);
        run.sleeps_before.push_back(d.sleeps - before);
        if (kind == swap_kind::waits) {
            d.now = d.next_refresh(d.now);  // shown at the refresh, swap returns then
            run.presents.push_back(d.now);
        } else {
            run.presents.push_back(d.now);
            d.now += d.copy;
        }
        pace_swapped(&pace);
    }
    return run;
}

// The shortest time between two presents, checked against one refresh:
// refreshes fall on whole nanoseconds, so a gap may be 1 ns under the exact
// period at most.
void expect_no_present_too_soon(const run_t &run, uint64_t hz)
{
    for (size_t i = 1; i < run.presents.size(); i++) {
        uint64_t gap = run.presents[i] - run.presents[i - 1];
        ASSERT_GE(gap * hz + hz, second) << "presents " << i - 1 << " and " << i << " only " << gap << " ns apart";
    }
}

struct pacing_row_t {
    uint64_t hz;
    swap_kind kind;
    work_fn work;
    const char *work_name;
};

std::string row_name(const pacing_row_t &r)
{
    return std::to_string(r.hz) + " Hz, swap " + (r.kind == swap_kind::waits ? "waits" : "returns at once") +
           ", frames " + r.work_name;
}

TEST(Pace, NoTwoPresentsCloserThanOneRefresh)
{
    std::vector<pacing_row_t> rows;
    for (uint64_t hz : {60, 75, 120, 144})
        for (swap_kind kind : {swap_kind::waits, swap_kind::returns_at_once}) {
            rows.push_back({hz, kind, work_light, "light"});
            rows.push_back({hz, kind, work_heavy, "heavy"});
            rows.push_back({hz, kind, work_uneven, "uneven"});
        }
    for (const pacing_row_t &r : rows) {
        SCOPED_TRACE(row_name(r));
        display_t d;
        d.hz = r.hz;
        pace_clock_t clock = {fake_now, fake_sleep, &d};
        pace_t pace;
        pace_init(&pace, &clock, (int)r.hz, 0);
        run_t run = run_frames(d, pace, r.kind, r.work, 600);
        expect_no_present_too_soon(run, r.hz);

        if (r.kind == swap_kind::waits) {
            // The swap paces the frames: after the first few frames (which
            // find that out) the pacer never sleeps, and the swap is trusted.
            int late_sleeps = 0;
            for (size_t i = 4; i < run.sleeps_before.size(); i++)
                late_sleeps += run.sleeps_before[i];
            EXPECT_EQ(late_sleeps, 0);
            EXPECT_EQ(pace_pacing(&pace), 0);
        } else {
            EXPECT_EQ(pace_pacing(&pace), 1);
        }

        if (r.work != work_uneven) {
            // Frames that draw in less than a refresh are shown at every
            // refresh (waiting swap), or one interval plus the swap's own
            // copy apart (paced: the interval counts from the end of the
            // previous swap, so that no moment of one swap is closer than an
            // interval to any moment of the previous one).
            const uint64_t longest = r.kind == swap_kind::waits ? pace.interval : pace.interval + copy_time;
            for (size_t i = 10; i < run.presents.size(); i++) {
                uint64_t gap = run.presents[i] - run.presents[i - 1];
                ASSERT_LE(gap, longest) << "frame " << i;
            }
        }
    }
}

// Heavy frames that make a slow copy end on the rhythm, then a light one.
uint64_t work_fooling(int i, uint64_t period)
{
    return i % 4 == 3 ? 0 : period * 14 / 10;
}

// Presents less than 7/8 of the pacer's interval apart.
std::vector<size_t> presents_too_close(const run_t &run, const pace_t &pace)
{
    std::vector<size_t> close;
    for (size_t i = 1; i < run.presents.size(); i++)
        if (run.presents[i] - run.presents[i - 1] < pace.interval / 8 * 7)
            close.push_back(i);
    return close;
}

// A swap that does not wait but takes a good part of a refresh to copy (a
// software rasteriser, a large window, a fast display) is as slow as a wait,
// but it ends wherever the copy ends, not on the display's refreshes: the
// pacer never takes it for a wait, and keeps every present at least 7/8 of a
// refresh after the previous one.  A swap that really waits is still trusted
// at the same rates.
TEST(Pace, NeverTrustsASlowCopy)
{
    const struct {
        work_fn work;
        const char *name;
    } works[] = {{work_light, "light"}, {work_heavy, "heavy"}, {work_uneven, "uneven"}};
    for (uint64_t hz : {60, 120, 144})
        for (const auto &w : works) {
            const uint64_t period = second / hz;
            for (uint64_t tenths : {5, 6, 7, 8}) {
                SCOPED_TRACE(std::to_string(hz) + " Hz, frames " + w.name + ", copy " + std::to_string(tenths) +
                             " tenths of a refresh");
                display_t d;
                d.hz = hz;
                d.copy = period * tenths / 10;
                pace_clock_t clock = {fake_now, fake_sleep, &d};
                pace_t pace;
                pace_init(&pace, &clock, (int)hz, 0);
                run_t run = run_frames(d, pace, swap_kind::returns_at_once, w.work, 600);
                EXPECT_EQ(presents_too_close(run, pace), std::vector<size_t>{});
                EXPECT_EQ(pace_pacing(&pace), 1);
                // Frames that draw in less than a refresh are each paced.
                for (size_t i = 1; i < run.sleeps_before.size(); i++) {
                    if (w.work(int(i), period) < period) {
                        ASSERT_GE(run.sleeps_before[i], 1) << "frame " << i << " was not paced";
                    }
                }
            }

            SCOPED_TRACE(std::to_string(hz) + " Hz, frames " + w.name + ", swap waits");
            display_t d;
            d.hz = hz;
            pace_clock_t clock = {fake_now, fake_sleep, &d};
            pace_t pace;
            pace_init(&pace, &clock, (int)hz, 0);
            run_t run = run_frames(d, pace, swap_kind::waits, w.work, 600);
            expect_no_present_too_soon(run, hz);
            EXPECT_EQ(pace_pacing(&pace), 0);
            int late_sleeps = 0;
            for (size_t i = 4; i < run.sleeps_before.size(); i++)
                late_sleeps += run.sleeps_before[i];
            EXPECT_EQ(late_sleeps, 0);
        }
}

// Frames whose drawing time happens to put a slow copy's end on the rhythm
// three times running can win the swap trust, until the next light frame
// comes too soon and the pacer paces again: a present may come too soon now
// and then, but never two in a row.
TEST(Pace, NeverTwoPresentsInARowTooSoon)
{
    for (uint64_t hz : {60, 120, 144}) {
        SCOPED_TRACE(std::to_string(hz) + " Hz");
        display_t d;
        d.hz = hz;
        d.copy = second / hz * 6 / 10;
        pace_clock_t clock = {fake_now, fake_sleep, &d};
        pace_t pace;
        pace_init(&pace, &clock, (int)hz, 0);
        run_t run = run_frames(d, pace, swap_kind::returns_at_once, work_fooling, 600);
        std::vector<size_t> close = presents_too_close(run, pace);
        for (size_t i = 1; i < close.size(); i++)
            ASSERT_GT(close[i], close[i - 1] + 1) << "presents " << close[i] - 2 << " to " << close[i]
                                                  << " each came too soon";
    }
}

// With the swap interval refused the pacer never trusts the swap, and still
// shows a frame at every refresh when frames are quick.
TEST(Pace, RefusedIntervalPacesForGood)
{
    for (uint64_t hz : {60, 75, 120, 144}) {
        SCOPED_TRACE(std::to_string(hz) + " Hz");
        display_t d;
        d.hz = hz;
        pace_clock_t clock = {fake_now, fake_sleep, &d};
        pace_t pace;
        pace_init(&pace, &clock, (int)hz, 1);
        run_t run = run_frames(d, pace, swap_kind::returns_at_once, work_light, 300);
        expect_no_present_too_soon(run, hz);
        EXPECT_EQ(pace_pacing(&pace), 1);
        EXPECT_EQ(run.sleeps_before[0], 0);  // nothing to wait for before the first
        for (size_t i = 1; i < run.sleeps_before.size(); i++)
            ASSERT_GE(run.sleeps_before[i], 1) << "frame " << i;
        uint64_t span = run.presents.back() - run.presents[1];
        EXPECT_EQ(span, (run.presents.size() - 2) * (pace.interval + copy_time));
    }
}

// An unknown rate (0, as Xvfb reports) or a nonsense one means 60 Hz; the
// interval is rounded up so that pacing to it is never too soon.
TEST(Pace, IntervalFromTheRefreshRate)
{
    display_t d;
    pace_clock_t clock = {fake_now, fake_sleep, &d};
    pace_t pace;
    const struct {
        int hz;
        uint64_t interval;
    } rows[] = {{0, 16666667}, {-5, 16666667}, {60, 16666667}, {75, 13333334}, {120, 8333334}, {144, 6944445},
                {1, 1000000000}};
    for (const auto &r : rows) {
        pace_init(&pace, &clock, r.hz, 0);
        EXPECT_EQ(pace.interval, r.interval) << r.hz << " Hz";
        pace_set_rate(&pace, 144);
        EXPECT_EQ(pace.interval, 6944445u);
        pace_set_rate(&pace, r.hz);
        EXPECT_EQ(pace.interval, r.interval) << r.hz << " Hz";
    }
}

// The window moves to a display whose swaps stop waiting (or a driver
// changes its mind): the pacer finds out from the first present that came too
// soon and paces from the next frame on.  And back: on a display whose swaps
// wait, it stops sleeping again.
TEST(Pace, FollowsTheSwapChangingItsWays)
{
    display_t d;
    d.hz = 60;
    pace_clock_t clock = {fake_now, fake_sleep, &d};
    pace_t pace;
    pace_init(&pace, &clock, 60, 0);
    run_frames(d, pace, swap_kind::waits, work_light, 20);
    ASSERT_EQ(pace_pacing(&pace), 0);

    // The first present of the new kind comes too soon after the last one of
    // the old (nothing could tell beforehand) and shows it; from the next on
    // every present is paced.
    run_t at_once = run_frames(d, pace, swap_kind::returns_at_once, work_light, 100);
    EXPECT_EQ(at_once.sleeps_before[0], 0);
    EXPECT_EQ(at_once.sleeps_before[1], 1);
    EXPECT_EQ(pace_pacing(&pace), 1);
    expect_no_present_too_soon(at_once, 60);

    d.hz = 75;
    pace_set_rate(&pace, 75);
    run_t waiting = run_frames(d, pace, swap_kind::waits, work_light, 100);
    expect_no_present_too_soon(waiting, 75);
    EXPECT_EQ(pace_pacing(&pace), 0);
    int late_sleeps = 0;
    for (size_t i = 4; i < waiting.sleeps_before.size(); i++)
        late_sleeps += waiting.sleeps_before[i];
    EXPECT_EQ(late_sleeps, 0);
}

// The render step sleeps 100 ms when nothing changed; the first frame after
// such a pause is shown at once, without a sleep of the pacer's.
TEST(Pace, NoSleepAfterAnIdlePause)
{
    display_t d;
    pace_clock_t clock = {fake_now, fake_sleep, &d};
    pace_t pace;
    pace_init(&pace, &clock, 60, 1);
    run_frames(d, pace, swap_kind::returns_at_once, work_light, 5);
    d.now += 100000000;
    int before = d.sleeps;
    run_frames(d, pace, swap_kind::returns_at_once, work_light, 1);
    EXPECT_EQ(d.sleeps, before);
}

TEST(PaceDeathTest, InitNeedsAWholeClock)
{
    pace_t pace;
    display_t d;
    pace_clock_t no_sleep = {fake_now, nullptr, &d};
    EXPECT_DEATH(pace_init(nullptr, &no_sleep, 60, 0), "Assertion `pace' failed");
    EXPECT_DEATH(pace_init(&pace, &no_sleep, 60, 0), "Assertion `clock && clock->now && clock->sleep' failed");
}

// The real clock sleeps at least as long as asked.
TEST(Pace, SteadyClockSleepsAtLeastAsAsked)
{
    uint64_t start = pace_clock_steady.now(nullptr);
    pace_clock_steady.sleep(nullptr, 2000000);
    EXPECT_GE(pace_clock_steady.now(nullptr) - start, 2000000u);
}

}  // namespace

// pace.cpp: the frame pacer (the reasoning is in pace.h).
#include "pace.h"

#include <chrono>
#include <thread>

#include "check.h"

namespace {

uint64_t _pace_steady_now(void *)
{
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
}

void _pace_steady_sleep(void *, uint64_t nanos)
{
    std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
}

// Rounded up: pacing to a slightly long interval never presents too soon.
uint64_t _pace_interval(int refresh_hz)
{
    uint64_t hz = refresh_hz > 0 ? (uint64_t)refresh_hz : 60;
    return (1000000000u + hz - 1) / hz;
}

// Whether `since` is within an eighth of an interval of a whole number of
// intervals.  The eighth is the margin the trusted swap is held to as well:
// a copy that ends that close to the rhythm takes 7/8 of an interval or more,
// so trusting it never brings two presents closer than that.
bool _pace_on_beat(uint64_t interval, uint64_t since)
{
    uint64_t off = since % interval;
    return off <= interval / 8 || interval - off <= interval / 8;
}

}  // namespace

const pace_clock_t pace_clock_steady = {_pace_steady_now, _pace_steady_sleep, nullptr};

void pace_init(pace_t *pace, const pace_clock_t *clock, int refresh_hz, int refused)
{
    ASSERT(pace);
    ASSERT(clock && clock->now && clock->sleep);
    *pace = {};
    pace->clock = *clock;
    pace->interval = _pace_interval(refresh_hz);
    pace->refused = refused ? 1 : 0;
    pace->pacing = 1;
}

void pace_set_rate(pace_t *pace, int refresh_hz)
{
    pace->interval = _pace_interval(refresh_hz);
}

int pace_pacing(const pace_t *pace)
{
    return pace->pacing;
}

void pace_wait(pace_t *pace)
{
    uint64_t now = pace->clock.now(pace->clock.udata);
    if (pace->pacing && pace->have_last) {
        // The sleep function may wake early on a real clock's rounding;
        // ask again until the time has really come.
        uint64_t due = pace->last + pace->interval;
        while (now < due) {
            pace->clock.sleep(pace->clock.udata, due - now);
            now = pace->clock.now(pace->clock.udata);
        }
    }
    pace->swap_start = now;
}

void pace_swapped(pace_t *pace)
{
    uint64_t now = pace->clock.now(pace->clock.udata);
    if (pace->refused) {
        // Nothing to learn: the swap is never trusted.
    } else if (pace->pacing) {
        // After the drawing was finished and the pacer slept, a swap that
        // still took half an interval either waited for the display or spent
        // that long copying.  Only a wait ends on the display's rhythm: a
        // whole number of intervals after the previous long swap ended.
        if (now - pace->swap_start >= pace->interval / 2) {
            if (pace->waited > 0 && _pace_on_beat(pace->interval, now - pace->beat)) {
                if (++pace->waited == 3) {
                    pace->pacing = 0;
                    pace->waited = 0;
                }
            } else {
                pace->waited = 1;  // the first of a rhythm, perhaps
            }
            pace->beat = now;
        } else {
            pace->waited = 0;
        }
    } else if (pace->have_last && now - pace->last < pace->interval / 8 * 7) {
        // Two presents closer than the display can refresh: this swap did
        // not wait.  Pace from the next frame on.
        pace->pacing = 1;
    }
    pace->last = now;
    pace->have_last = 1;
}

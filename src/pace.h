// pace.h: frame pacing for the desktop platform's render step (its own, in
// platform-desktop.cpp; a browser's animation frames pace themselves).
//
// The promise: a frame is never presented sooner than one refresh interval
// of the display after the previous one.  Where the swap waits for the
// vertical refresh, the swap keeps that promise itself and the pacer adds no
// sleep: a sleep on top of a waiting swap wakes just after the refresh it
// waited for and misses it, and the picture judders.  Where the swap interval
// was refused, or the swap comes back without waiting (Xvfb, some virtual
// machines, drivers set to ignore vsync), the pacer sleeps before the swap
// until one interval after the previous one came back.
//
// Which of the two holds is learnt from the swaps themselves, so nothing
// depends on what a driver claims:
// - it starts out pacing (as it must: the first frames would otherwise come
//   too soon on a swap that does not wait);
// - while pacing, the caller finishes the frame's drawing before the wait
//   (pace_pacing says when), so the swap's own duration is its wait for the
//   display plus its copy of the picture.  A slow swap alone proves nothing:
//   a software rasteriser, a large window or a fast display can make the
//   copy take half a refresh without any wait.  What only a wait does is end
//   on the display's rhythm: three paced swaps in a row that each took at
//   least half an interval, the second and third ending within an eighth of
//   an interval of a whole number of intervals after the one before (the
//   phase the first set), waited for refreshes, and the pacer trusts the
//   swap from then on.  A swap that copies for a fixed time after the
//   pacer's sleep ends that close to the rhythm only when the copy takes 7/8
//   of an interval or more, and then trusting it brings no two presents
//   closer than that;
// - while trusting, a swap that came back less than 7/8 of an interval after
//   the previous one did not wait (the display cannot refresh that fast), and
//   the pacer paces again from the next frame on, so presents never come
//   closer than 7/8 of an interval two frames in a row;
// - with the swap interval refused it paces for good.
// The rhythm is judged with the rate the pacer is told: where that is not the
// display's (an unknown rate taken for 60 Hz), waiting swaps may never look
// like waits, and the pacer keeps pacing, which is never too soon.
// The learning costs a display whose swaps wait a few missed refreshes at
// start-up; a swap that stops waiting mid-run shows one frame too soon, which
// is how the pacer finds out.  Each paced frame comes one interval after the
// previous swap came back, so a frame rate just under the refresh rate (by
// the swap's own copy time) is the price of never presenting too soon.
//
// Time is nanoseconds on the clock the record names, so a test drives the
// pacer with a fake clock and a stated refresh rate.  No allocation; the
// record belongs to its caller.  One thread.
#pragma once

#include <cstdint>

// A monotonic clock and a way to wait on it.
struct pace_clock_t {
    uint64_t (*now)(void *udata);               // nanoseconds, never going back
    void (*sleep)(void *udata, uint64_t nanos);  // return no sooner than `nanos` from now
    void *udata;                                 // handed to both
};

struct pace_t {
    pace_clock_t clock;
    uint64_t interval;      // one refresh of the display, in nanoseconds (rounded up)
    uint64_t last;          // when the previous swap came back
    uint64_t swap_start;    // when the current swap began (set by pace_wait)
    uint64_t beat;          // when the latest paced swap of half an interval or more came back
    unsigned have_last : 1; // a swap has come back since pace_init
    unsigned refused : 1;   // the swap interval was refused: pace for good
    unsigned pacing : 1;    // swaps are not trusted to wait: sleep before each
    unsigned waited : 2;    // long paced swaps in a row on one rhythm (trust at 3)
};

// The clock of the program: std::chrono's steady clock and a thread sleep.
extern const pace_clock_t pace_clock_steady;

// Start pacing on `clock` for a display of `refresh_hz` (60 when 0 or
// negative, i.e. unknown); `refused` says the swap interval was refused.
void pace_init(pace_t *pace, const pace_clock_t *clock, int refresh_hz, int refused);
// The display's refresh rate changed (or was asked again); 60 when unknown.
void pace_set_rate(pace_t *pace, int refresh_hz);

// Call right before the swap.  Sleeps, when pacing, until one interval after
// the previous swap came back, then notes the swap's start.
void pace_wait(pace_t *pace);
// 1 when the next pace_wait will pace: the caller then finishes its drawing
// (glFinish) before calling it, so that the swap's duration is its wait for
// the display alone.  0 while the swap is trusted.
int pace_pacing(const pace_t *pace);
// Call right after the swap came back: learns from its timing.
void pace_swapped(pace_t *pace);

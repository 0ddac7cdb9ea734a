// play.h: the framework every context of the program runs in.
//
// play starts SDL, the audio device and the game controllers, keeps one
// object per context (root, splash, game), and runs the main loop that drives
// the current context: update, render, then one dispatch per pending event.
// A context is a table of seven optional callbacks (play_ops_t).  Exactly one
// context is current; it switches to another with play_context_enter(), which
// calls the old context's leave step and the new one's enter step and makes
// the loop start the frame again.  There is no frame timer: the render step
// paces the loop (the root's keeps to the display's refresh, or sleeps).
//
// It also offers ten tick timers with a lazy pause, one background music
// track with looping, fading, queueing and keep-same flags, and the lookup
// that finds the program's files wherever it was installed or unpacked.
//
// Threads: everything runs on the main thread except the music-finished hook,
// which SDL_mixer calls on its audio thread when a track ends, and on the
// caller's thread inside Mix_HaltMusic, in both cases with the mixer's audio
// device locked.  The five music fields of play_t are read and written only
// under that lock; read them the same way or not at all.
//
// Ownership: the framework owns play_t and never frees it, nor anything it
// holds; each context owns the object its init returned.  Nothing is torn
// down at the end: play_startup registers SDL_Quit with atexit.
//
// Failures: start-up and music failures write one "Fatal error: " line to
// standard error and exit with status 1; misuse stops at an assertion.
#pragma once

#include <cstddef>
#include <cstdint>

#include <SDL.h>
#include <SDL_mixer.h>

constexpr unsigned PLAY_TICKS_CNT = 10;  // timers are numbered 0 to 9
constexpr size_t PLAY_FILE_PATH_MAX = 4096;  // room for any path play_file_find writes

// Music flags (bits of play_music_set's flags).
constexpr int PLAY_MUSIC_LOOP = 1;       // the hook replays the track whenever it stops and nothing else starts
constexpr int PLAY_MUSIC_FADE_IN = 2;    // fade in over 1000 ms instead of starting at full volume
constexpr int PLAY_MUSIC_OPTIONAL = 4;   // a file that fails to load is ignored silently
constexpr int PLAY_MUSIC_QUEUE = 8;      // with a track loaded, apply the request when the track stops
constexpr int PLAY_MUSIC_KEEP_SAME = 16; // a track already loaded from the same path is left alone

struct play_t;

// A context's table of callbacks; every slot may be null, meaning nothing to
// do.  Every callback gets the framework state first and, except init, the
// object init returned (null for a table without init).  Results are unused.
struct play_ops_t {
    // Called once by play_startup, in list order, with the program's command
    // line; returns the context object.  play_context() already works for this
    // context's index and every earlier one; play_context_enter() does not.
    void *(*init)(play_t *play, int argc, char **argv);
    // Part of the table for symmetry; nothing ever calls it.
    void (*shutdown)(play_t *play, void *context);
    // Called by play_context_enter for the context being entered.
    void (*enter)(play_t *play, void *context);
    // Called by play_context_enter for the context being left; never at exit.
    void (*leave)(play_t *play, void *context);
    // Called by play_run once per frame, and again for a context entered by
    // an update, in the same frame before anything is rendered.
    void (*update)(play_t *play, void *context);
    // Called by play_run once per frame, after the updates.
    void (*render)(play_t *play, void *context);
    // Called by play_run once per polled event other than a quit; the event
    // lives only during the call.  A switch made here leaves the rest of the
    // queue to the new context's next frame.
    void (*dispatch)(play_t *play, void *context, const SDL_Event *event);
};

// The framework state: one block, zero-filled, with the context objects at
// its end.  Contexts read the timers and music through the functions below;
// the fields are public for tests and for the main loop's own use.
struct play_t {
    Mix_Music *music;          // the loaded track; null until the first one is set
    char *music_file;          // owned copy of the path music was loaded from
    char *next_music_file;     // owned copy of the queued request's path, or null
    int32_t music_flags;       // flags music was set with
    int32_t next_music_flags;  // flags of the queued request, without PLAY_MUSIC_QUEUE
    uint32_t ticks[PLAY_TICKS_CNT];  // start stamp of each timer (SDL_GetTicks ms)
    uint32_t pause_ticks;      // SDL_GetTicks when the pending pause began
    unsigned paused : 1;       // a pause is pending
    unsigned stopped : 1;      // the timers are stopped: reading one does not end the pause
    unsigned entered : 1;      // the current context changed since the loop last looked
    const play_ops_t *const *ops;  // the caller's null-terminated list; not owned
    int32_t n_ops;             // number of contexts
    int32_t current;           // index of the current context
    // A flexible array member, which ISO C++ lacks but g++ and clang accept:
    // the context objects stay inside the one zero-filled block at the fixed
    // place the record describes, and the loop and the tests index them by
    // this name.  Only this member is excused from -Wpedantic.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
    void *contexts[];          // each context's object, by index; null without init
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
};

// Lifecycle.

// Start SDL (video, audio, game controllers), open the audio device (44100 Hz,
// 16-bit stereo, 32 effect channels; where no device opens, one "Warning: "
// line and SDL's dummy driver, so everything runs on without sound), hook
// the music, load the optional "gamecontrollerdb.txt" from the player's
// data folder (SDL_GetPrefPath("", "velk"): $XDG_DATA_HOME/velk/ on Linux)
// and then from the working directory, open the controllers, then
// initialise every context in list order; context 0 is current.  `ops`
// is a null-terminated, non-empty list of tables that must outlive the run.
// Any failure writes one "Fatal error: " line and exits with status 1.
play_t *play_startup(int argc, char **argv, const play_ops_t *const *ops);

// The main loop: play_frame until it says to stop.  On the desktop it
// returns then; in a browser (built with emscripten) the page's animation
// frames call play_frame instead (play-desktop.cpp and play-web.cpp start
// the loop), this call never returns, and a quit ends
// the program with play_shutdown's status.
void play_run(play_t *play);

// One frame of the main loop: the current context's update (again for a
// context an update entered), its render, then one dispatch per polled
// event.  Returns false, without dispatching it, calling any leave step or
// reading the rest of the queue, as soon as SDL_QUIT or SDL_APP_TERMINATING
// is polled; true otherwise.  A game controller plugged in meanwhile is
// opened, one unplugged is closed, before the event goes on to the context.
bool play_frame(play_t *play);

// Does nothing; returns 0, the program's exit status after a normal quit.
int play_shutdown(play_t *play);

// Contexts.

// The object of context `context` (null for a table without init); a
// negative index means the current context.
void *play_context(play_t *play, int context);

// Make `context` current: the old context's leave, then the new one's enter,
// run inside this call, and the loop restarts the frame with the new
// context's update.  Entering the current context does nothing at all.
// Not from an init: the tables are recorded at the end of play_startup.
void play_context_enter(play_t *play, int context);

// Push a quit event; the main loop ends when it polls it.  Any thread.
void play_quit(void);

// Tick timers.  A timer is a start stamp in SDL_GetTicks milliseconds, 0
// after start-up; arithmetic is unsigned and wraps, so an interval below
// 2^32 ms reads right.  Main thread only.
//
// Two ways to pause them all.  play_ticks_pause() is lazy: the next query or
// restart of any timer ends it, removing the time since the pause from all
// ten at once.  play_ticks_stop() is for a caller that must read its timers
// while paused (to draw a paused frame): until play_ticks_resume(), every
// timer reads what it read when the stop began and a restart counts from
// then; the resume removes the stopped time from all ten.  play_ticks_resume()
// also ends a lazy pause at once.
uint32_t play_ticks(play_t *play, unsigned timer);          // ms since the timer's stamp
void play_ticks_reset(play_t *play, unsigned timer);        // restart the timer now
// 1, and the timer restarted at now (lateness is dropped), once `duration`
// has passed (not less than it); else 0.  A duration of 0 always passes.
int play_ticks_elapsed(play_t *play, unsigned timer, uint32_t duration);
void play_ticks_pause(play_t *play);                        // the time until the next query counts on no timer
void play_ticks_stop(play_t *play);    // pause until play_ticks_resume; reading a timer does not end it
void play_ticks_resume(play_t *play);  // end a stop or a lazy pause now; doing nothing when none is pending

// Background music: one track on SDL_mixer's music channel.

// Play the file named by the printf-style format (cut to 255 characters),
// found as play_file_find says, as the flags say: at once, halting and
// freeing the current track and dropping a queued request; or, with
// PLAY_MUSIC_QUEUE and a track loaded, when the current track ends (the last
// queued request wins).  Starts at volume 100 of 128 and clears a pause.
// The track keeps the name as written: music_file, PLAY_MUSIC_KEEP_SAME and
// the fatal line use it, whichever place the file was read from.
// A file that does not load is fatal unless PLAY_MUSIC_OPTIONAL.  Main
// thread (and the hook); it loads the file without holding the audio lock.
void play_music_set(play_t *play, int flags, const char *format, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
void play_music_pause(void);   // Mix_PauseMusic: the fields are untouched
void play_music_resume(void);  // Mix_ResumeMusic
// The hook registered with Mix_HookMusicFinished: applies a queued request,
// then replays a PLAY_MUSIC_LOOP track that is not playing.  Runs with the
// audio lock held, on the audio thread or inside Mix_HaltMusic.
void play_music_finished(void);

// Files.  The program reads its files (music and effects, named
// "assets/...") from wherever it was started, unpacked or installed, without
// a path compiled in: a relative name is looked for in these places, in order:
//   1. the working directory: the name itself (running from the source tree);
//   2. `base` + name: beside the executable (an unpacked archive; on macOS,
//      where SDL's base path is an app bundle's Contents/Resources/, the
//      bundle's resources);
//   3. `base` + "../share/velk/" + name: the data folder of the prefix the
//      executable was installed under (PREFIX/bin/murv, PREFIX/share/velk/).
// An absolute name is only ever itself.

// Write the first of those paths that names a readable file into `buffer`
// (`size` bytes) and return `buffer`; return null when none does (a path
// that does not fit counts as not found), leaving the caller to use the name
// as written.  A null `base` means play_file_base().  Allocates nothing;
// any thread.
const char *play_file_find(const char *name, const char *base, char *buffer, size_t size);

// The executable's folder as SDL_GetBasePath() reports it, ending in a
// separator, or "" when SDL cannot tell.  Read on the first call into a
// static buffer (SDL's own copy is freed at once) and kept for the run.
const char *play_file_base(void);

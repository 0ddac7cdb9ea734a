// play.h: the framework every context of the program runs in.
//
// play starts SDL, the audio device and the game controllers, keeps one
// object per context (root, splash, game), and runs the main loop that drives
// the current context: update, render, then one dispatch per pending event.
// A context switches to another with play_context_enter(), which calls the old
// context's leave step and the new one's enter step and makes the loop start
// the frame again.  It also offers ten tick timers with a lazy pause and one
// background music track with looping, fading, queueing and keep-same flags.
//
// Everything runs on the main thread except the music-finished hook, which
// SDL_mixer calls on its audio thread (and inside Mix_HaltMusic).
//
// Ownership: the framework owns play_t and never frees it; each context owns
// the object its init returned.
#pragma once

#include <cstdint>

#include <SDL.h>
#include <SDL_mixer.h>

constexpr unsigned PLAY_TICKS_CNT = 10;  // timers are numbered 0 to 9

// Music flags (bits of play_music_set's flags).
constexpr int PLAY_MUSIC_LOOP = 1;       // the hook replays the track whenever it stops and nothing else starts
constexpr int PLAY_MUSIC_FADE_IN = 2;    // fade in over 1000 ms instead of starting at full volume
constexpr int PLAY_MUSIC_OPTIONAL = 4;   // a file that fails to load is ignored silently
constexpr int PLAY_MUSIC_QUEUE = 8;      // with a track loaded, apply the request when the track stops
constexpr int PLAY_MUSIC_KEEP_SAME = 16; // a track already loaded from the same path is left alone

struct play_t;

// A context's table of callbacks; every slot may be null.
struct play_ops_t {
    // Called once by play_startup, in list order; returns the context object.
    void *(*init)(play_t *play, int argc, char **argv);
    // Part of the table for symmetry; nothing ever calls it.
    void (*shutdown)(play_t *play, void *context);
    // Called by play_context_enter for the context being entered.
    void (*enter)(play_t *play, void *context);
    // Called by play_context_enter for the context being left.
    void (*leave)(play_t *play, void *context);
    // Called by play_run once or more per frame.
    void (*update)(play_t *play, void *context);
    // Called by play_run once per frame.
    void (*render)(play_t *play, void *context);
    // Called by play_run once per polled event; the event lives only during the call.
    void (*dispatch)(play_t *play, void *context, const SDL_Event *event);
};

struct play_t {
    Mix_Music *music;          // the loaded track; null until the first one is set
    char *music_file;          // owned copy of the path music was loaded from
    char *next_music_file;     // owned copy of the queued request's path, or null
    int32_t music_flags;       // flags music was set with
    int32_t next_music_flags;  // flags of the queued request, without PLAY_MUSIC_QUEUE
    uint32_t ticks[PLAY_TICKS_CNT];  // start stamp of each timer (SDL_GetTicks ms)
    uint32_t pause_ticks;      // SDL_GetTicks when the pending pause began
    unsigned paused : 1;       // a pause is pending
    unsigned entered : 1;      // the current context changed since the loop last looked
    const play_ops_t *const *ops;  // the caller's null-terminated list; not owned
    int32_t n_ops;             // number of contexts
    int32_t current;           // index of the current context
    void *contexts[];          // each context's object, by index; null without init
};

// Start SDL, audio and controllers and initialise every context in list order.
// `ops` is a null-terminated list of tables that must outlive the run.
// Any failure writes one "Fatal error: " line and exits with status 1.
play_t *play_startup(int argc, char **argv, const play_ops_t *const *ops);

// The main loop; returns when SDL_QUIT or SDL_APP_TERMINATING is polled.
void play_run(play_t *play);

// Does nothing; returns 0, the program's exit status after a normal quit.
int play_shutdown(play_t *play);

// The object of context `context`; a negative index means the current one.
void *play_context(play_t *play, int context);

// Make `context` current: leave the old one, enter the new one, restart the frame.
// Entering the current context does nothing.
void play_context_enter(play_t *play, int context);

// Push a quit event; the main loop ends when it polls it.
void play_quit(void);

// Tick timers.
uint32_t play_ticks(play_t *play, unsigned timer);          // ms since the timer's stamp
void play_ticks_reset(play_t *play, unsigned timer);        // restart the timer now
int play_ticks_elapsed(play_t *play, unsigned timer, uint32_t duration);  // 1 and restart once duration has passed
void play_ticks_pause(play_t *play);                        // the time until the next query counts on no timer

// Background music.
void play_music_set(play_t *play, int flags, const char *format, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
void play_music_pause(void);
void play_music_resume(void);
void play_music_finished(void);  // the hook registered with Mix_HookMusicFinished

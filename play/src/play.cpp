// play.cpp: start-up, the main loop, the tick timers and the music track.
//
// Everything here runs on the main thread except play_music_finished(), which
// SDL_mixer calls with its audio device locked, either on its audio thread
// when a track ends or on the caller's thread inside Mix_HaltMusic.  The five
// music fields of play_t are therefore only touched with that same device lock
// held (see _play_music_lock below); the timers and contexts are plain fields.
#include "play.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Older SDL releases (emscripten's port is 2.0.20) predate these hints'
// names; they take the drivers from the environment only, so there the hints
// below change nothing.
#ifndef SDL_HINT_AUDIODRIVER
#define SDL_HINT_AUDIODRIVER "SDL_AUDIODRIVER"
#endif
#ifndef SDL_HINT_VIDEODRIVER
#define SDL_HINT_VIDEODRIVER "SDL_VIDEODRIVER"
#endif

#include "check.h"
#include "fatal.h"

// The framework state the music hook works on (the hook takes no argument).
static play_t *hook_play;

// The audio device SDL_mixer opened, whose lock the mixer holds while it runs
// the hook.  SDL_mixer 2.6 opens it with SDL_OpenAudioDevice and does not
// publish its id, so SDL_LockAudio() (which locks the legacy device 1) would
// lock nothing; the id is found once, right after Mix_OpenAudio.
static SDL_AudioDeviceID hook_device;

namespace {

// The first device id SDL_OpenAudioDevice hands out is 2 (1 is the legacy
// SDL_OpenAudio device).  play_startup opens the only device of the process,
// so the first one that is not stopped is the mixer's.
SDL_AudioDeviceID _play_find_audio_device(void)
{
    for (SDL_AudioDeviceID id = 2; id < 2 + 64; id++)
        if (SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_STOPPED)
            return id;
    return 0;
}

// 44100 Hz, signed 16-bit little-endian stereo, 2048-byte chunks; SDL_mixer
// starts the audio subsystem itself when it is not running.  -1 on failure.
int _play_open_audio(void)
{
    return Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048);
}

// The optional mapping databases: the player's, in the data folder the
// program keeps its files in (an installed game has no working directory of
// its own), then the working directory's, whose entries win where both map
// the same controller.  A missing file is no error.
void _play_load_mappings(void)
{
    if (char *data = SDL_GetPrefPath("", "velk")) {
        char path[PLAY_FILE_PATH_MAX];
        int n = snprintf(path, sizeof(path), "%sgamecontrollerdb.txt", data);
        if (n >= 0 && (size_t)n < sizeof(path))
            SDL_GameControllerAddMappingsFromRW(SDL_RWFromFile(path, "rb"), 1);
        SDL_free(data);
    }
    SDL_GameControllerAddMappingsFromRW(SDL_RWFromFile("gamecontrollerdb.txt", "rb"), 1);
}

// Open the joystick at `index` as a game controller, or say why not: SDL has
// no mapping for it, or it would not open.  Opened controllers are not kept:
// SDL finds them by instance id, and play_run closes one when it is unplugged.
void _play_controller_open(int index)
{
    char guid[64] = {0};
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof(guid));
    if (!SDL_IsGameController(index)) {
        fprintf(stderr,
                "Ignoring unrecognized joystick \"%s\",\n"
                "add a \"gamecontrollerdb.txt\" to use it.\n",
                guid);
        return;
    }
    if (!SDL_GameControllerOpen(index))
        fprintf(stderr, "Warning: Could not open game controller \"%s\": %s\n", guid, SDL_GetError());
}

}  // namespace

play_t *play_startup(int argc, char **argv, const play_ops_t *const *ops)
{
    ASSERT(ops);
    int n_ops = 0;
    while (ops[n_ops])
        n_ops++;
    ASSERT(n_ops > 0);

    play_t *play = static_cast<play_t *>(calloc(1, sizeof(play_t) + n_ops * sizeof(void *)));
    if (!play)
        fatal("Fatal error: Unable to allocate play_t\n");

    // Audio is not started here: SDL_Init fails as a whole when the audio
    // driver named in the environment does not exist or cannot start, and
    // trying again without it would shut video down and bring it up a second
    // time.  Closing its only connection makes an X server with no other
    // client reset itself, and the connection opened next can be dropped by
    // that reset.  Mix_OpenAudio below starts the audio subsystem itself;
    // when that fails it fails there, with SDL's reason, and the game plays
    // on without sound.
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER))
        fatal("Fatal error: Unable to initialize SDL\n");
    if (atexit(SDL_Quit))
        fatal("Fatal error: Unable to set exit handler\n");
    // SDL tries its video drivers in turn (X11, Wayland, the console) and,
    // when none reaches a display, ends on "offscreen", which draws into
    // memory: the game would play on, heard but never seen.  That driver is
    // only for whoever names it in SDL_VIDEODRIVER.
    const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if ((!asked || !*asked) && !strcmp(SDL_GetCurrentVideoDriver(), "offscreen"))
        fatal("Fatal error: Unable to reach a display\n");

    if (_play_open_audio() == -1) {
        // No sound device: play on through SDL's dummy driver, which mixes
        // and discards at the device's pace, so music timing, the finished
        // hook and every effect path behave as with sound.
        fprintf(stderr, "Warning: Unable to open audio, playing without sound: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        if (_play_open_audio() == -1)
            fatal("Fatal error: Unable to open audio\n");
    }
    hook_device = _play_find_audio_device();
    ASSERT(hook_device);

    hook_play = play;
    Mix_HookMusicFinished(play_music_finished);
    Mix_AllocateChannels(32);

    _play_load_mappings();

    // The count is asked again after every index: devices may come and go.
    for (int i = 0; i < SDL_NumJoysticks(); i++)
        _play_controller_open(i);
    // SDL announced every controller present at start with an added event:
    // those are dealt with above, and play_run must not try (and warn) again.
    SDL_FlushEvent(SDL_CONTROLLERDEVICEADDED);

    // n_ops grows before each init so that an initialiser may fetch its own
    // object's predecessors (and its own slot) with play_context().
    for (int i = 0; i < n_ops; i++) {
        play->n_ops++;
        if (ops[i]->init)
            play->contexts[i] = ops[i]->init(play, argc, argv);
    }

    // Only now: play_context_enter() needs the tables, so initialisers
    // cannot switch contexts.
    play->ops = ops;
    return play;
}

namespace {

// Hot-plug lives here, beside the opening at start-up, rather than in a
// context's dispatch: a controller plugged in during the splash (whose
// dispatch is the root's) must work in the game, and every context gets a
// controller's events the same way.  SDL also posts an added event for each
// controller present at start, which play_startup has already opened.  SDL
// announces only devices it has a mapping for, so the one message here is
// the warning of a controller that would not open.
void _play_controller_added(int index)
{
    if (SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(index)))
        return;
    _play_controller_open(index);
}

void _play_controller_removed(SDL_JoystickID id)
{
    if (SDL_GameController *c = SDL_GameControllerFromInstanceID(id))
        SDL_GameControllerClose(c);
}

}  // namespace

bool play_frame(play_t *play)
{
    // A context entered by an update gets its first update in the same
    // frame, before anything is rendered.
    const play_ops_t *ops;
    void *context;
    do {
        play->entered = 0;
        ops = play->ops[play->current];
        context = play->contexts[play->current];
        if (ops->update)
            ops->update(play, context);
    } while (play->entered);

    ops = play->ops[play->current];
    context = play->contexts[play->current];
    if (ops->render)
        ops->render(play, context);
    if (play->entered)
        return true;

    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT || event.type == SDL_APP_TERMINATING)
            return false;
        if (event.type == SDL_CONTROLLERDEVICEADDED)
            _play_controller_added(event.cdevice.which);
        else if (event.type == SDL_CONTROLLERDEVICEREMOVED)
            _play_controller_removed(event.cdevice.which);
        if (ops->dispatch)
            ops->dispatch(play, context, &event);
        // The events still queued belong to the new context: they are
        // read in the next frame, after its update and render.
        if (play->entered)
            break;
    }
    return true;
}

int play_shutdown(play_t *play)
{
    (void)play;
    return 0;
}

void *play_context(play_t *play, int context)
{
    ASSERT(play);
    if (context < 0)
        context = play->current;
    ASSERT(context < play->n_ops);
    return play->contexts[context];
}

void play_context_enter(play_t *play, int context)
{
    ASSERT(play);
    ASSERT(context >= 0 && context < play->n_ops);
    if (context == play->current)
        return;
    // The tables are recorded at the end of play_startup; an initialiser
    // that tries to switch contexts lands here.
    ASSERT(play->ops);

    const play_ops_t *old_ops = play->ops[play->current];
    if (old_ops->leave)
        old_ops->leave(play, play->contexts[play->current]);

    play->current = context;
    const play_ops_t *new_ops = play->ops[context];
    if (new_ops->enter)
        new_ops->enter(play, play->contexts[context]);

    play->entered = 1;
}

void play_quit(void)
{
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
}

// ---------------------------------------------------------------------------
// Tick timers.  A stamp is a start time; all arithmetic is unsigned 32-bit
// and wraps, so differences hold while any single interval stays below 2^32 ms.

namespace {

// A pending pause is settled lazily: the time from the pause to now is added
// to every stamp at once, so the paused stretch counts on no timer.
void _play_ticks_resolve(play_t *play)
{
    if (!play->paused || play->stopped)
        return;
    uint32_t d = SDL_GetTicks() - play->pause_ticks;
    for (unsigned i = 0; i < PLAY_TICKS_CNT; i++)
        play->ticks[i] += d;
    play->paused = 0;
}

}  // namespace

uint32_t play_ticks(play_t *play, unsigned timer)
{
    ASSERT(play);
    ASSERT(timer < PLAY_TICKS_CNT);
    // Stopped, every timer stands where it stood when the stop began.
    if (play->stopped)
        return play->pause_ticks - play->ticks[timer];
    _play_ticks_resolve(play);
    return SDL_GetTicks() - play->ticks[timer];
}

void play_ticks_reset(play_t *play, unsigned timer)
{
    ASSERT(play);
    ASSERT(timer < PLAY_TICKS_CNT);
    // Stopped, a restart counts from the stop's start: the stopped time is
    // added to it at the resume, as to every stamp.
    if (play->stopped) {
        play->ticks[timer] = play->pause_ticks;
        return;
    }
    _play_ticks_resolve(play);
    play->ticks[timer] = SDL_GetTicks();
}

int play_ticks_elapsed(play_t *play, unsigned timer, uint32_t duration)
{
    ASSERT(play);
    ASSERT(timer < PLAY_TICKS_CNT);
    if (play_ticks(play, timer) < duration)
        return 0;
    // Restart at now, not at stamp + duration: lateness is dropped, so a
    // step tested once per frame runs at most once per frame.
    play_ticks_reset(play, timer);
    return 1;
}

void play_ticks_pause(play_t *play)
{
    if (play->paused)
        return;
    play->paused = 1;
    play->pause_ticks = SDL_GetTicks();
}

void play_ticks_stop(play_t *play)
{
    ASSERT(play);
    // A lazy pause already pending keeps its start.
    play_ticks_pause(play);
    play->stopped = 1;
}

void play_ticks_resume(play_t *play)
{
    ASSERT(play);
    play->stopped = 0;
    _play_ticks_resolve(play);
}

// ---------------------------------------------------------------------------
// Music.
//
// Why the device lock, and why it is dropped while a file loads:
// the hook reads and writes music, music_file, next_music_file, music_flags
// and next_music_flags on the audio thread while the mixer holds its device
// lock.  play_music_set takes the same lock around every read and write of
// those fields, so each thread sees the other's changes whole.  SDL mutexes
// are recursive, so the hook (already under the mixer's hold) and the
// Mix_* calls that lock internally nest without deadlock.
//
// Mix_LoadMUS opens and parses a file: holding the device lock across it
// would stall the audio callback for as long as the disk takes.  On the main
// thread the lock is therefore released for the load; nothing decided before
// the load is relied upon after it: the replace step re-reads `music` under
// the lock, so if the hook applied a queued track meanwhile, that track is
// replaced by this newer request.  Inside the hook the mixer's own hold stays
// in force across the load (the hook runs inside the audio callback anyway).
//
// The lock must never be held while the process exits: SDL_Quit, run at exit,
// joins the audio thread, which would wait on it forever.  Hence every fatal
// path below releases it first.  Inside the hook the mixer's own hold cannot
// be released, and on the audio thread the main thread is still running:
// running the exit handlers there would tear SDL down under both (a locked
// mutex destroyed, a hang when the hook runs inside Mix_HaltMusic).  A fatal
// error met inside the hook therefore ends the process with _exit: the same
// line and status, without the exit handlers.  For the same reason of
// nesting, nothing here fades music out (Mix_FreeMusic and Mix_PlayMusic
// would wait for a fade-out with the lock held).

// How deep this thread is in play_music_finished; the mixer holds its device
// lock whenever it is non-zero.
static thread_local int hook_depth;

namespace {

void _play_music_lock(void)
{
    SDL_LockAudioDevice(hook_device);
}

void _play_music_unlock(void)
{
    SDL_UnlockAudioDevice(hook_device);
}

// End the process after a music failure; the line is already written and
// this thread holds no lock of the framework's own.
[[noreturn]] void _play_music_exit(void)
{
    if (hook_depth)
        _exit(1);
    exit(1);
}

[[noreturn]] void _play_music_fatal(const char *message)
{
    _play_music_unlock();
    fputs(message, stderr);
    _play_music_exit();
}

}  // namespace

void play_music_set(play_t *play, int flags, const char *format, ...)
{
    char file[256] = {0};
    va_list ap;
    va_start(ap, format);
    vsnprintf(file, sizeof(file), format, ap);
    va_end(ap);
    ASSERT(!file[sizeof(file) - 1]);

    _play_music_lock();

    if ((flags & PLAY_MUSIC_QUEUE) && play->music) {
        // A later queued request replaces an earlier one.
        free(play->next_music_file);
        play->next_music_file = strdup(file);
        play->next_music_flags = play->next_music_file ? flags & ~PLAY_MUSIC_QUEUE : 0;
        _play_music_unlock();
        return;
    }

    if ((flags & PLAY_MUSIC_KEEP_SAME) && play->music && !strcmp(file, play->music_file)) {
        _play_music_unlock();
        return;
    }

    _play_music_unlock();
    // Only the load goes by the place the file was found; a file found
    // nowhere is loaded by its name as written, so the fatal line below names
    // it as the caller did, with SDL's reason for that name.
    char found[PLAY_FILE_PATH_MAX];
    const char *path = play_file_find(file, nullptr, found, sizeof(found));
    Mix_Music *music = Mix_LoadMUS(path ? path : file);
    if (!music) {
        if (flags & PLAY_MUSIC_OPTIONAL)
            return;
        fprintf(stderr, "Fatal error: Unable to load music \"%s\", reason: \"%s\"\n", file, SDL_GetError());
        _play_music_exit();
    }
    _play_music_lock();

    if (play->music) {
        // The queued request goes before the halt: Mix_HaltMusic calls the
        // hook, which must not apply it.
        free(play->next_music_file);
        play->next_music_file = nullptr;
        play->next_music_flags = 0;
        Mix_HaltMusic();
        Mix_FreeMusic(play->music);
        free(play->music_file);
        play->music_flags = 0;
        play->music_file = nullptr;
        play->music = nullptr;
    }

    play->music = music;
    play->music_file = strdup(file);
    if (!play->music_file) {
        _play_music_unlock();
        fprintf(stderr, "Fatal error: Unable to dup \"%s\"\n", file);
        _play_music_exit();
    }
    play->music_flags = flags;

    Mix_VolumeMusic(100);
    // A loop count of 0 plays the track once: looping is the hook's work,
    // so a looping track restarts without its fade-in.
    int res = (flags & PLAY_MUSIC_FADE_IN) ? Mix_FadeInMusic(music, 0, 1000) : Mix_PlayMusic(music, 0);
    if (res)
        _play_music_fatal("Fatal error: Unable to play music\n");
    // A pause set earlier must not silence the new track.
    Mix_ResumeMusic();

    _play_music_unlock();
}

void play_music_pause(void)
{
    Mix_PauseMusic();
}

void play_music_resume(void)
{
    Mix_ResumeMusic();
}

void play_music_finished(void)
{
    play_t *play = hook_play;

    // Normally the mixer already holds the lock here; taking it again nests
    // and keeps the hook safe when called directly.
    _play_music_lock();
    hook_depth++;

    // A queued request wins over looping: it is applied first, and the new
    // track, if it started, is playing when the loop test below asks.
    char *file = play->next_music_file;
    if (file) {
        int flags = play->next_music_flags;
        play->next_music_file = nullptr;
        play->next_music_flags = 0;
        play_music_set(play, flags, "%s", file);
        free(file);
    }

    if (!Mix_PlayingMusic() && (play->music_flags & PLAY_MUSIC_LOOP))
        if (Mix_PlayMusic(play->music, 0))
            _play_music_fatal("Fatal error: Unable to loop music\n");

    hook_depth--;
    _play_music_unlock();
}

// ---------------------------------------------------------------------------
// Files.  No path is compiled in: the places after the working directory are
// relative to the executable's own folder, so any install prefix, an unpacked
// archive and an app bundle all work as they lie.

namespace {

// After the working directory, relative to the executable's folder.
constexpr std::array<const char *, 2> play_file_places = {
    "",                // beside the executable, or a bundle's resources
    "../share/velk/",  // PREFIX/bin/murv reads PREFIX/share/velk/
};

// `a` `b` `c` into `buffer`; false when the path does not fit.
bool _play_file_join(char *buffer, size_t size, const char *a, const char *b, const char *c)
{
    int n = snprintf(buffer, size, "%s%s%s", a, b, c);
    return n >= 0 && (size_t)n < size;
}

bool _play_file_readable(const char *path)
{
    return access(path, R_OK) == 0;
}

}  // namespace

const char *play_file_find(const char *name, const char *base, char *buffer, size_t size)
{
    ASSERT(name);
    ASSERT(buffer);
    if (_play_file_join(buffer, size, name, "", "") && _play_file_readable(buffer))
        return buffer;
    if (name[0] == '/')
        return nullptr;
    if (!base)
        base = play_file_base();
    if (!base[0])
        return nullptr;
    for (const char *place : play_file_places)
        if (_play_file_join(buffer, size, base, place, name) && _play_file_readable(buffer))
            return buffer;
    return nullptr;
}

const char *play_file_base(void)
{
    // A function-local static is initialised once, even when the first
    // callers race (the music hook may load on the audio thread).
    static const std::array<char, PLAY_FILE_PATH_MAX> base = [] {
        std::array<char, PLAY_FILE_PATH_MAX> copy = {};
        char *path = SDL_GetBasePath();
        if (path && strlen(path) < copy.size())
            memcpy(copy.data(), path, strlen(path));
        SDL_free(path);
        return copy;
    }();
    return base.data();
}

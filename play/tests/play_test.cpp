// Tests of the framework's contexts, start-up, main loop and tick timers, on
// real SDL with its dummy video and audio drivers.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "play.h"
#include "test-home.h"

namespace {

// ---------------------------------------------------------------------------
// Probe contexts: each callback appends "<name>.<step>" to one log, and a
// probe can be told to switch contexts from its first update or from the
// dispatch of a given user event.

std::vector<std::string> calls;

struct probe_t {
    const char *name;
    int update_enters = -1;        // context to enter from the first update
    int dispatch_code = -1;        // user event code that makes dispatch ...
    int dispatch_enters = -1;      // ... enter this context
    int updates = 0;
    int init_argc = -1;
    char **init_argv = nullptr;
    void *earlier = nullptr;       // play_context(play, 0) seen by init
    void *own = (void *)1;         // play_context(play, own index) seen by init
};

std::array<probe_t, 3> probes;

probe_t *as_probe(void *context)
{
    return static_cast<probe_t *>(context);
}

void *probe_init(play_t *play, int argc, char **argv)
{
    // n_ops is raised before each init, so it names the context being made.
    probe_t *probe = &probes[play->n_ops - 1];
    probe->init_argc = argc;
    probe->init_argv = argv;
    probe->earlier = play_context(play, 0);
    probe->own = play_context(play, play->n_ops - 1);
    calls.push_back(std::string(probe->name) + ".init");
    return probe;
}

void probe_enter(play_t *, void *context)
{
    calls.push_back(std::string(as_probe(context)->name) + ".enter");
}

void probe_leave(play_t *, void *context)
{
    calls.push_back(std::string(as_probe(context)->name) + ".leave");
}

void probe_update(play_t *play, void *context)
{
    probe_t *probe = as_probe(context);
    calls.push_back(std::string(probe->name) + ".update");
    if (probe->updates++ == 0 && probe->update_enters >= 0)
        play_context_enter(play, probe->update_enters);
}

void probe_render(play_t *, void *context)
{
    calls.push_back(std::string(as_probe(context)->name) + ".render");
}

void probe_dispatch(play_t *play, void *context, const SDL_Event *event)
{
    probe_t *probe = as_probe(context);
    if (event->type != SDL_USEREVENT)
        return;  // nothing but the test's own events is logged
    calls.push_back(std::string(probe->name) + ".dispatch " + std::to_string(event->user.code));
    if (event->user.code == probe->dispatch_code)
        play_context_enter(play, probe->dispatch_enters);
}

const play_ops_t probe_ops = {probe_init,   nullptr,      probe_enter,   probe_leave,
                              probe_update, probe_render, probe_dispatch};
const play_ops_t empty_ops = {};

// The framework state is never freed by design; a test that starts it frees
// the one block itself so that several tests can share one process.
struct started_t {
    play_t *play;
    explicit started_t(const play_ops_t *const *ops, int argc = 0, char **argv = nullptr)
    {
        calls.clear();
        probes = {probe_t{"A"}, probe_t{"B"}, probe_t{"C"}};
        play = play_startup(argc, argv, ops);
    }
    ~started_t() { free(play); }
};

// The key a mapping database gives the joystick at `index`: its GUID with
// the name checksum (bytes 2 and 3) zeroed, as database entries carry none
// and SDL only matches them that way.
std::string mapping_key(int index)
{
    char guid[64] = {0};
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof(guid));
    std::string key = guid;
    key.replace(4, 4, "0000");
    return key;
}

// A one-line mapping database at `path` for the joystick with `key`.
void write_mapping(const std::string &path, const std::string &key, const char *name)
{
    FILE *db = fopen(path.c_str(), "w");
    ASSERT_NE(db, nullptr);
    fprintf(db, "%s,%s,a:b0,b:b1,leftx:a0,lefty:a1,platform:Linux,\n", key.c_str(), name);
    fclose(db);
}

void push_user(int code)
{
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_USEREVENT;
    event.user.code = code;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
}

void push_quit()
{
    play_quit();
}

// The user events still queued, by code, without taking them out.
std::vector<int> queued_user_codes()
{
    std::array<SDL_Event, 16> events;
    int n = SDL_PeepEvents(events.data(), (int)events.size(), SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT);
    std::vector<int> codes;
    for (int i = 0; i < n; i++)
        codes.push_back(events[i].user.code);
    return codes;
}

// ---------------------------------------------------------------------------
// Start-up

TEST(Startup, InitialisesContextsInListOrderWithCountRaisedFirst)
{
    static const play_ops_t *const ops[] = {&probe_ops, &empty_ops, &probe_ops, nullptr};
    char arg0[] = "murv", arg1[] = "--window";
    char *argv[] = {arg0, arg1, nullptr};
    started_t s(ops, 2, argv);

    EXPECT_EQ(calls, (std::vector<std::string>{"A.init", "C.init"}));
    EXPECT_EQ(s.play->n_ops, 3);
    EXPECT_EQ(s.play->current, 0);
    EXPECT_EQ(s.play->entered, 0u);
    EXPECT_EQ(s.play->ops, ops);
    EXPECT_EQ(probes[0].init_argc, 2);
    EXPECT_EQ(probes[0].init_argv, argv);
    // Each initialiser sees every earlier object and its own (still null) slot.
    EXPECT_EQ(probes[0].own, nullptr);
    EXPECT_EQ(probes[2].earlier, &probes[0]);
    EXPECT_EQ(probes[2].own, nullptr);

    EXPECT_EQ(play_context(s.play, 0), &probes[0]);
    EXPECT_EQ(play_context(s.play, 1), nullptr);  // a table without init
    EXPECT_EQ(play_context(s.play, 2), &probes[2]);
    EXPECT_EQ(play_context(s.play, -1), &probes[0]);  // the current one

    EXPECT_EQ(play_shutdown(s.play), 0);
}

TEST(Startup, WritesNothingWithoutJoysticks)
{
    static const play_ops_t *const ops[] = {&empty_ops, nullptr};
    testing::internal::CaptureStderr();
    started_t s(ops);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A virtual joystick nobody has a mapping for is reported once; a mapping
// from gamecontrollerdb.txt in the working directory makes it a controller.
TEST(Startup, UnmappedJoystickIsReportedAndMappingFileIsRead)
{
    static const play_ops_t *const ops[] = {&empty_ops, nullptr};
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 4, 0);
    ASSERT_GE(index, 0);
    char guid[64] = {0};
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof(guid));

    char dir[] = "/tmp/play-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof(old_cwd)), nullptr);
    ASSERT_EQ(chdir(dir), 0);

    testing::internal::CaptureStderr();
    { started_t s(ops); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Ignoring unrecognized joystick \"") + guid +
                  "\",\nadd a \"gamecontrollerdb.txt\" to use it.\n");

    write_mapping("gamecontrollerdb.txt", mapping_key(index), "Test Pad");
    testing::internal::CaptureStderr();
    { started_t s(ops); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(SDL_IsGameController(index));

    unlink("gamecontrollerdb.txt");
    EXPECT_EQ(chdir(old_cwd), 0);
    rmdir(dir);
    SDL_JoystickDetachVirtual(index);
}

// A mapping in the player's data folder ($XDG_DATA_HOME/velk/, where an
// installed game keeps its files) makes a joystick a controller too.
TEST(Startup, MappingFileInTheDataFolderIsRead)
{
    static const play_ops_t *const ops[] = {&empty_ops, nullptr};
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = 2;
    desc.nbuttons = 4;
    desc.vendor_id = 0x1234;  // a joystick of its own, which no other test maps
    desc.product_id = 0x5678;
    desc.name = "Data Folder Pad";
    int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0);
    ASSERT_FALSE(SDL_IsGameController(index));

    std::string folder = std::string(getenv("XDG_DATA_HOME")) + "/velk";
    mkdir(folder.c_str(), 0700);
    std::string path = folder + "/gamecontrollerdb.txt";
    write_mapping(path, mapping_key(index), "Data Folder Pad");
    testing::internal::CaptureStderr();
    { started_t s(ops); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(SDL_IsGameController(index));

    unlink(path.c_str());
    SDL_JoystickDetachVirtual(index);
}

TEST(StartupDeathTest, NullListAndEmptyListAssert)
{
    static const play_ops_t *const none[] = {nullptr};
    EXPECT_DEATH(play_startup(0, nullptr, nullptr), "Assertion `ops' failed");
    EXPECT_DEATH(play_startup(0, nullptr, none), "Assertion `n_ops > 0' failed");
}

struct startup_failure_t {
    const char *variable;
    const char *value;
    const char *message;
};

TEST(StartupDeathTest, FailuresAreFatal)
{
    static const play_ops_t *const ops[] = {&empty_ops, nullptr};
    // Audio that fails to start or to open is not fatal: the game plays on
    // without sound (music_test.cpp, NoSoundDeviceDeathTest).
    const startup_failure_t cases[] = {
        {"SDL_VIDEODRIVER", "no-such-video", "^Fatal error: Unable to initialize SDL\n$"},
    };
    for (const startup_failure_t &c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        EXPECT_EXIT(
            {
                setenv(c.variable, c.value, 1);
                play_startup(0, nullptr, ops);
            },
            testing::ExitedWithCode(1), c.message);
    }
}

struct no_display_case_t {
    const char *videodriver;  // SDL_VIDEODRIVER, nullptr for unset
    int status;
    const char *message;
};

// No X server on DISPLAY, no Wayland compositor, no console to draw on: SDL
// ends on its offscreen driver, which shows nothing.  The game stops there
// unless that driver was asked for by name.
TEST(StartupDeathTest, NoDisplayIsFatalUnlessOffscreenIsAsked)
{
    if (access("/dev/dri/card0", F_OK) == 0)
        GTEST_SKIP() << "a KMS device: SDL may draw on the console";
    // A display number no server holds (every X server takes its lock
    // file), and a runtime folder without a compositor's socket.
    int number = 5000;
    while (access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0)
        number++;
    const std::string display = ":" + std::to_string(number);
    char runtime[] = "/tmp/velk-test-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);

    static const play_ops_t *const ops[] = {&empty_ops, nullptr};
    const no_display_case_t cases[] = {
        {nullptr, 1, "^Fatal error: Unable to reach a display\n$"},
        {"offscreen", 0, "^$"},
    };
    for (const no_display_case_t &c : cases) {
        SCOPED_TRACE(c.videodriver ? c.videodriver : "(unset)");
        EXPECT_EXIT(
            {
                setenv("DISPLAY", display.c_str(), 1);
                setenv("XDG_RUNTIME_DIR", runtime, 1);
                unsetenv("WAYLAND_DISPLAY");
                if (c.videodriver)
                    setenv("SDL_VIDEODRIVER", c.videodriver, 1);
                else
                    unsetenv("SDL_VIDEODRIVER");
                play_startup(0, nullptr, ops);
                exit(0);
            },
            testing::ExitedWithCode(c.status), c.message);
    }
    rmdir(runtime);
}

// ---------------------------------------------------------------------------
// Contexts and the main loop

TEST(Context, LookupAndEnterAssertOnBadIndices)
{
    static const play_ops_t *const ops[] = {&probe_ops, &probe_ops, &probe_ops, nullptr};
    started_t s(ops);
    EXPECT_DEATH(play_context(nullptr, 0), "Assertion `play' failed");
    EXPECT_DEATH(play_context(s.play, 3), "Assertion `context < play->n_ops' failed");
    EXPECT_DEATH(play_context_enter(nullptr, 0), "Assertion `play' failed");
    EXPECT_DEATH(play_context_enter(s.play, 3), "Assertion `context >= 0 && context < play->n_ops' failed");
    EXPECT_DEATH(play_context_enter(s.play, -1), "Assertion `context >= 0 && context < play->n_ops' failed");
}

// The tables are recorded only at the end of start-up: an initialiser that
// tries to switch contexts is a programming error.
void *init_that_enters(play_t *play, int, char **)
{
    play_context_enter(play, play->n_ops - 1);
    return nullptr;
}

TEST(Context, InitialiserCannotEnter)
{
    static const play_ops_t bad_ops = {init_that_enters, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    static const play_ops_t *const ops[] = {&empty_ops, &bad_ops, nullptr};
    EXPECT_DEATH(play_startup(0, nullptr, ops), "Assertion `play->ops' failed");
}

TEST(Context, EnteringTheCurrentOneDoesNothing)
{
    static const play_ops_t *const ops[] = {&probe_ops, &probe_ops, nullptr};
    started_t s(ops);
    calls.clear();
    play_context_enter(s.play, 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(s.play->entered, 0u);

    play_context_enter(s.play, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"A.leave", "B.enter"}));
    EXPECT_EQ(s.play->current, 1);
    EXPECT_EQ(s.play->entered, 1u);
    EXPECT_EQ(play_context(s.play, -1), &probes[1]);
}

// A switch made in an update gets the new context's enter inside the call
// and its first update in the same frame, before any render; a switch made in
// a dispatch leaves the rest of the queue to the new context's next frame.
TEST(Loop, OrderAcrossSwitchesInUpdateAndDispatch)
{
    static const play_ops_t *const ops[] = {&probe_ops, &probe_ops, nullptr};
    started_t s(ops);
    probes[0].update_enters = 1;
    probes[1].dispatch_code = 1;
    probes[1].dispatch_enters = 0;
    calls.clear();

    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    push_user(1);
    push_user(2);
    push_user(3);
    push_quit();
    push_user(4);

    play_run(s.play);

    EXPECT_EQ(calls, (std::vector<std::string>{
                         "A.update", "A.leave", "B.enter", "B.update", "B.render",  // frame 1
                         "B.dispatch 1", "B.leave", "A.enter",                      // switch in dispatch
                         "A.update", "A.render", "A.dispatch 2", "A.dispatch 3",    // frame 2, then quit
                     }));
    // The quit ends the run at once: the events behind it are left unread.
    EXPECT_EQ(queued_user_codes(), std::vector<int>{4});
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// A render that switches restarts the frame without polling events.
void render_that_enters(play_t *play, void *)
{
    calls.push_back("render");
    if (play->current == 0)
        play_context_enter(play, 1);
}

void update_logged(play_t *, void *)
{
    calls.push_back("update");
}

void dispatch_logged(play_t *play, void *, const SDL_Event *event)
{
    if (event->type == SDL_USEREVENT)
        calls.push_back("dispatch " + std::to_string(play->current));
}

TEST(Loop, SwitchInRenderSkipsEventPhase)
{
    static const play_ops_t switching = {nullptr, nullptr, nullptr, nullptr,
                                         update_logged, render_that_enters, dispatch_logged};
    static const play_ops_t *const ops[] = {&switching, &switching, nullptr};
    started_t s(ops);
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    push_user(1);
    push_quit();

    play_run(s.play);
    EXPECT_EQ(calls, (std::vector<std::string>{"update", "render", "update", "render", "dispatch 1"}));
}

TEST(Loop, QuitAndTerminatingEndTheRun)
{
    static const play_ops_t *const ops[] = {&probe_ops, nullptr};
    for (Uint32 type : {SDL_QUIT, SDL_APP_TERMINATING}) {
        started_t s(ops);
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_Event event;
        SDL_zero(event);
        event.type = type;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
        push_user(7);
        play_run(s.play);
        EXPECT_EQ(calls, (std::vector<std::string>{"A.init", "A.update", "A.render"})) << type;
        EXPECT_EQ(queued_user_codes(), std::vector<int>{7});
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
}

// ---------------------------------------------------------------------------
// Tick timers.  Stamps are set directly where a test needs a known age, so
// only the pause tests wait; tolerances allow for a busy machine.

struct timers_t : testing::Test {
    static const play_ops_t *const ops[2];
    started_t s{ops};
    play_t *play = s.play;
};
const play_ops_t *const timers_t::ops[2] = {&empty_ops, nullptr};

constexpr uint32_t slack_ms = 150;

TEST_F(timers_t, StartAtZeroAndReadTimeSinceStamp)
{
    for (unsigned t = 0; t < PLAY_TICKS_CNT; t++)
        EXPECT_EQ(play->ticks[t], 0u);
    uint32_t now = SDL_GetTicks();
    EXPECT_GE(play_ticks(play, 5), now);  // never restarted: time since SDL started

    play_ticks_reset(play, 5);
    EXPECT_LE(play_ticks(play, 5), slack_ms);

    // Unsigned arithmetic: a stamp "before zero" still gives the right age.
    play->ticks[2] = 0xFFFFFF00u;
    uint32_t age = play_ticks(play, 2);
    EXPECT_GE(age, SDL_GetTicks() + 0x100u - slack_ms);
    EXPECT_LE(age, SDL_GetTicks() + 0x100u);
}

TEST_F(timers_t, ElapsedReturnsOneAndRestartsOnceDurationHasPassed)
{
    struct row_t {
        uint32_t age;       // how long ago the timer was stamped
        uint32_t duration;
        int expected;
    };
    const row_t rows[] = {
        {0, 0, 1},           // a duration of 0 has always passed
        {1000, 1000, 1},     // exactly the duration: not less, so passed
        {5000, 1000, 1},     // late: restarts at now, lateness dropped
        {0, 1000000, 0},
        {999000, 1000000, 0},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(testing::Message() << "age " << r.age << " duration " << r.duration);
        uint32_t now = SDL_GetTicks();
        play->ticks[3] = now - r.age;
        EXPECT_EQ(play_ticks_elapsed(play, 3, r.duration), r.expected);
        if (r.expected)
            EXPECT_GE(play->ticks[3], now);  // restarted at the current tick
        else
            EXPECT_EQ(play->ticks[3], now - r.age);
    }
    // Duration 0: every call passes and restarts.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(play_ticks_elapsed(play, 4, 0), 1);
    EXPECT_LE(play_ticks(play, 4), slack_ms);
}

TEST_F(timers_t, PauseShiftsAllTenTimers)
{
    for (unsigned t = 0; t < PLAY_TICKS_CNT; t++)
        play->ticks[t] = SDL_GetTicks() - 1000 * (t + 1);
    std::array<uint32_t, PLAY_TICKS_CNT> before;
    for (unsigned t = 0; t < PLAY_TICKS_CNT; t++)
        before[t] = SDL_GetTicks() - play->ticks[t];

    play_ticks_pause(play);
    SDL_Delay(500);
    // The query settles the pause: the queried timer reads what it read at
    // the pause, and so does every other one.
    uint32_t read = play_ticks(play, 7);
    EXPECT_GE(read, before[7]);
    EXPECT_LT(read, before[7] + slack_ms);
    EXPECT_EQ(play->paused, 0u);
    for (unsigned t = 0; t < PLAY_TICKS_CNT; t++) {
        uint32_t age = SDL_GetTicks() - play->ticks[t];
        EXPECT_GE(age, before[t]) << t;
        EXPECT_LT(age, before[t] + slack_ms) << t;
    }
}

TEST_F(timers_t, SecondPauseKeepsTheFirstStamp)
{
    play_ticks_reset(play, 0);
    play_ticks_pause(play);
    uint32_t stamp = play->pause_ticks;
    SDL_Delay(300);
    play_ticks_pause(play);
    EXPECT_EQ(play->pause_ticks, stamp);
    SDL_Delay(300);
    // Both waits are removed, not only the one after the second pause.
    EXPECT_LT(play_ticks(play, 0), slack_ms);
}

TEST_F(timers_t, ResetAndElapsedAlsoSettleThePause)
{
    play_ticks_reset(play, 1);
    play_ticks_pause(play);
    SDL_Delay(300);
    play_ticks_reset(play, 0);
    EXPECT_EQ(play->paused, 0u);
    EXPECT_LT(play_ticks(play, 1), slack_ms);

    play_ticks_pause(play);
    SDL_Delay(300);
    EXPECT_EQ(play_ticks_elapsed(play, 1, 250), 0);
    EXPECT_EQ(play->paused, 0u);
}

// A stopped pause survives reads and restarts; the resume removes the stopped time
// from every timer, and a restart made while stopped counts from the resume.
TEST_F(timers_t, HeldPauseOutlastsReadsUntilTheResume)
{
    play_ticks_reset(play, 0);
    play_ticks_reset(play, 1);
    SDL_Delay(200);
    play_ticks_stop(play);
    uint32_t at_stop = play_ticks(play, 0);
    SDL_Delay(300);
    EXPECT_EQ(play_ticks(play, 0), at_stop);  // a read does not end it
    EXPECT_EQ(play_ticks_elapsed(play, 0, 10000), 0);
    EXPECT_EQ(play->paused, 1u);
    play_ticks_reset(play, 2);
    EXPECT_EQ(play_ticks(play, 2), 0u);
    play_ticks_pause(play);  // a lazy pause meanwhile changes nothing
    SDL_Delay(300);
    EXPECT_EQ(play_ticks(play, 1), at_stop);
    play_ticks_resume(play);
    EXPECT_EQ(play->paused, 0u);
    EXPECT_EQ(play->stopped, 0u);
    EXPECT_GE(play_ticks(play, 0), at_stop);
    EXPECT_LT(play_ticks(play, 0), at_stop + slack_ms);
    EXPECT_LT(play_ticks(play, 2), slack_ms);
}

// The resume ends a lazy pause at once too, and does nothing without one.
TEST_F(timers_t, ResumeEndsALazyPauseNow)
{
    play_ticks_reset(play, 0);
    play_ticks_pause(play);
    SDL_Delay(300);
    play_ticks_resume(play);
    EXPECT_EQ(play->paused, 0u);
    SDL_Delay(200);
    uint32_t t = play_ticks(play, 0);
    EXPECT_GE(t, 200u);
    EXPECT_LT(t, 200u + slack_ms);
    play_ticks_resume(play);
    EXPECT_GE(play_ticks(play, 0), t);
}

TEST_F(timers_t, IndexTenAsserts)
{
    EXPECT_DEATH(play_ticks(play, PLAY_TICKS_CNT), "Assertion `timer < PLAY_TICKS_CNT' failed");
    EXPECT_DEATH(play_ticks_reset(play, PLAY_TICKS_CNT), "Assertion `timer < PLAY_TICKS_CNT' failed");
    EXPECT_DEATH(play_ticks_elapsed(play, PLAY_TICKS_CNT, 0), "Assertion `timer < PLAY_TICKS_CNT' failed");
    EXPECT_DEATH(play_ticks(nullptr, 0), "Assertion `play' failed");
}

}  // namespace

int main(int argc, char **argv)
{
    test_home_enter();  // nothing of the user's home read or written
    // Real SDL without a display or a sound card.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Start-up reads the player's data folder: a temporary one, not the user's.
    static char data_home[] = "/tmp/play-test-data-XXXXXX";
    if (!mkdtemp(data_home)) {
        perror("mkdtemp");
        return 1;
    }
    setenv("XDG_DATA_HOME", data_home, 1);
    testing::InitGoogleTest(&argc, argv);
    // SDL runs threads (audio): death tests re-run the test in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}

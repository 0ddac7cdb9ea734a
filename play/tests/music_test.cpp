// Tests of the background music against the real SDL_mixer.  SDL's disk audio
// driver writes the mixed stream to a file (44100 Hz, signed 16-bit, stereo),
// so a test can tell silence from a playing tone.  The tracks are sine tones
// made at build time: "short" lasts 0.3 s, "long" and "other" 5 s.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "play.h"
#include "test-home.h"

namespace {

std::string track(const char *name)
{
    return std::string(PLAY_MUSIC_DIR) + "/" + name + ".ogg";
}

std::string disk_file;

// One framework state per process, as in the program; kept reachable.
play_t *the_play;
const play_ops_t empty_ops = {};

play_t *shared_play()
{
    static const play_ops_t *const ops[] = {&empty_ops, nullptr};
    if (!the_play)
        the_play = play_startup(0, nullptr, ops);
    return the_play;
}

// The mixer's device lock: the hook writes the fields under it on the audio
// thread, so the tests read them under it too.  The mixer's device is the
// only one open and the first id SDL_OpenAudioDevice gives out is 2.
struct audio_lock_t {
    SDL_AudioDeviceID id = 0;
    audio_lock_t()
    {
        for (SDL_AudioDeviceID d = 2; d < 66 && !id; d++)
            if (SDL_GetAudioDeviceStatus(d) != SDL_AUDIO_STOPPED)
                id = d;
        EXPECT_NE(id, 0u);
        SDL_LockAudioDevice(id);
    }
    ~audio_lock_t() { SDL_UnlockAudioDevice(id); }
};

struct music_state_t {
    Mix_Music *music;
    std::string file;
    std::string next_file;  // "" when nothing is queued
    int flags;
    int next_flags;
    bool playing;
};

music_state_t snapshot(play_t *play)
{
    audio_lock_t lock;
    return {play->music,
            play->music_file ? play->music_file : "",
            play->next_music_file ? play->next_music_file : "",
            play->music_flags,
            play->next_music_flags,
            Mix_PlayingMusic() != 0};
}

// Back to "no music loaded", as after start-up.
void forget_music(play_t *play)
{
    audio_lock_t lock;
    free(play->next_music_file);
    play->next_music_file = nullptr;
    play->next_music_flags = 0;
    play->music_flags = 0;  // no loop from the hook inside the halt
    Mix_HaltMusic();
    if (play->music)
        Mix_FreeMusic(play->music);
    free(play->music_file);
    play->music_file = nullptr;
    play->music = nullptr;
    Mix_ResumeMusic();
    Mix_VolumeMusic(100);
}

// The loudest sample of the last `ms` milliseconds the disk driver wrote.
int tail_peak(int ms)
{
    FILE *f = fopen(disk_file.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "no audio output in " << disk_file;
        return -1;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f) / 4 * 4;
    long want = (long)ms * 44100 / 1000 * 4;
    long from = size > want ? size - want : 0;
    fseek(f, from, SEEK_SET);
    std::vector<int16_t> samples((size_t)(size - from) / 2);
    size_t n = fread(samples.data(), 2, samples.size(), f);
    fclose(f);
    int peak = 0;
    for (size_t i = 0; i < n; i++)
        peak = std::max(peak, std::abs((int)samples[i]));
    return peak;
}

// A tone at volume 100 of 128 peaks near 12800; silence is exactly 0.
constexpr int loud = 3000;
constexpr int quiet = 100;

struct music_t : testing::Test {
    play_t *play = shared_play();
    void SetUp() override { forget_music(play); }
    void TearDown() override { forget_music(play); }
};

TEST_F(music_t, PlaysOnceAndStaysLoaded)
{
    play_music_set(play, 0, "%s", track("short").c_str());
    music_state_t s = snapshot(play);
    EXPECT_NE(s.music, nullptr);
    EXPECT_EQ(s.file, track("short"));
    EXPECT_EQ(s.flags, 0);
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(Mix_VolumeMusic(-1), 100);

    SDL_Delay(900);
    s = snapshot(play);
    EXPECT_FALSE(s.playing);
    EXPECT_NE(s.music, nullptr);  // the hook leaves a finished track loaded
    EXPECT_EQ(s.file, track("short"));
    EXPECT_LT(tail_peak(200), quiet);
}

// A 0.3 s looping track is still heard after a second; it was set with a
// fade-in, but its restarts come at full volume without fading.
TEST_F(music_t, LoopRestartsWithoutFade)
{
    play_music_set(play, PLAY_MUSIC_LOOP | PLAY_MUSIC_FADE_IN, "%s", track("short").c_str());
    EXPECT_EQ(Mix_FadingMusic(), MIX_FADING_IN);
    SDL_Delay(1000);
    music_state_t s = snapshot(play);
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(s.flags, PLAY_MUSIC_LOOP | PLAY_MUSIC_FADE_IN);
    EXPECT_EQ(Mix_FadingMusic(), MIX_NO_FADING);
    EXPECT_GT(tail_peak(300), loud);
}

TEST_F(music_t, FadeInStartsQuietAndRises)
{
    play_music_set(play, PLAY_MUSIC_FADE_IN, "%s", track("long").c_str());
    EXPECT_EQ(Mix_FadingMusic(), MIX_FADING_IN);
    SDL_Delay(250);
    int early = tail_peak(150);
    SDL_Delay(1250);
    int late = tail_peak(150);
    EXPECT_EQ(Mix_FadingMusic(), MIX_NO_FADING);
    EXPECT_GT(late, loud);
    EXPECT_LT(early, late / 2);
}

// Keep-same leaves the playing track alone: no restart, no volume change,
// no resume.  Without the flag the same path is loaded and started afresh.
TEST_F(music_t, KeepSameLeavesTheTrackAlone)
{
    play_music_set(play, PLAY_MUSIC_LOOP | PLAY_MUSIC_KEEP_SAME, "%s", track("long").c_str());
    Mix_Music *first = snapshot(play).music;
    SDL_Delay(400);
    Mix_VolumeMusic(50);
    play_music_pause();
    double position = Mix_GetMusicPosition(first);
    EXPECT_GT(position, 0.2);

    play_music_set(play, PLAY_MUSIC_LOOP | PLAY_MUSIC_KEEP_SAME, "%s", track("long").c_str());
    EXPECT_EQ(snapshot(play).music, first);
    EXPECT_EQ(Mix_VolumeMusic(-1), 50);
    EXPECT_EQ(Mix_PausedMusic(), 1);
    EXPECT_DOUBLE_EQ(Mix_GetMusicPosition(first), position);

    play_music_set(play, PLAY_MUSIC_LOOP, "%s", track("long").c_str());
    music_state_t s = snapshot(play);
    EXPECT_NE(s.music, first);
    EXPECT_EQ(Mix_VolumeMusic(-1), 100);
    EXPECT_EQ(Mix_PausedMusic(), 0);
    EXPECT_LT(Mix_GetMusicPosition(s.music), position);
}

TEST_F(music_t, OptionalMissingFileIsIgnoredSilently)
{
    play_music_set(play, 0, "%s", track("long").c_str());
    Mix_Music *first = snapshot(play).music;
    testing::internal::CaptureStderr();
    play_music_set(play, PLAY_MUSIC_OPTIONAL, "%s", track("missing").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    music_state_t s = snapshot(play);
    EXPECT_EQ(s.music, first);
    EXPECT_EQ(s.file, track("long"));
    EXPECT_TRUE(s.playing);
}

TEST_F(music_t, QueueWithNothingLoadedStartsAtOnce)
{
    play_music_set(play, PLAY_MUSIC_QUEUE | PLAY_MUSIC_LOOP, "%s", track("long").c_str());
    music_state_t s = snapshot(play);
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(s.file, track("long"));
    EXPECT_EQ(s.next_file, "");
    EXPECT_EQ(s.flags, PLAY_MUSIC_QUEUE | PLAY_MUSIC_LOOP);  // kept whole
}

// Requests queued during a 0.3 s track, and what plays once it has ended.
struct queue_row_t {
    const char *name;
    int first_flags;
    std::vector<std::pair<const char *, int>> queued;  // track and flags, in order
    const char *then_file;                            // loaded after the end
    bool then_playing;
    bool same_music;                                  // the first track object stays
};

// Rows print as their names, so test listings stay the same from run to run.
void PrintTo(const queue_row_t &row, std::ostream *os)
{
    *os << row.name;
}

class queue_t : public music_t, public testing::WithParamInterface<queue_row_t> {};

TEST_P(queue_t, AppliedWhenTheTrackEnds)
{
    const queue_row_t &r = GetParam();
    play_music_set(play, r.first_flags, "%s", track("short").c_str());
    Mix_Music *first = snapshot(play).music;
    for (const auto &[name, flags] : r.queued)
        play_music_set(play, flags, "%s", track(name).c_str());

    music_state_t s = snapshot(play);
    EXPECT_EQ(s.file, track("short"));  // nothing changes before the end
    EXPECT_EQ(s.next_file, track(r.queued.back().first));
    EXPECT_EQ(s.next_flags, r.queued.back().second & ~PLAY_MUSIC_QUEUE);

    SDL_Delay(900);
    s = snapshot(play);
    EXPECT_EQ(s.file, track(r.then_file));
    EXPECT_EQ(s.next_file, "");
    EXPECT_EQ(s.next_flags, 0);
    EXPECT_EQ(s.playing, r.then_playing);
    EXPECT_EQ(s.music == first, r.same_music);
    if (r.then_playing) {
        EXPECT_GT(tail_peak(200), loud);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Music, queue_t,
    testing::Values(
        queue_row_t{"SecondOfTwoWins", 0,
                    {{"long", PLAY_MUSIC_QUEUE}, {"other", PLAY_MUSIC_QUEUE | PLAY_MUSIC_LOOP}},
                    "other", true, false},
        queue_row_t{"QueueWinsOverLoop", PLAY_MUSIC_LOOP, {{"long", PLAY_MUSIC_QUEUE}}, "long", true, false},
        queue_row_t{"KeptSameTrackLoopsOn", PLAY_MUSIC_LOOP,
                    {{"short", PLAY_MUSIC_QUEUE | PLAY_MUSIC_KEEP_SAME}}, "short", true, true},
        queue_row_t{"MissingOptionalLoopsOn", PLAY_MUSIC_LOOP,
                    {{"missing", PLAY_MUSIC_QUEUE | PLAY_MUSIC_OPTIONAL}}, "short", true, true},
        queue_row_t{"MissingOptionalThenSilence", 0,
                    {{"missing", PLAY_MUSIC_QUEUE | PLAY_MUSIC_OPTIONAL}}, "short", false, true}),
    [](const testing::TestParamInfo<queue_row_t> &info) { return std::string(info.param.name); });

// The main thread keeps queueing while a looping 0.3 s track ends again and
// again on the audio thread, whose hook takes and applies each request.  The
// requests change nothing (same track kept, missing optional file), so the
// track loops on; under ThreadSanitizer this is the race check of the fields.
TEST_F(music_t, QueueingWhileTracksEndStaysConsistent)
{
    play_music_set(play, PLAY_MUSIC_LOOP, "%s", track("short").c_str());
    const std::string keep = track("short"), missing = track("missing");
    int requests = 0;
    for (Uint64 end = SDL_GetTicks64() + 1500; SDL_GetTicks64() < end; requests++) {
        if (requests % 2)
            play_music_set(play, PLAY_MUSIC_QUEUE | PLAY_MUSIC_KEEP_SAME | PLAY_MUSIC_LOOP, "%s", keep.c_str());
        else
            play_music_set(play, PLAY_MUSIC_QUEUE | PLAY_MUSIC_OPTIONAL, "%s", missing.c_str());
        SDL_Delay(1);
    }
    EXPECT_GT(requests, 100);
    SDL_Delay(500);  // the last request is applied at the next end
    music_state_t s = snapshot(play);
    EXPECT_EQ(s.file, keep);
    EXPECT_EQ(s.next_file, "");
    EXPECT_TRUE(s.playing);
    EXPECT_GT(tail_peak(200), loud);
}

// Replacing a track drops what was queued for it.
TEST_F(music_t, ImmediateSetDropsTheQueue)
{
    play_music_set(play, 0, "%s", track("short").c_str());
    play_music_set(play, PLAY_MUSIC_QUEUE, "%s", track("other").c_str());
    play_music_set(play, 0, "%s", track("long").c_str());
    music_state_t s = snapshot(play);
    EXPECT_EQ(s.file, track("long"));
    EXPECT_EQ(s.next_file, "");
    SDL_Delay(600);
    EXPECT_EQ(snapshot(play).file, track("long"));
}

TEST_F(music_t, PauseThenSetIsHeard)
{
    play_music_set(play, 0, "%s", track("long").c_str());
    play_music_pause();
    SDL_Delay(400);
    EXPECT_EQ(Mix_PausedMusic(), 1);
    EXPECT_LT(tail_peak(200), quiet);

    play_music_set(play, 0, "%s", track("other").c_str());
    EXPECT_EQ(Mix_PausedMusic(), 0);
    SDL_Delay(400);
    EXPECT_GT(tail_peak(200), loud);

    play_music_pause();
    play_music_resume();
    EXPECT_EQ(Mix_PausedMusic(), 0);
}

// A path of "./" steps that is exactly 255 characters long names the short
// track; 45 more characters after it are cut off before loading.
std::string padded_path(size_t length, const char *tail)
{
    std::string head = std::string(PLAY_MUSIC_DIR) + "/";
    size_t pad = length - head.size() - std::string(tail).size();
    std::string path = head;
    if (pad % 2)
        path += "/";
    for (size_t i = 0; i < pad / 2; i++)
        path += "./";
    return path + tail;
}

TEST_F(music_t, LongPathIsCutTo255)
{
    std::string path = padded_path(255, "short.ogg");
    ASSERT_EQ(path.size(), 255u);
    play_music_set(play, 0, "%s%s", path.c_str(), std::string(45, 'x').c_str());
    music_state_t s = snapshot(play);
    EXPECT_NE(s.music, nullptr);
    EXPECT_EQ(s.file, path);
    EXPECT_TRUE(s.playing);
}

std::string regex_escape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

TEST_F(music_t, MissingFileIsFatalWithPathAndReason)
{
    const std::string missing = track("missing");
    const std::string long_missing = padded_path(255, "missing.ogg");
    struct row_t {
        std::string argument;  // what the caller formats
        std::string path;      // what is loaded and named
    } rows[] = {
        {missing, missing},
        {long_missing + std::string(45, 'y'), long_missing},
    };
    for (const row_t &r : rows) {
        // SDL's reason is whatever the mixer reports for this path.
        ASSERT_EQ(Mix_LoadMUS(r.path.c_str()), nullptr);
        std::string reason = SDL_GetError();
        ASSERT_FALSE(reason.empty());
        EXPECT_EXIT(play_music_set(play, 0, "%s", r.argument.c_str()), testing::ExitedWithCode(1),
                    "^" + regex_escape("Fatal error: Unable to load music \"" + r.path + "\", reason: \"" +
                                       reason + "\"\n") + "$");
    }
}

// A queued file that fails to load is found out by the hook, on the audio
// thread, when the current track ends.  The fatal error ends the process from
// there at once, with the mixer's lock still held by that thread, and must
// not run SDL's teardown under the main thread's feet (ThreadSanitizer sees a
// locked mutex destroyed if it does).
TEST_F(music_t, QueuedMissingFileIsFatalWhenTheTrackEnds)
{
    const std::string missing = track("missing");
    ASSERT_EQ(Mix_LoadMUS(missing.c_str()), nullptr);
    std::string reason = SDL_GetError();
    EXPECT_EXIT(
        {
            play_music_set(play, 0, "%s", track("short").c_str());
            play_music_set(play, PLAY_MUSIC_QUEUE, "%s", missing.c_str());
            SDL_Delay(3000);
            fprintf(stderr, "still running\n");
            exit(2);
        },
        testing::ExitedWithCode(1),
        "^" + regex_escape("Fatal error: Unable to load music \"" + missing + "\", reason: \"" + reason + "\"\n") +
            "$");
}

// ---------------------------------------------------------------------------
// Files found from anywhere.  The test's executable lies in the build folder
// beside music/, which holds the tracks: a relative name "music/..." is found
// there from any working directory, and keeps its name as written.

struct elsewhere_t {
    char old_cwd[4096] = {0};
    std::string dir;
    elsewhere_t()
    {
        char pattern[] = "/tmp/play-music-cwd-XXXXXX";
        dir = mkdtemp(pattern);
        EXPECT_NE(getcwd(old_cwd, sizeof(old_cwd)), nullptr);
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~elsewhere_t()
    {
        EXPECT_EQ(chdir(old_cwd), 0);
        EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    }
};

TEST_F(music_t, RelativeNameFoundBesideTheExecutable)
{
    elsewhere_t elsewhere;
    play_music_set(play, PLAY_MUSIC_KEEP_SAME, "music/long.ogg");
    music_state_t s = snapshot(play);
    ASSERT_NE(s.music, nullptr);
    EXPECT_EQ(s.file, "music/long.ogg");
    EXPECT_TRUE(s.playing);
    EXPECT_NEAR(Mix_MusicDuration(s.music), 5.0, 0.1);

    // Keep-same compares the name as written.
    Mix_VolumeMusic(50);
    play_music_set(play, PLAY_MUSIC_KEEP_SAME, "music/long.ogg");
    EXPECT_EQ(snapshot(play).music, s.music);
    EXPECT_EQ(Mix_VolumeMusic(-1), 50);
    std::string absolute = track("long");
    play_music_set(play, PLAY_MUSIC_KEEP_SAME, "%s", absolute.c_str());
    EXPECT_NE(snapshot(play).music, s.music);
    EXPECT_EQ(snapshot(play).file, absolute);
}

// The working directory comes first: a "music/short.ogg" there (here a copy
// of the 5 s track) wins over the one beside the executable.
TEST_F(music_t, WorkingDirectoryComesFirst)
{
    elsewhere_t elsewhere;
    ASSERT_EQ(mkdir("music", 0755), 0);
    ASSERT_EQ(system(("cp '" + track("long") + "' music/short.ogg").c_str()), 0);
    play_music_set(play, 0, "music/short.ogg");
    music_state_t s = snapshot(play);
    ASSERT_NE(s.music, nullptr);
    EXPECT_EQ(s.file, "music/short.ogg");
    EXPECT_NEAR(Mix_MusicDuration(s.music), 5.0, 0.1);
}

// Found nowhere: the fatal line names the file as the caller wrote it, with
// SDL's reason for that name.
TEST_F(music_t, FoundNowhereIsFatalWithTheNameAsWritten)
{
    elsewhere_t elsewhere;
    ASSERT_EQ(Mix_LoadMUS("assets/game.ogg"), nullptr);
    std::string reason = SDL_GetError();
    EXPECT_EXIT(play_music_set(play, 0, "assets/game.ogg"), testing::ExitedWithCode(1),
                "^" + regex_escape("Fatal error: Unable to load music \"assets/game.ogg\", reason: \"" + reason +
                                   "\"\n") + "$");
}

// ---------------------------------------------------------------------------
// No sound device: one warning line with SDL's reason, then SDL's dummy
// driver with the same format, and the music keeps its own time as with
// sound: a 0.3 s track is still playing after 0.15 s, and when it ends the
// hook applies the request queued behind it.  Each case in a fresh process,
// since SDL starts once per process.

[[noreturn]] void start_without_sound(const char *driver, const char *disk_file_name)
{
    setenv("SDL_AUDIODRIVER", driver, 1);
    if (disk_file_name)
        setenv("SDL_DISKAUDIOFILE", disk_file_name, 1);
    play_t *play = shared_play();
    int freq = 0, channels = 0;
    Uint16 format = 0;
    Mix_QuerySpec(&freq, &format, &channels);
    fprintf(stderr, "%s, %d Hz, format %#x, %d channels, %d effect channels\n", SDL_GetCurrentAudioDriver(), freq,
            format, channels, Mix_AllocateChannels(-1));

    Uint64 start = SDL_GetTicks64();
    play_music_set(play, 0, "%s", track("short").c_str());
    play_music_set(play, PLAY_MUSIC_QUEUE, "%s", track("other").c_str());
    SDL_Delay(150);
    bool queued_at_150ms = snapshot(play).next_file == track("other");
    bool applied = false;
    while (!applied && SDL_GetTicks64() - start < 5000) {
        SDL_Delay(20);
        applied = snapshot(play).file == track("other");
    }
    fprintf(stderr, "queued at 150 ms %d, applied after %d\n", queued_at_150ms,
            applied && SDL_GetTicks64() - start >= 250);
    exit(0);
}

struct no_sound_row_t {
    const char *why;
    const char *driver;
    const char *disk_file;  // null: not set
};

// The warning ends with SDL's reason, whose words are SDL's to change: the
// line is checked by its prefix and for a reason after it.
TEST(NoSoundDeviceDeathTest, PlaysOnThroughTheDummyDriver)
{
    const no_sound_row_t rows[] = {
        // The audio subsystem does not start: the framework starts without audio.
        {"no such driver", "no-such-audio", nullptr},
        // The driver starts but its device does not open.
        {"a device that does not open", "disk", "/nonexistent/dir/out.raw"},
    };
    for (const no_sound_row_t &r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EXIT(start_without_sound(r.driver, r.disk_file), testing::ExitedWithCode(0),
                    "^" + regex_escape("Warning: Unable to open audio, playing without sound: ") + "[^\n]+\n" +
                        regex_escape("dummy, 44100 Hz, format 0x8010, 2 channels, 32 effect channels\n"
                                     "queued at 150 ms 1, applied after 1\n") +
                        "$");
    }
}

}  // namespace

// SDL's disk driver announces itself with two critical log lines; they would
// precede every fatal message, so they are dropped.  Everything else passes.
static void SDLCALL quiet_disk_log(void *, int category, SDL_LogPriority priority, const char *message)
{
    if (category == SDL_LOG_CATEGORY_AUDIO && priority == SDL_LOG_PRIORITY_CRITICAL)
        return;
    fprintf(stderr, "%s\n", message);
}

static void remove_disk_file(void)
{
    unlink(disk_file.c_str());
}

int main(int argc, char **argv)
{
    test_home_enter();  // nothing of the user's home read or written
    disk_file = "/tmp/play-music-" + std::to_string(getpid()) + ".raw";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", disk_file.c_str(), 1);
    SDL_LogSetOutputFunction(quiet_disk_log, nullptr);
    // Start-up reads the player's data folder: a temporary one, not the user's.
    static char data_home[] = "/tmp/play-music-data-XXXXXX";
    if (!mkdtemp(data_home)) {
        perror("mkdtemp");
        return 1;
    }
    setenv("XDG_DATA_HOME", data_home, 1);
    atexit(remove_disk_file);  // also in death-test children, which exit(1)
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}

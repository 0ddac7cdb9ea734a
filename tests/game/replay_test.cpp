// Records of games: the file's reader on damaged and foreign files, and the
// real game recording and playing back through its own update, under the
// fake clock at several display rates.
//
// The program is started for real (window, GL context, audio on SDL's dummy
// driver) with the root and game contexts, as in game_test.cpp.  The walk is
// written into SDL's keyboard state, which the input step reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "count-alloc.h"
#include "fake-clock.h"
#include "game-internal.h"
#include "generators.h"
#include "game-testing.h"
#include "random.h"
#include "share.h"
#include "headless.h"
#include "murv.h"
#include "play.h"

namespace {

std::string source_file(const char *name)
{
    return std::string("tests/replays/") + name;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// --- The random numbers ----------------------------------------------------

// Every build draws glibc's unseeded rand(), whatever its C library, and
// plays back the records of the browser's own rand() of earlier releases.
TEST(Random, EveryBuildDrawsGlibcsNumbersAndOlderBrowsersRecordsTheirOwn)
{
    struct {
        const char *generator;
        uint32_t first[5];
    } cases[] = {
        {"glibc", {1804289383u, 846930886u, 1681692777u, 1714636915u, 1957747793u}},
        {"emscripten-musl", {0u, 740882966u, 1616430695u, 1708849955u, 1669437588u}},
    };
    EXPECT_STREQ(random_generator(), "glibc");
    EXPECT_STREQ(RANDOM_GENERATORS[0], "glibc");
    for (const auto &c : cases) {
        ASSERT_TRUE(random_restart(c.generator, 0));
        EXPECT_STREQ(random_generator(), c.generator);
        for (uint32_t want : c.first)
            EXPECT_EQ(random_draw(), want) << c.generator;
        EXPECT_EQ(random_draws(), 5u);
    }
    // The 10,000th number, after a restart that skips the 9,999 before it.
    ASSERT_TRUE(random_restart("glibc", 9999));
    EXPECT_EQ(random_draw(), 1908609430u);
    EXPECT_EQ(random_draws(), 10000u);
    // A name the game cannot draw again changes nothing.
    EXPECT_FALSE(random_restart("apple-libc", 0));
    EXPECT_STREQ(random_generator(), "glibc");
    EXPECT_EQ(random_draws(), 10000u);
}

#if defined(__GLIBC__)
// The game's own copy of the sequence, which the other C libraries' builds
// draw from, is glibc's rand() number for number.
TEST(Random, TheGamesCopyOfGlibcsSequenceIsGlibcsOwn)
{
    glibc_rand_t g{};
    glibc_rand_start(&g);
    srand(1);
    for (int k = 0; k < 1000000; k++)
        ASSERT_EQ(glibc_rand_next(&g), rand()) << "number " << k;
}
#endif

// --- Recording -------------------------------------------------------------

// The inputs part of the text written for a record.
std::string inputs_of(const replay_t *r)
{
    std::string text(replay_text_size(r), '\0');
    text.resize(replay_write(r, text.data(), text.size()));
    size_t from = text.find("inputs\n") + 7;
    return text.substr(from, text.find("score ") - from);
}

TEST(ReplayRecord, StepsMakeRunsAndEventsEndThem)
{
    const uint8_t E = replay_walk_code(1, 0, 1), N = replay_walk_code(0, 1, 1), STILL = replay_walk_code(0, 0, 0);
    struct Case {
        const char *what;
        std::vector<int> steps;  // a walk code, or -1 - an event
        const char *inputs;
    } cases[] = {
        {"nothing", {}, ""},
        {"one run", {E, E, E}, "3 e\n"},
        {"runs", {E, E, N, STILL, STILL, E}, "2 e\n1 n\n2 .\n1 e\n"},
        {"an event between steps of one walk",
         {E, E, -1 - REPLAY_TV_GONE, E, -1 - REPLAY_PAUSE, -1 - REPLAY_RESUME, E},
         "2 e\ntv-gone\n1 e\npause\nresume\n1 e\n"},
        {"an event first", {-1 - REPLAY_PAUSE, N, N}, "pause\n2 n\n"},
    };
    for (const Case &c : cases) {
        replay_t r = {};
        ASSERT_TRUE(replay_init(&r, 16, 4));
        replay_clear(&r, "test", random_generator(), 0);
        uint32_t steps = 0;
        for (int step : c.steps) {
            if (step < 0) {
                replay_add_event(&r, (uint8_t)(-1 - step));
            } else {
                replay_add_step(&r, (uint8_t)step);
                steps++;
            }
        }
        EXPECT_EQ(inputs_of(&r), c.inputs) << c.what;
        EXPECT_EQ(r.steps, steps) << c.what;
        EXPECT_FALSE(r.lost) << c.what;
        replay_free(&r);
    }
}

TEST(ReplayRecord, AHashIsDueAtEveryThirtiethStep)
{
    replay_t r = {};
    ASSERT_TRUE(replay_init(&r, 4, 4));
    replay_clear(&r, "test", random_generator(), 0);
    std::vector<uint32_t> due;
    for (uint32_t step = 1; step <= 95; step++) {
        replay_add_step(&r, replay_walk_code(0, 0, 0));
        if (replay_hash_due(&r)) {
            due.push_back(r.steps);
            replay_add_hash(&r, step);
        }
    }
    EXPECT_EQ(due, (std::vector<uint32_t>{30, 60, 90}));
    replay_free(&r);
}

// --- The reader ----------------------------------------------------------

// A small good record: 45 steps, so one hash.
const char good[] =
    "velk replay 1\n"
    "version 1.1.0\n"
    "random GENERATOR\n"
    "draws 0\n"
    "rate 30\n"
    "inputs\n"
    "10 .\n"
    "20 ne\n"
    "tv-gone\n"
    "pause\n"
    "resume\n"
    "15 0\n"
    "score 420\n"
    "hash 30 0123456789abcdef\n"
    "final fedcba9876543210\n"
    "end\n";

std::string good_text(void)
{
    std::string s = good;
    s.replace(s.find("GENERATOR"), 9, random_generator());
    return s;
}

// The good record with its first `from` replaced by `to`.
std::string damaged(const std::string &from, const std::string &to)
{
    std::string s = good_text();
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
}

TEST(ReplayRead, AGoodRecord)
{
    std::string text = good_text();
    replay_t r = {};
    char error[256];
    ASSERT_TRUE(replay_read(&r, text.data(), text.size(), random_generator(), error, sizeof(error))) << error;
    EXPECT_EQ(r.steps, 45u);
    EXPECT_EQ(r.score, 420u);
    EXPECT_EQ(r.n_items, 6u);
    ASSERT_EQ(r.n_hashes, 1u);
    EXPECT_EQ(r.hashes[0], 0x0123456789abcdefull);
    EXPECT_EQ(r.final_hash, 0xfedcba9876543210ull);
    int x, y, asked;
    replay_walk_of(r.items[1].walk, &x, &y, &asked);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 1);
    EXPECT_EQ(asked, 1);
    // Written again, byte for byte.
    std::vector<char> out(replay_text_size(&r));
    EXPECT_EQ(std::string(out.data(), replay_write(&r, out.data(), out.size())), text);
    replay_free(&r);
}

TEST(ReplayRead, DamagedAndForeignFilesGiveOneLineNamingWhere)
{
    struct Case {
        const char *what;
        std::string text;
        std::string error;  // the whole message
    } cases[] = {
        {"empty", "", "line 1: not a replay: the first line must be \"velk replay 1\""},
        {"another file", "velk best score 1\n420\n", "line 1: not a replay: the first line must be \"velk replay 1\""},
        {"a later format", damaged("velk replay 1", "velk replay 2"),
         "line 1: version 2 of the replay format; this game reads version 1"},
        {"another generator", damaged(std::string("random ") + random_generator(), "random other-libc"),
         (std::string("line 3: recorded with the random numbers of other-libc; this game draws those of ") +
          random_generator())},
        {"another step rate", damaged("rate 30", "rate 60"), "line 5: recorded at 60 steps a second; this game steps 30"},
        {"draws past a day of play", damaged("draws 0", "draws 99014401"),
         "line 4: expected \"draws\" and a number up to 99014400"},
        {"draws far past it", damaged("draws 0", "draws 1000000000"),
         "line 4: expected \"draws\" and a number up to 99014400"},
        {"draws with a leading zero", damaged("draws 0", "draws 01"),
         "line 4: expected \"draws\" and a number up to 99014400"},
        {"no version", damaged("version 1.1.0\n", ""), "line 2: expected \"version\" and the game's version"},
        {"a zero run", damaged("10 .", "0 ."), "line 7: a run's steps must be a number from 1 to 2592000"},
        {"an unknown walk", damaged("20 ne", "20 up"), "line 8: a run's walk must be one of . 0 n ne e se s sw w nw"},
        {"an unknown event", damaged("pause", "jump"),
         "line 10: expected a run of steps (\"12 ne\"), an event or \"score\""},
        {"more than a day", damaged("10 .", "2592000 .\n1 ."), "line 8: more steps than a day of play"},
        {"a hash missing", damaged("hash 30 0123456789abcdef\n", ""), "line 14: expected \"hash 30\" and 16 hex digits"},
        {"a hash out of place", damaged("hash 30", "hash 60"), "line 14: expected \"hash 30\" and 16 hex digits"},
        {"a hash too short", damaged("0123456789abcdef", "0123456789abcde"),
         "line 14: expected \"hash 30\" and 16 hex digits"},
        {"a hash in capitals", damaged("fedcba9876543210", "FEDCBA9876543210"),
         "line 15: expected \"final\" and 16 hex digits"},
        {"a carriage return inside a line", damaged("score 420\n", "score 4\r20\n"), "line 13: a stray control character"},
        {"a carriage return for a newline", damaged("score 420\n", "score 420\r"), "line 13: a stray control character"},
        {"two carriage returns", damaged("score 420\n", "score 420\r\r\n"), "line 13: a stray control character"},
        {"five events between two steps", damaged("pause\nresume\n", "pause\nresume\npause\nresume\n"),
         "line 13: more than 4 events between two steps"},
        {"events piled up before the first step", damaged("inputs\n", "inputs\npause\nresume\npause\nresume\npause\n"),
         "line 11: more than 4 events between two steps"},
        {"events piled up after the last step", damaged("score 420", "pause\nresume\npause\nresume\npause\nscore 420"),
         "line 17: more than 4 events between two steps"},
        {"a zero byte", damaged("score 420", std::string("score 4\0" "20", 9)), "line 13: a stray control character"},
        {"cut short", good_text().substr(0, good_text().find("hash")), "the file ends before \"end\": it is cut short"},
        {"cut mid-line", good_text().substr(0, good_text().size() - 2),
         "line 16: the last line has no newline: the file is cut short"},
        {"more after the end", good_text() + "1 .\n", "line 17: nothing may follow \"end\""},
    };
    for (const Case &c : cases) {
        replay_t r = {};
        char error[256] = "unset";
        EXPECT_FALSE(replay_read(&r, c.text.data(), c.text.size(), random_generator(), error, sizeof(error))) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(r.items, nullptr) << c.what;
        EXPECT_EQ(r.hashes, nullptr) << c.what;
    }
}

TEST(ReplayRead, LinesEndingInCarriageReturnAndNewlineReadAsTheSameRecord)
{
    std::string text = good_text(), crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    replay_t r = {}, lf = {};
    char error[256];
    ASSERT_TRUE(replay_read(&lf, text.data(), text.size(), random_generator(), error, sizeof(error))) << error;
    ASSERT_TRUE(replay_read(&r, crlf.data(), crlf.size(), random_generator(), error, sizeof(error))) << error;
    EXPECT_EQ(r.steps, lf.steps);
    EXPECT_EQ(r.n_items, lf.n_items);
    EXPECT_EQ(r.score, lf.score);
    EXPECT_EQ(r.final_hash, lf.final_hash);
    EXPECT_STREQ(r.random, lf.random);
    EXPECT_STREQ(r.version, lf.version);
    // Written back, it is the plain record.
    std::vector<char> out(replay_text_size(&r));
    EXPECT_EQ(std::string(out.data(), replay_write(&r, out.data(), out.size())), text);
    replay_free(&r);
    replay_free(&lf);
}

TEST(ReplayRead, EventsBetweenTwoStepsUpToTheBound)
{
    // Four events between two steps, before the first and after the last.
    const std::string four = "tv-gone\npause\nresume\npause\n";
    for (const std::string &text : {damaged("tv-gone\npause\nresume\n", four), damaged("inputs\n", "inputs\n" + four),
                                     damaged("score 420", four + "score 420")}) {
        replay_t r = {};
        char error[256];
        EXPECT_TRUE(replay_read(&r, text.data(), text.size(), random_generator(), error, sizeof(error))) << error;
        replay_free(&r);
    }
}

TEST(ReplayRecord, PausesPastTheBoundBetweenTwoStepsAreLeftOutAndTheTelevisionKept)
{
    replay_t r = {};
    ASSERT_TRUE(replay_init(&r, 64, 4));
    replay_clear(&r, "test", random_generator(), 0);
    replay_add_step(&r, replay_walk_code(0, 0, 0));
    for (int i = 0; i < 10; i++)
        replay_add_event(&r, i % 2 ? REPLAY_RESUME : REPLAY_PAUSE);
    replay_add_event(&r, REPLAY_TV_GONE);
    replay_add_step(&r, replay_walk_code(1, 0, 1));
    for (int i = 0; i < 10; i++)
        replay_add_event(&r, REPLAY_PAUSE);
    ASSERT_EQ(r.n_items, 1u + 4 + 1 + 3u);
    EXPECT_EQ(r.items[4].what, REPLAY_TV_GONE);
    EXPECT_FALSE(r.lost);
    // What it keeps, the reader takes.
    std::vector<char> out(replay_text_size(&r));
    size_t n = replay_write(&r, out.data(), out.size());
    replay_t again = {};
    char error[256];
    EXPECT_TRUE(replay_read(&again, out.data(), n, random_generator(), error, sizeof(error))) << error;
    replay_free(&again);
    replay_free(&r);
}

// A record's file in a temporary folder, removed with it.
struct TempFile {
    char dir[64] = "/tmp/velk-replay-XXXXXX";
    std::string path;
    explicit TempFile(const std::string &text)
    {
        EXPECT_NE(mkdtemp(dir), nullptr);
        path = std::string(dir) + "/game.replay";
        std::ofstream(path, std::ios::binary) << text;
    }
    ~TempFile()
    {
        unlink(path.c_str());
        rmdir(dir);
    }
};

TEST(ReplayRead, AFileAtTheSizeLimitIsReadAndOneBytePastItRefused)
{
    // The good record, then a last line without its newline that fills the
    // file to the limit: read to its end, where the line is found cut short.
    // One byte more is refused for its size, before its lines are judged.
    std::string text = good_text();
    text += std::string(REPLAY_FILE_MAX - text.size(), 'x');
    replay_t r = {};
    char error[256];
    {
        TempFile at(text);
        EXPECT_FALSE(replay_read_file(&r, at.path.c_str(), random_generator(), error, sizeof(error)));
        EXPECT_STREQ(error, "line 17: the last line has no newline: the file is cut short");
    }
    {
        TempFile past(text + "x");
        EXPECT_FALSE(replay_read_file(&r, past.path.c_str(), random_generator(), error, sizeof(error)));
        EXPECT_EQ(std::string(error), "larger than " + std::to_string(REPLAY_FILE_MAX) + " bytes: not a replay");
    }
    EXPECT_EQ(r.items, nullptr);
}

TEST(ReplayRead, FilesThatCannotBeRead)
{
    replay_t r = {};
    char error[256];
    EXPECT_FALSE(replay_read_file(&r, "/nonexistent/velk.replay", random_generator(), error, sizeof(error)));
    EXPECT_STREQ(error, "open: No such file or directory");
    EXPECT_FALSE(replay_read_file(&r, "/", random_generator(), error, sizeof(error)));
    EXPECT_STREQ(error, "read: Is a directory");
}

// --- The game recording and playing back --------------------------------

play_t *play;
game_t *game;

void start(void)
{
    game_test_start(&play, &game, true);    game_test_fill_table(game);
}

// SDL's own keyboard state, which the input step reads.
void set_walk(int x, int y)
{
    uint8_t *state = const_cast<uint8_t *>(SDL_GetKeyboardState(nullptr));
    memset(state, 0, SDL_NUM_SCANCODES);
    state[SDL_SCANCODE_RIGHT] = x > 0;
    state[SDL_SCANCODE_LEFT] = x < 0;
    state[SDL_SCANCODE_UP] = y > 0;
    state[SDL_SCANCODE_DOWN] = y < 0;
}

int towards(float d)
{
    return d > 0.02f ? 1 : d < -0.02f ? -1 : 0;
}

// A player: into the television when it shows, else to the nearest healthy
// baby and out to the nearest edge with it.
void play_a_frame_of_keys(void)
{
    adult_t *a = game->adult;
    if (stage_get_active(game->tv->node) && !(a->flags & ENTITY_FROZEN)) {
        set_walk(towards(game->tv->pos.x - a->pos.x), towards(game->tv->pos.y - a->pos.y));
        return;
    }
    if (a->held) {
        if (fabsf(a->pos.x) > fabsf(a->pos.y))
            set_walk(a->pos.x > 0 ? 1 : -1, 0);
        else
            set_walk(0, a->pos.y > 0 ? 1 : -1);
        return;
    }
    entity_t *best = nullptr;
    float best_d = INFINITY;
    for (entity_t *e = game->entities; e; e = e->next) {
        if (e->kind != ENTITY_BABY)
            continue;
        float d = fabsf(e->pos.x - a->pos.x) + fabsf(e->pos.y - a->pos.y);
        if (d < best_d) {
            best_d = d;
            best = e;
        }
    }
    if (best)
        set_walk(towards(best->pos.x - a->pos.x), towards(best->pos.y - a->pos.y));
    else
        set_walk(0, 0);
}

// Frame times in ms, taken in turn.
const std::vector<uint32_t> AT_60_HZ = {17, 17, 16};
const std::vector<uint32_t> AT_144_HZ = {7, 7, 7, 7, 7, 6};
const std::vector<uint32_t> SLOW = {90, 250, 40, 1000, 33};

class Replay : public testing::Test {
protected:
    void SetUp() override
    {
        start();
        fake_clock_freeze();
        game_resume(play, game);
        set_walk(0, 0);
        game_reset(game);
    }
    void TearDown() override { set_walk(0, 0); }

    // A game over's save runs off the frame loop: wait for it, then the
    // update of a later frame, which takes its answer.
    static void save_answered(void)
    {
        best_offer_finish(&game->best);
        game_update(play, game);
    }

    // Play the level through game_update until it is over, with the keys
    // from the player above when `keys`; the number of frames.
    static int run_level(const std::vector<uint32_t> &frames, bool keys, bool *froze = nullptr)
    {
        int n = 0;
        for (; game->state == GAME_RUNNING && n < 100000; n++) {
            if (keys)
                play_a_frame_of_keys();
            fake_clock_advance(frames[(size_t)n % frames.size()]);
            game_update(play, game);
            if (froze && (game->adult->flags & ENTITY_FROZEN))
                *froze = true;
        }
        return n;
    }

    // Play `path` back through game_update at these frame times; the first
    // step that differed from its record (0: none), the score and whether
    // the adult was frozen at some frame.
    static uint32_t watch(const std::string &path, const std::vector<uint32_t> &frames, uint32_t *score,
                          bool *froze)
    {
        char error[256];
        EXPECT_TRUE(game_watch_begin(play, game, path.c_str(), error, sizeof(error))) << error;
        EXPECT_TRUE(stage_get_active(game->replay_mark));
        run_level(frames, false, froze);
        *score = game_score(game->adult->rescued);
        uint32_t desync = game_watch_end(game);
        EXPECT_FALSE(stage_get_active(game->replay_mark));
        game_reset(game);
        return desync;
    }
};

TEST_F(Replay, TheRecordedGamesPlayBackAtAnyFrameRate)
{
    struct {
        const char *file;
        uint32_t score;
        bool freezes;
    } games[] = {
        {"delivery.replay", 1680, true},
        {"television.replay", 420, true},
        {"later-level.replay", 2940, true},
    };
    for (const auto &g : games) {
        for (const auto *frames : {&AT_60_HZ, &AT_144_HZ, &SLOW}) {
            SCOPED_TRACE(std::string(g.file) + " with frames of " + std::to_string((*frames)[0]) + " ms");
            uint32_t score = 0;
            bool froze = false;
            EXPECT_EQ(watch(source_file(g.file), *frames, &score, &froze), 0u);
            EXPECT_EQ(score, g.score);
            // The television froze the adult, and let it go where the record
            // says, not when the (fake) clock would have.
            EXPECT_EQ(froze, g.freezes);
        }
    }
}

// The bound on a record's draws is made of what a level and a step draw at
// most: levels played by the player above, step by step, never draw more.
TEST_F(Replay, ALevelAndEachStepDrawNoMoreThanTheDrawsBoundCounts)
{
    uint64_t most = 0;
    for (int level = 0; level < 20; level++) {
        uint64_t before = random_draws();
        game_reset(game);
        EXPECT_EQ(random_draws() - before, REPLAY_DRAWS_LEVEL);
        for (int step = 0; step < 3000 && game->state == GAME_RUNNING; step++) {
            play_a_frame_of_keys();
            before = random_draws();
            game_step(play, game, {step % 90 == 0 ? GAME_EVENT_TV_GONE : 0, game_read_walk()});
            most = std::max(most, random_draws() - before);
        }
    }
    EXPECT_LE(most, REPLAY_DRAWS_STEP_MAX);
    EXPECT_GE(most, 3u) << "the television's place, or a virus's, was drawn at some step";
}

TEST(ReplayRead, DrawsAtTheBoundAreRead)
{
    std::string text = damaged("draws 0", "draws 99014400");
    replay_t r = {};
    char error[256];
    ASSERT_TRUE(replay_read(&r, text.data(), text.size(), random_generator(), error, sizeof(error))) << error;
    EXPECT_EQ(r.draws, REPLAY_DRAWS_MAX);
    replay_free(&r);
}

TEST_F(Replay, AGamePlayedIsKeptAsTheBestAndPlaysBackTheSame)
{
    // A fresh data folder: the first game with a score is the best.
    uint64_t draws = random_draws();
    ASSERT_EQ(game->best.score, 0u) << "the data folder is the test's own";
    bool froze = false;
    run_level(AT_60_HZ, true, &froze);
    ASSERT_NE(game->state, GAME_RUNNING);
    uint32_t score = game_score(game->adult->rescued);
    ASSERT_GT(score, 0u) << "the player delivered nobody";
    game_update(play, game);  // the score, and the best with the game's record
    save_answered();
    ASSERT_EQ(game->state, GAME_SCORE_SHOWN);
    EXPECT_TRUE(froze) << "the player never met the television";

    std::string text = slurp(game->best.game);
    replay_t r = {};
    char error[256];
    ASSERT_TRUE(replay_read(&r, text.data(), text.size(), random_generator(), error, sizeof(error))) << error;
    EXPECT_EQ(r.score, score);
    // What was drawn before the level, not the 36 that built it.
    EXPECT_EQ(r.draws + 36, draws);
    bool tv_gone = false;
    for (uint32_t i = 0; i < r.n_items; i++)
        tv_gone |= r.items[i].what == REPLAY_TV_GONE;
    EXPECT_TRUE(tv_gone) << "the clock's part is in the record";
    replay_free(&r);

    // Without a window, and through the game's update at other rates.
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(game_verify(game->best.game, out), 0);
    rewind(out);
    char line[64] = "", verdict[64] = "";
    ASSERT_TRUE(fgets(line, sizeof(line), out));
    ASSERT_TRUE(fgets(verdict, sizeof(verdict), out));
    fclose(out);
    EXPECT_EQ(std::string(line), "score " + std::to_string(score) + "\n");
    EXPECT_STREQ(verdict, "ok\n");
    game->state = GAME_RUNNING;  // the watch below replaces the level
    for (const auto *frames : {&AT_144_HZ, &SLOW}) {
        uint32_t again = 0;
        bool froze_again = false;
        EXPECT_EQ(watch(game->best.game, *frames, &again, &froze_again), 0u);
        EXPECT_EQ(again, score);
        EXPECT_TRUE(froze_again);
    }
}

TEST_F(Replay, RWatchesTheBestGameThenTheScoreComesBack)
{
    bool froze = false;
    run_level(AT_60_HZ, true, &froze);
    game_update(play, game);
    save_answered();
    uint32_t score = game->last_score;
    ASSERT_GT(score, 0u);
    fake_clock_advance(1000);
    game_update(play, game);
    ASSERT_EQ(game->state, GAME_WAIT_KEY);
    uint64_t draws = random_draws();

    SDL_Event r = {};
    r.type = SDL_KEYDOWN;
    r.key.keysym.sym = SDLK_r;
    game_dispatch(play, game, &r);
    ASSERT_TRUE(game->watching);
    EXPECT_EQ(game->state, GAME_RUNNING);
    EXPECT_TRUE(stage_get_active(game->replay_mark));
    testing::internal::CaptureStderr();
    run_level(AT_144_HZ, false);
    game_update(play, game);  // the end of the record: the score again
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "") << "no warning: the record played back as it was played";
    EXPECT_FALSE(game->watching);
    EXPECT_FALSE(stage_get_active(game->replay_mark));
    EXPECT_EQ(game->state, GAME_SCORE_SHOWN);
    EXPECT_EQ(game->last_score, score);
    EXPECT_EQ(random_draws(), draws) << "the next level is the one it would have been";
}

TEST_F(Replay, AShownRecordEndsOnItsScoreThenQuitsThreeSecondsLater)
{
    // murv --replay: the game plays nothing else; its end is the record's
    // score, held three seconds, then the program's quit (never a wait for
    // a key, nor the best game's score).
    game->watch_only = 1;
    char error[256];
    ASSERT_TRUE(game_watch_begin(play, game, source_file("delivery.replay").c_str(), error, sizeof(error))) << error;
    run_level(AT_60_HZ, false);
    testing::internal::CaptureStderr();
    game_update(play, game);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(game->state, GAME_SCORE_SHOWN);
    EXPECT_TRUE(stage_get_active(game->score_stage));
    EXPECT_FALSE(stage_get_active(game->replay_mark));
    EXPECT_EQ(game_score(game->adult->rescued), 1680u);
    SDL_FlushEvent(SDL_QUIT);
    struct {
        uint32_t advance_ms;
        bool quits;
    } frames[] = {{1000, false}, {1000, false}, {990, false}, {20, true}};
    for (const auto &f : frames) {
        fake_clock_advance(f.advance_ms);
        game_update(play, game);
        EXPECT_EQ(SDL_HasEvent(SDL_QUIT) == SDL_TRUE, f.quits) << "at " << fake_clock_now();
        EXPECT_EQ(game->state, GAME_SCORE_SHOWN);
    }
    SDL_FlushEvent(SDL_QUIT);
    game->watch_only = 0;
}

// A page opened with a link: its game is checked, then watched in the
// level's place under the REPLAY mark; its end shows the score it reached,
// which stays the one to beat until a press starts a game of the player's
// own.  A link whose game does not reach what it claims changes nothing.
TEST_F(Replay, ALinksGameIsWatchedFirstThenItsScoreIsTheOneToBeat)
{
    replay_t rec = {};
    char error[256];
    ASSERT_TRUE(replay_read_file(&rec, source_file("delivery.replay").c_str(), RANDOM_GENERATORS, error, sizeof(error)))
        << error;
    std::vector<uint8_t> form(share_pack_size(&rec));
    form.resize(share_pack(&rec, form.data(), form.size()));
    replay_free(&rec);

    // A claim its game does not reach: refused, the level in play goes on.
    std::vector<uint8_t> liar = form;
    liar[liar.size() - 9] ^= 1;  // the score's last byte, before the hash's eight
    uint64_t draws = random_draws();
    EXPECT_FALSE(game_watch_link(liar.data(), liar.size(), error, sizeof(error)));
    EXPECT_EQ(std::string(error).rfind("damaged: its game does not play out to the end it claims", 0), 0u) << error;
    EXPECT_FALSE(game->watching);
    EXPECT_EQ(random_draws(), draws);

    ASSERT_TRUE(game_watch_link(form.data(), form.size(), error, sizeof(error))) << error;
    EXPECT_FALSE(game->watching) << "until the game context is entered";
    game_enter(play, game);  // its enter step (the context is the current one here)
    ASSERT_TRUE(game->watching);
    EXPECT_TRUE(game->watch_link);
    EXPECT_TRUE(stage_get_active(game->replay_mark));
    testing::internal::CaptureStderr();
    run_level(AT_60_HZ, false);
    game_update(play, game);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the link's game kept to its record";
    ASSERT_EQ(game->state, GAME_SCORE_SHOWN);
    EXPECT_FALSE(stage_get_active(game->replay_mark));
    EXPECT_TRUE(game->beat);
    EXPECT_EQ(game->beat_score, 1680u);
    fake_clock_advance(1000);
    game_update(play, game);
    ASSERT_EQ(game->state, GAME_WAIT_KEY);
    EXPECT_TRUE(game->beat) << "offered to beat while the game over waits";

    SDL_Event key = {};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_SPACE;
    game_dispatch(play, game, &key);
    EXPECT_EQ(game->state, GAME_RUNNING);
    EXPECT_FALSE(game->watching);
    EXPECT_FALSE(game->beat) << "a game of the player's own";
}

TEST_F(Replay, NoBestGameToWatchIsOneWarning)
{
    run_level(AT_60_HZ, false);  // standing still: no score, no record kept
    game_update(play, game);
    save_answered();
    fake_clock_advance(1000);
    game_update(play, game);
    ASSERT_EQ(game->state, GAME_WAIT_KEY);
    std::string kept = game->best.game;
    unlink(kept.c_str());
    testing::internal::CaptureStderr();
    SDL_Event r = {};
    r.type = SDL_KEYDOWN;
    r.key.keysym.sym = SDLK_r;
    game_dispatch(play, game, &r);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Warning: Unable to watch the best game \"" + kept + "\": open: No such file or directory\n");
    EXPECT_FALSE(game->watching);
    EXPECT_EQ(game->state, GAME_WAIT_KEY);
}

// R, the controller's Y and the page's watch button offer the record beside
// the best score only when it is that score's game: not one a crash between
// the two renames left newer than the score, nor one a best saved without
// its record left behind.  (The page shows its button when game_watchable,
// which needs the splash's context too, finds best_game_ready.)
TEST_F(Replay, OnlyTheBestScoresOwnGameIsOffered)
{
    bool froze = false;
    run_level(AT_60_HZ, true, &froze);
    game_update(play, game);
    save_answered();
    uint32_t score = game->last_score;
    ASSERT_GT(score, 0u);
    ASSERT_EQ(game->best.score, score);
    fake_clock_advance(1000);
    game_update(play, game);
    ASSERT_EQ(game->state, GAME_WAIT_KEY);
    EXPECT_TRUE(best_game_ready(&game->best, nullptr, 0));
    std::string kept = game->best.game, own = slurp(kept);
    ASSERT_NE(score, 1680u) << "the other game's record below must be of another score";

    struct {
        const char *name;
        std::string record;  // what lies beside the best score
        std::string warning;
    } cases[] = {
        {"another game's record (1680)", slurp(source_file("delivery.replay")),
         "it is the game of a score of 1680, not of the best score, " + std::to_string(score)},
        {"a record cut off before its score", own.substr(0, own.find("\nscore ") + 1), "it names no score"},
        {"the best game's own", own, ""},
    };
    SDL_Event r = {};
    r.type = SDL_KEYDOWN;
    r.key.keysym.sym = SDLK_r;
    SDL_Event y = {};
    y.type = SDL_CONTROLLERBUTTONDOWN;
    y.cbutton.button = SDL_CONTROLLER_BUTTON_Y;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *f = fopen(kept.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(c.record.data(), 1, c.record.size(), f);
        fclose(f);
        bool offered = c.warning.empty();
        EXPECT_EQ(best_game_ready(&game->best, nullptr, 0), offered);
        for (const SDL_Event *press : {&r, &y}) {
            testing::internal::CaptureStderr();
            game_dispatch(play, game, press);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(err, offered ? "" : "Warning: Unable to watch the best game \"" + kept + "\": " + c.warning + "\n");
            EXPECT_EQ(game->watching, offered);
            if (game->watching) {
                // Watched to its end, then the score again.
                run_level(AT_144_HZ, false);
                game_update(play, game);
                ASSERT_EQ(game->state, GAME_SCORE_SHOWN);
                fake_clock_advance(1000);
                game_update(play, game);
            }
            ASSERT_EQ(game->state, GAME_WAIT_KEY);
        }
    }

    // A new best whose record was lost is saved without one: the last best
    // game goes with it, and nothing is offered.
    SDL_Event space = {};
    space.type = SDL_KEYDOWN;
    space.key.keysym.sym = SDLK_SPACE;
    game_dispatch(play, game, &space);
    ASSERT_EQ(game->state, GAME_RUNNING);
    game->record.lost = 1;
    game->adult->rescued = score / 420 + 1;
    game->state = GAME_OVER;
    game_update(play, game);
    save_answered();
    EXPECT_EQ(game->best.score, score + 420);
    EXPECT_EQ(game->last_new_best, 1u);
    EXPECT_NE(access(kept.c_str(), F_OK), 0) << "the old best game stayed";
    fake_clock_advance(1000);
    game_update(play, game);
    ASSERT_EQ(game->state, GAME_WAIT_KEY);
    EXPECT_FALSE(best_game_ready(&game->best, nullptr, 0));
}

TEST_F(Replay, TheBestGameIsReplacedWithTheBestScoreOnly)
{
    // Its own data folder, apart from the game's.
    std::string folder = std::string(getenv("HOME")) + "/best-game-test/";
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    best_t best;
    best_init(&best);
    std::string kept = best.game;
    struct {
        uint32_t score;
        const char *game;
        int became;
        const char *kept;
    } offers[] = {
        {420, "first\n", 1, "first\n"},
        {420, "equal\n", 0, "first\n"},
        {400, "lower\n", 0, "first\n"},
        {840, "higher\n", 1, "higher\n"},
    };
    for (const auto &o : offers) {
        EXPECT_EQ(best_offer_game(&best, o.score, o.game, strlen(o.game)), o.became) << o.game;
        EXPECT_EQ(slurp(kept), o.kept) << o.game;
    }
    // Nothing left beside it but the score, its lock and the game.
    int files = 0;
    if (DIR *d = opendir((folder + "velk").c_str())) {
        while (dirent *e = readdir(d))
            files += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(files, 3);
    best_free(&best);
}

TEST_F(Replay, StepsRecordWithoutAllocating)
{
    COUNT_ALLOC_OR_SKIP();
    // Room for a ten-minute game is there from the start; a step only
    // writes into it, whatever the walk does.
    ASSERT_GE(game->record.cap_items, 18000u);
    // Counted around the recording alone: the level's own events (a baby
    // infected makes a new one) allocate from its pad and the stage tree.
    long during = 0;
    for (int step = 0; step < 3000 && game->state == GAME_RUNNING; step++) {
        update_viruses(play, game);
        input_walk_t walk = {step % 3 - 1, step / 3 % 3 - 1, 1};
        adult_move(game, game_walk_move(walk));
        count_alloc_start();
        game_record_step(game, walk);
        during += count_alloc_stop();
    }
    EXPECT_EQ(during, 0);
    EXPECT_FALSE(game->record.lost);
    EXPECT_GT(game->record.n_items, 10u);
}

TEST_F(Replay, ALongGameGrowsItsRecordBetweenFrames)
{
    replay_t r = {};
    ASSERT_TRUE(replay_init(&r, 4, 1));
    replay_clear(&r, "test", random_generator(), 0);
    for (uint32_t step = 0; step < 1000; step++) {
        ASSERT_TRUE(replay_reserve(&r, 1));
        replay_add_step(&r, replay_walk_code((int)(step % 3) - 1, 0, 1));
        if (replay_hash_due(&r))
            replay_add_hash(&r, step);
    }
    EXPECT_FALSE(r.lost);
    EXPECT_EQ(r.n_items, 1000u);
    EXPECT_EQ(r.n_hashes, 33u);
    EXPECT_GE(r.cap_items, 1000u);
    replay_free(&r);
}

}  // namespace

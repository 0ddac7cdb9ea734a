// The top-ten table: its order and who enters it, its file's text, and the
// table kept in a temporary XDG_DATA_HOME per test with the best score's
// care: a crash mid-save, a damaged file, a later release's file, two games
// saving at once, and the first start taking today's best score in.
#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "best.h"
#include "random.h"
#include "replay.h"
#include "slow-fsync.h"
#include "folder-testing.h"
#include "unprivileged.h"
#include "table.h"

namespace {

// The temporary files a save left in the folder.
int temporaries_in(const std::string &folder)
{
    return ::temporaries_in(folder, "top-ten");
}

// A record the reader takes, of `steps` steps, playing out to `score` (its
// hashes are made up: the reader checks their form, not the game).
std::string game_text(uint32_t score, uint32_t steps = 95)
{
    replay_t r = {};
    EXPECT_TRUE(replay_init(&r, steps + 4, steps / REPLAY_HASH_EVERY + 2));
    replay_clear(&r, "1.1.0", "glibc", 36);
    for (uint32_t i = 0; i < steps; i++) {
        replay_add_step(&r, replay_walk_code((int)(i / 7 % 3) - 1, 0, 1));
        if (replay_hash_due(&r))
            replay_add_hash(&r, 0x1234567890abcdefull + i);
    }
    r.score = score;
    r.final_hash = 0xfedcba0987654321ull;
    std::string text(replay_text_size(&r), '\0');
    text.resize(replay_write(&r, text.data(), text.size()));
    replay_free(&r);
    return text;
}

// An entry whose game is `game` (copied into malloc'd room), or none.
table_entry_t entry(const char *initials, uint32_t score, int64_t date, const std::string &game = "")
{
    table_entry_t e = {};
    snprintf(e.initials, sizeof(e.initials), "%s", initials);
    e.score = score;
    e.date = date;
    if (!game.empty()) {
        e.game = static_cast<char *>(malloc(game.size()));
        memcpy(e.game, game.data(), game.size());
        e.game_n = game.size();
    }
    return e;
}

// The table as "initials score" words, best first.
std::vector<std::string> rows(const table_t *t)
{
    std::vector<std::string> out;
    for (int i = 0; i < t->n; i++)
        out.push_back(std::string(t->entries[i].initials) + " " + std::to_string(t->entries[i].score));
    return out;
}

std::string text_of(const table_t *t)
{
    std::string text(table_text_size(t), '\0');
    text.resize(table_write(t, text.data(), text.size()));
    return text;
}

// --- Order -------------------------------------------------------------------

// Entries offered in turn ("ABC 420"), the places table_insert gave, and the
// table after them.
struct order_case {
    const char *name;
    std::vector<std::string> offered;
    std::vector<int> places;
    std::vector<std::string> table;
};

std::vector<std::string> count_up(int from, int n)
{
    std::vector<std::string> v;
    for (int i = 0; i < n; i++)
        v.push_back("E" + std::to_string(i % 10) + std::string(1, 'A' + i / 10) + " " + std::to_string(from + i * 100));
    return v;
}

const order_case order_cases[] = {
    {"HighestFirst", {"AAA 420", "BBB 840", "CCC 100"}, {0, 0, 2}, {"BBB 840", "AAA 420", "CCC 100"}},
    {"AnEqualScoreGoesBelowTheOlder", {"AAA 420", "BBB 420", "CCC 420", "DDD 840"}, {0, 1, 2, 0},
     {"DDD 840", "AAA 420", "BBB 420", "CCC 420"}},
    {"ZeroNeverEnters", {"AAA 0", "BBB 1", "CCC 0"}, {-1, 0, -1}, {"BBB 1"}},
    {"TenAndNoMore",
     count_up(100, 11),
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {"E0B 1100", "E9A 1000", "E8A 900", "E7A 800", "E6A 700", "E5A 600", "E4A 500", "E3A 400", "E2A 300",
      "E1A 200"}},
    {"BelowTheTenthNeverEnters",
     [] {
         auto v = count_up(1000, 10);
         v.push_back("LOW 999");
         v.push_back("EQL 1000");  // equal to the tenth: below it, so out
         v.push_back("TOP 1001");
         return v;
     }(),
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 9},
     {"E9A 1900", "E8A 1800", "E7A 1700", "E6A 1600", "E5A 1500", "E4A 1400", "E3A 1300", "E2A 1200", "E1A 1100",
      "TOP 1001"}},
};

void PrintTo(const order_case &c, std::ostream *os)
{
    *os << c.name;
}

class TableOrder : public testing::TestWithParam<order_case> {};

TEST_P(TableOrder, PlacesEachEntry)
{
    const order_case &c = GetParam();
    table_t t = {};
    std::vector<int> places;
    for (size_t i = 0; i < c.offered.size(); i++) {
        const std::string &o = c.offered[i];
        // Every entry carries a game, so that the one pushed off is freed (the
        // sanitizer build sees a leak otherwise).
        table_entry_t e = entry(o.substr(0, 3).c_str(), (uint32_t)std::stoul(o.substr(4)), (int64_t)i, "game");
        int rank = table_rank(&t, e.score);
        places.push_back(table_insert(&t, &e));
        EXPECT_EQ(places.back(), rank) << o;
        EXPECT_EQ(e.game, nullptr);
        EXPECT_EQ(std::string(t.last), o.substr(0, 3));  // offered next, entered or not
    }
    EXPECT_EQ(places, c.places);
    EXPECT_EQ(rows(&t), c.table);
    table_free(&t);
}

INSTANTIATE_TEST_SUITE_P(Table, TableOrder, testing::ValuesIn(order_cases),
                         [](const testing::TestParamInfo<order_case> &info) { return info.param.name; });

// --- The file's text -----------------------------------------------------------

TEST(TableText, RoundTripsEveryField)
{
    table_t t = {};
    memcpy(t.last, "Q 7", 4);
    std::string g1 = game_text(2940, 400), g2 = game_text(420);
    table_entry_t es[] = {
        entry("ZZ9", 2940, 1797582917, g1),  // 2026-12-18T08:35:17Z
        entry("   ", 420, 0, ""),
        entry("A1 ", 420, 253402300799, g2),  // the last second a file holds
    };
    for (table_entry_t &e : es)
        table_insert(&t, &e);
    memcpy(t.last, "Q 7", 4);
    std::string text = text_of(&t);
    EXPECT_EQ(text.substr(0, text.find("\n", 60) + 1),
              "velk top ten 1\nlast Q 7\nentry ZZ9 2940 2026-12-18T08:35:17Z " + std::to_string(g1.size()) + "\n");
    EXPECT_NE(text.find("entry     420 1970-01-01T00:00:00Z 0\nentry A1  420 9999-12-31T23:59:59Z"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "end\n");

    table_t back = {};
    uint32_t version = 0;
    int dropped = -1;
    char error[256];
    ASSERT_EQ(table_read(&back, text.data(), text.size(), RANDOM_GENERATORS, &version, &dropped, error, sizeof(error)),
              TABLE_READ_OK)
        << error;
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(std::string(back.last), "Q 7");
    ASSERT_EQ(back.n, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(back.entries[i].initials, t.entries[i].initials);
        EXPECT_EQ(back.entries[i].score, t.entries[i].score);
        EXPECT_EQ(back.entries[i].date, t.entries[i].date);
        EXPECT_EQ(std::string(back.entries[i].game ? back.entries[i].game : "", back.entries[i].game_n),
                  std::string(t.entries[i].game ? t.entries[i].game : "", t.entries[i].game_n));
    }
    EXPECT_EQ(text_of(&back), text);
    // An empty table too.
    table_free(&t);
    memcpy(t.last, TABLE_INITIALS_FIRST, 4);
    EXPECT_EQ(text_of(&t), "velk top ten 1\nlast AAA\nend\n");
    table_free(&back);
}

// A text as a file may hold it: "{G420}" stands for game_text(420) preceded
// by its length, as an entry line ends.
std::string expand(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s.compare(i, 2, "{G") == 0) {
            size_t end = s.find('}', i);
            std::string g = game_text((uint32_t)std::stoul(s.substr(i + 2, end - i - 2)));
            out += std::to_string(g.size()) + "\n" + g;
            i = end;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct read_case {
    const char *name;
    std::string text;
    table_read_t found;
    const char *error;  // the start of what table_read says
    int entries, dropped;
};

const std::string HEAD = "velk top ten 1\nlast AAA\n";
const std::string DATE = " 2026-12-18T08:35:17Z ";

const read_case read_cases[] = {
    {"Empty", "", TABLE_READ_DAMAGED, "line 1: no first line naming the format", 0, 0},
    {"AnotherFormat", "velk best score 1\n420\n", TABLE_READ_DAMAGED, "line 1: no first line", 0, 0},
    {"NoVersion", "velk top ten \nlast AAA\nend\n", TABLE_READ_DAMAGED, "line 1:", 0, 0},
    {"VersionZero", "velk top ten 0\nlast AAA\nend\n", TABLE_READ_DAMAGED, "line 1:", 0, 0},
    {"ALeadingZero", "velk top ten 01\nlast AAA\nend\n", TABLE_READ_DAMAGED, "line 1:", 0, 0},
    {"ALaterVersion", "velk top ten 2\nwhatever comes in version 2\n", TABLE_READ_OTHER_VERSION, "", 0, 0},
    {"AVersionPastTheBound", "velk top ten 4294967296\n", TABLE_READ_DAMAGED, "line 1:", 0, 0},
    {"NoNewlineAfterTheVersion", "velk top ten 2", TABLE_READ_DAMAGED, "line 1:", 0, 0},
    {"NoLastInitials", "velk top ten 1\nend\n", TABLE_READ_DAMAGED, "line 2: no line of the last initials", 0, 0},
    {"LowerCaseInitials", "velk top ten 1\nlast abc\nend\n", TABLE_READ_DAMAGED, "line 2:", 0, 0},
    {"NoEnd", HEAD, TABLE_READ_DAMAGED, "line 3: not an entry nor the end", 0, 0},
    {"CrLf", "velk top ten 1\r\nlast AAA\r\nend\r\n", TABLE_READ_DAMAGED, "line 1:", 0, 0},
    {"MoreAfterTheEnd", HEAD + "end\n\n", TABLE_READ_DAMAGED, "line 4: more after the end", 0, 0},
    {"AZeroByte", HEAD + std::string("entry AAA 4\0" "20", 14) + DATE + "0\nend\n", TABLE_READ_DAMAGED, "line 3:", 0, 0},
    {"AScoreOfZero", HEAD + "entry AAA 0" + DATE + "0\nend\n", TABLE_READ_DAMAGED, "line 3: an entry of no score",
     0, 0},
    {"AScorePastTheBound", HEAD + "entry AAA 4294967296" + DATE + "0\nend\n", TABLE_READ_DAMAGED, "line 3:", 0, 0},
    {"AScoreWithALeadingZero", HEAD + "entry AAA 0420" + DATE + "0\nend\n", TABLE_READ_DAMAGED, "line 3:", 0, 0},
    {"TwoInitials", HEAD + "entry AB 420" + DATE + "0\nend\n", TABLE_READ_DAMAGED, "line 3:", 0, 0},
    {"AThirteenthMonth", HEAD + "entry AAA 420 2026-13-18T08:35:17Z 0\nend\n", TABLE_READ_DAMAGED, "line 3:", 0, 0},
    {"TheThirtiethOfFebruary", HEAD + "entry AAA 420 2024-02-30T08:35:17Z 0\nend\n", TABLE_READ_DAMAGED, "line 3:",
     0, 0},
    {"FebruaryTheTwentyNinthOfALeapYear", HEAD + "entry AAA 420 2024-02-29T23:59:59Z 0\nend\n", TABLE_READ_OK, "",
     1, 0},
    {"FebruaryTheTwentyNinthOfAnotherYear", HEAD + "entry AAA 420 2100-02-29T08:35:17Z 0\nend\n",
     TABLE_READ_DAMAGED, "line 3:", 0, 0},
    {"BeforeNineteenSeventy", HEAD + "entry AAA 420 1969-12-31T23:59:59Z 0\nend\n", TABLE_READ_DAMAGED, "line 3:", 0,
     0},
    {"ALocalTime", HEAD + "entry AAA 420 2026-12-18T08:35:17+01 0\nend\n", TABLE_READ_DAMAGED, "line 3:", 0, 0},
    {"EntriesOutOfOrder", HEAD + "entry AAA 420" + DATE + "0\nentry BBB 840" + DATE + "0\nend\n",
     TABLE_READ_DAMAGED, "line 4: an entry above the one before it", 0, 0},
    {"ARecordCutShort", HEAD + "entry AAA 420" + DATE + "9999\nvelk replay 1\nend\n", TABLE_READ_DAMAGED,
     "line 3: a record cut short", 0, 0},
    {"ALengthPastTheBound", HEAD + "entry AAA 420" + DATE + "16777217\nend\n", TABLE_READ_DAMAGED, "line 3:", 0, 0},
    {"ElevenEntries",
     HEAD + [] {
         std::string s;
         for (int i = 0; i < 11; i++)
             s += "entry AAA 420" + DATE + "0\n";
         return s;
     }() + "end\n",
     TABLE_READ_DAMAGED, "line 13: more than ten entries", 0, 0},
    {"TenEntries",
     HEAD + [] {
         std::string s;
         for (int i = 0; i < 10; i++)
             s += "entry AAA 420" + DATE + "0\n";
         return s;
     }() + "end\n",
     TABLE_READ_OK, "", 10, 0},
    {"RecordsRead", HEAD + "entry AAA 840" + DATE + "{G840}entry BBB 420" + DATE + "{G420}end\n", TABLE_READ_OK, "",
     2, 0},
    // A damaged record costs its entry its game, not its score.
    {"ARecordOfAnotherScore", HEAD + "entry AAA 840" + DATE + "{G420}entry BBB 420" + DATE + "{G420}end\n",
     TABLE_READ_OK, "the record of the entry on line 3 (AAA 840): a game of 420", 2, 1},
    {"ARecordThatDoesNotRead", HEAD + "entry AAA 840" + DATE + "14\nvelk replay 9\nentry BBB 420" + DATE + "0\nend\n",
     TABLE_READ_OK, "the record of the entry on line 3 (AAA 840): line 1:", 2, 1},
};

void PrintTo(const read_case &c, std::ostream *os)
{
    *os << c.name;
}

class TableRead : public testing::TestWithParam<read_case> {};

TEST_P(TableRead, TakesAnyBytes)
{
    const read_case &c = GetParam();
    std::string text = expand(c.text);
    table_t t = {};
    // What was there before is freed, whatever is found.
    table_entry_t old = entry("OLD", 5, 0, "x");
    table_insert(&t, &old);
    uint32_t version = 0;
    int dropped = -1;
    char error[256];
    EXPECT_EQ(table_read(&t, text.data(), text.size(), RANDOM_GENERATORS, &version, &dropped, error, sizeof(error)),
              c.found);
    EXPECT_EQ(std::string(error).rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(t.n, c.entries);
    EXPECT_EQ(dropped, c.dropped);
    if (c.found == TABLE_READ_OTHER_VERSION) {
        EXPECT_EQ(version, 2u);
    }
    if (c.found == TABLE_READ_OK) {
        // What was read writes back as it was, but for dropped records.
        if (c.dropped == 0) {
            EXPECT_EQ(text_of(&t), text);
        }
        for (int i = 0; i < t.n; i++) {
            if (t.entries[i].game) {
                EXPECT_EQ(std::string(t.entries[i].game, t.entries[i].game_n), game_text(t.entries[i].score));
            }
        }
    } else {
        EXPECT_STREQ(t.last, TABLE_INITIALS_FIRST);
    }
    table_free(&t);
}

INSTANTIATE_TEST_SUITE_P(Table, TableRead, testing::ValuesIn(read_cases),
                         [](const testing::TestParamInfo<read_case> &info) { return info.param.name; });

// Every text a good file cut short or with one byte changed: read without a
// crash, and a cut one is never taken for a table.
TEST(TableText, CutOrChangedTextsNeverCrash)
{
    std::string text = expand(HEAD + "entry AAA 840" + DATE + "{G840}entry B C 420" + DATE + "0\nend\n");
    table_t t = {};
    uint32_t version;
    int dropped;
    char error[256];
    for (size_t n = 0; n < text.size(); n++)
        EXPECT_EQ(table_read(&t, text.data(), n, RANDOM_GENERATORS, &version, &dropped, error, sizeof(error)),
                  TABLE_READ_DAMAGED)
            << n;
    for (size_t i = 0; i < text.size(); i++) {
        for (char c : {'\0', '\n', '9', 'x', ' ', '\xff'}) {
            std::string changed = text;
            changed[i] = c;
            table_read(&t, changed.data(), changed.size(), RANDOM_GENERATORS, &version, &dropped, error,
                       sizeof(error));
            ASSERT_LE(t.n, TABLE_SIZE);
            for (int e = 1; e < t.n; e++)
                ASSERT_LE(t.entries[e].score, t.entries[e - 1].score);
        }
    }
    table_free(&t);
}

TEST(TableText, ATextLongerThanTheBoundIsDamaged)
{
    std::string text = HEAD + "entry AAA 420" + DATE + std::to_string(TABLE_FILE_MAX) + "\n";
    text += std::string(TABLE_FILE_MAX, 'x') + "end\n";
    ASSERT_GT(text.size(), TABLE_FILE_MAX);
    table_t t = {};
    uint32_t version;
    int dropped;
    char error[256];
    EXPECT_EQ(table_read(&t, text.data(), text.size(), RANDOM_GENERATORS, &version, &dropped, error, sizeof(error)),
              TABLE_READ_DAMAGED);
    EXPECT_STREQ(error, "line 2: longer than a table may be");
}

// --- Kept between runs ---------------------------------------------------------

class TableKeep : public testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/velk-table-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        home = dir;
        old_home = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        folder = home + "/velk/";
        file = folder + "top-ten";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        table_keep_free(keep);
        keep = nullptr;
        best_free(&best);
        slow_fsync_set(0);
        std::string rm = "chmod -R u+rwx '" + home + "'; rm -rf '" + home + "'";
        EXPECT_EQ(system(rm.c_str()), 0);
        setenv("XDG_DATA_HOME", old_home.c_str(), 1);
    }

    // best_init and table_keep_new, with what they wrote to standard error.
    std::string start(void)
    {
        table_keep_free(keep);
        best_free(&best);
        testing::internal::CaptureStderr();
        best_init(&best);
        keep = table_keep_new(&best);
        return testing::internal::GetCapturedStderr();
    }

    // Save an entry and wait for the answer; what the save wrote to standard
    // error.
    std::string offer(const char *initials, uint32_t score, int *rank, const std::string &game = "")
    {
        testing::internal::CaptureStderr();
        table_entry_t e = entry(initials, score, 1797582917, game);
        table_keep_offer_begin(keep, &e);
        EXPECT_EQ(e.game, nullptr);
        table_keep_offer_finish(keep);
        EXPECT_TRUE(table_keep_offer_answer(keep, rank));
        return testing::internal::GetCapturedStderr();
    }

    // The table the file holds, as rows.
    std::vector<std::string> file_rows(void)
    {
        std::string text = read_file(file);
        table_t t = {};
        uint32_t version;
        int dropped;
        char error[256];
        EXPECT_EQ(table_read(&t, text.data(), text.size(), RANDOM_GENERATORS, &version, &dropped, error,
                             sizeof(error)),
                  TABLE_READ_OK)
            << error;
        std::vector<std::string> r = rows(&t);
        table_free(&t);
        return r;
    }

    std::string home, old_home, folder, file;
    best_t best = {};
    table_keep_t *keep = nullptr;
};

TEST_F(TableKeep, SavesBesideTheBestScoreOffTheFrameAndReadsItBack)
{
    EXPECT_EQ(start(), "");
    EXPECT_EQ(table_keep_table(keep)->n, 0);  // none: empty, silently
    EXPECT_STREQ(table_keep_table(keep)->last, "AAA");
    EXPECT_EQ(names_in(folder), std::set<std::string>{});

    // A save that waits for the best score's lock: the frame loop asks and
    // is told nothing until it is done, and the table shown stays as it was.
    int lock = open((folder + "best-score.lock").c_str(), O_RDONLY | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    std::string game = game_text(840);
    table_entry_t e = entry("ABC", 840, 1797582917, game);
    testing::internal::CaptureStderr();
    table_keep_offer_begin(keep, &e);
    int rank = -2;
    for (int i = 0; i < 10; i++) {
        EXPECT_FALSE(table_keep_offer_answer(keep, &rank));
        EXPECT_EQ(table_keep_table(keep)->n, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(std::ifstream(file).good());
    close(lock);
    table_keep_offer_finish(keep);
    EXPECT_TRUE(table_keep_offer_answer(keep, &rank));
    EXPECT_FALSE(table_keep_offer_answer(keep, &rank));  // once
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rank, 0);
    EXPECT_EQ(rows(table_keep_table(keep)), (std::vector<std::string>{"ABC 840"}));
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"top-ten", "best-score.lock"}));
    EXPECT_EQ(read_file(file), "velk top ten 1\nlast ABC\nentry ABC 840 2026-12-18T08:35:17Z " +
                                   std::to_string(game.size()) + "\n" + game + "end\n");

    EXPECT_EQ(offer("XY ", 420, &rank), "");
    EXPECT_EQ(rank, 1);
    EXPECT_EQ(offer("ZZZ", 0, &rank), "");  // never enters, nothing written
    EXPECT_EQ(rank, -1);

    EXPECT_EQ(start(), "");
    EXPECT_EQ(rows(table_keep_table(keep)), (std::vector<std::string>{"ABC 840", "XY  420"}));
    EXPECT_STREQ(table_keep_table(keep)->last, "XY ");
    const table_entry_t &first = table_keep_table(keep)->entries[0];
    EXPECT_EQ(std::string(first.game, first.game_n), game);
    EXPECT_EQ(first.date, 1797582917);
    EXPECT_EQ(temporaries_in(folder), 0);
}

// The program dies in the middle of a save (while the new text is synced,
// before the rename): the old table stands whole, the temporary file stays
// behind, and the next save goes on with one of its own.
TEST_F(TableKeep, ACrashMidSaveLeavesTheOldTableWhole)
{
    start();
    int rank;
    offer("AAA", 840, &rank, game_text(840));
    const std::string before = read_file(file);
    fflush(nullptr);
    const std::string game = game_text(2940, 3000);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        slow_fsync_set(60000);
        table_entry_t e = entry("BBB", 2940, 1797582917, game);
        table_keep_offer_begin(keep, &e);
        table_keep_offer_finish(keep);
        _exit(3);  // never reached: killed during the sync
    }
    // Killed once its temporary file holds the whole new text.
    std::string tmp;
    for (int i = 0; i < 500 && tmp.empty(); i++) {
        for (const std::string &name : names_in(folder)) {
            std::string text = read_file(folder + name);
            if (name.rfind("top-ten.tmp.", 0) == 0 && text.size() > before.size() + game.size() &&
                text.compare(text.size() - 4, 4, "end\n") == 0)
                tmp = name;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(tmp.empty());
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(start(), "");
    EXPECT_EQ(rows(table_keep_table(keep)), (std::vector<std::string>{"AAA 840"}));
    EXPECT_EQ(offer("CCC", 420, &rank), "");
    EXPECT_EQ(file_rows(), (std::vector<std::string>{"AAA 840", "CCC 420"}));
    EXPECT_EQ(temporaries_in(folder), 1);
    EXPECT_TRUE(names_in(folder).count(tmp));
}

// A damaged table counts as empty with one warning, and is moved aside, in
// place of an older copy, by the next save that writes.
TEST_F(TableKeep, ADamagedTableIsSetAsideOnce)
{
    const std::string damaged = "velk top ten 1\nlast AAA\nentry AAA 420 yesterday 0\nend\n";
    write_file(file, damaged);
    write_file(file + ".damaged", "an older copy");
    EXPECT_EQ(start(), "Warning: Ignoring a damaged top ten file \"" + file + "\" (line 3: not an entry nor the end)\n");
    EXPECT_EQ(table_keep_table(keep)->n, 0);
    int rank;
    EXPECT_EQ(offer("AAA", 0, &rank), "");  // nothing enters: nothing moves
    EXPECT_EQ(read_file(file), damaged);
    EXPECT_EQ(offer("ABC", 300, &rank),
              "Warning: Kept the damaged top ten file as \"" + file + ".damaged\", in place of an older copy\n");
    EXPECT_EQ(rank, 0);
    EXPECT_EQ(read_file(file + ".damaged"), damaged);
    EXPECT_EQ(file_rows(), (std::vector<std::string>{"ABC 300"}));
    EXPECT_EQ(offer("DEF", 500, &rank), "");  // once
    EXPECT_EQ(read_file(file + ".damaged"), damaged);
    EXPECT_EQ(file_rows(), (std::vector<std::string>{"DEF 500", "ABC 300"}));
    EXPECT_EQ(temporaries_in(folder), 0);
}

// A later release's table is never replaced: one warning, and the table
// counts for this session only.  So does one that turns up later, found by
// the save's own reading.
TEST_F(TableKeep, ALaterFormatIsNeverReplaced)
{
    const std::string later = "velk top ten 2\nwhatever version 2 keeps\n";
    for (bool at_start : {true, false}) {
        SCOPED_TRACE(at_start);
        unlink(file.c_str());
        if (at_start)
            write_file(file, later);
        std::string warning = "Warning: The top ten file \"" + file +
                              "\" is in another version of its format (2); the top ten will not be saved this "
                              "session\n";
        EXPECT_EQ(start(), at_start ? warning : "");
        if (!at_start)
            write_file(file, later);
        int rank;
        EXPECT_EQ(offer("ABC", 840, &rank), at_start ? "" : warning);
        EXPECT_EQ(rank, 0);
        EXPECT_EQ(offer("DEF", 420, &rank), "");
        EXPECT_EQ(rank, 1);
        EXPECT_EQ(rows(table_keep_table(keep)), (std::vector<std::string>{"ABC 840", "DEF 420"}));
        EXPECT_EQ(read_file(file), later);
        // Left alone from the start, the file is not even locked.
        std::set<std::string> names = {"top-ten", "best-score.lock"};
        if (at_start)
            names.erase("best-score.lock");
        EXPECT_EQ(names_in(folder), names);
    }
}

// Two games save at once, each with the table it read at its start: both
// entries are kept, whatever the order, as two threads of one process (whose
// two locks conflict as two processes' do) and as two processes.
TEST_F(TableKeep, TwoGamesSavingOffTheFrameAtOnceKeepBothEntries)
{
    start();
    best_t other_best;
    best_init(&other_best);
    table_keep_t *other = table_keep_new(&other_best);
    std::vector<uint32_t> scores;
    for (int round = 0; round < 8; round++) {
        SCOPED_TRACE(round);
        uint32_t a = 1000 + 10 * (uint32_t)round, b = a + 5;
        // Each round's pair: one from each game, begun together.
        table_entry_t ea = entry("T1 ", a, round, game_text(a)), eb = entry("T2 ", b, round, game_text(b));
        table_keep_offer_begin(keep, &ea);
        table_keep_offer_begin(other, &eb);
        table_keep_offer_finish(keep);
        table_keep_offer_finish(other);
        int ra, rb;
        ASSERT_TRUE(table_keep_offer_answer(keep, &ra));
        ASSERT_TRUE(table_keep_offer_answer(other, &rb));
        scores.push_back(a);
        scores.push_back(b);
    }
    std::vector<std::string> expected;
    for (int i = (int)scores.size() - 1; expected.size() < TABLE_SIZE; i--)
        expected.push_back(std::string(i % 2 ? "T2 " : "T1 ") + " " + std::to_string(scores[(size_t)i]));
    EXPECT_EQ(file_rows(), expected);
    EXPECT_EQ(temporaries_in(folder), 0);
    table_keep_free(other);
    best_free(&other_best);
}

TEST_F(TableKeep, TwoGamesInTwoProcessesKeepBothEntries)
{
    write_file(file, "velk top ten 1\nlast AAA\nentry AAA 420 2026-12-18T08:35:17Z 0\nend\n");
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        // Each game reads the table at its start, and both save once both
        // have read it.
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        fflush(nullptr);
        pid_t pid[2];
        for (int i = 0; i < 2; i++) {
            pid[i] = fork();
            ASSERT_GE(pid[i], 0);
            if (pid[i] == 0) {
                best_t b;
                best_init(&b);
                table_keep_t *k = table_keep_new(&b);
                uint32_t score = 2000 + 10 * (uint32_t)round + (uint32_t)i;
                table_entry_t e = entry(i ? "P2 " : "P1 ", score, 0, game_text(score));
                char c = 'r';
                if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1)
                    _exit(2);
                table_keep_offer_begin(k, &e);
                table_keep_offer_finish(k);
                _exit(0);
            }
        }
        char c;
        for (int i = 0; i < 2; i++)
            ASSERT_EQ(read(ready[0], &c, 1), 1);
        ASSERT_EQ(write(go[1], "gg", 2), 2);
        for (int i = 0; i < 2; i++) {
            int status = 0;
            EXPECT_EQ(waitpid(pid[i], &status, 0), pid[i]);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            close(fd);
    }
    std::vector<std::string> expected;
    for (int round = 3; round >= 0; round--)
        for (int i = 1; i >= 0; i--)
            expected.push_back(std::string(i ? "P2 " : "P1 ") + " " + std::to_string(2000 + 10 * round + i));
    expected.push_back("AAA 420");
    EXPECT_EQ(file_rows(), expected);
    EXPECT_EQ(temporaries_in(folder), 0);
}

// The first start: no table yet and a best above 0.  The best becomes the
// first entry, with no one's initials, dated when it was saved, with its
// record when that plays out to it; saved at once, so it happens once.
struct takeover_case {
    const char *name;
    const char *best;     // the best score's file, or null
    int record;           // the score the best game's record plays out to; -1: none; -2: a
                          // damaged record naming 1260
    bool table;           // a table file is there already (empty)
    std::vector<std::string> rows;
    bool with_game;
};

const takeover_case takeover_cases[] = {
    {"TheBestWithItsGame", "velk best score 1\n1260\n", 1260, false, {"    1260"}, true},
    {"TheBestWithAnotherGame", "velk best score 1\n1260\n", 840, false, {"    1260"}, false},
    {"TheBestWithoutAGame", "velk best score 1\n1260\n", -1, false, {"    1260"}, false},
    // A record that names the best's score but does not read as a game.
    {"TheBestWithADamagedGame", "velk best score 1\n1260\n", -2, false, {"    1260"}, false},
    {"NoBest", nullptr, -1, false, {}, false},
    {"ADamagedBest", "velk best score 1\nlots\n", 420, false, {}, false},
    {"ATableAlready", "velk best score 1\n1260\n", 1260, true, {}, false},
};

void PrintTo(const takeover_case &c, std::ostream *os)
{
    *os << c.name;
}

class TableTakeover : public TableKeep, public testing::WithParamInterface<takeover_case> {};

TEST_P(TableTakeover, TakesTheBestInOnce)
{
    const takeover_case &c = GetParam();
    const std::string empty = "velk top ten 1\nlast AAA\nend\n";
    if (c.best) {
        write_file(folder + "best-score", c.best);
        struct timespec times[2] = {{1797582917, 0}, {1797582917, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (folder + "best-score").c_str(), times, 0), 0);
    }
    std::string game = c.record >= 0 ? game_text((uint32_t)c.record) : "velk replay 1\nscore 1260\nend\n";
    if (c.record != -1)
        write_file(folder + "best-game.replay", game);
    if (c.table)
        write_file(file, empty);
    start();
    // Shown at once, saved off the frame loop.
    EXPECT_EQ(rows(table_keep_table(keep)), c.rows);
    table_keep_offer_finish(keep);
    int rank;
    EXPECT_EQ(table_keep_offer_answer(keep, &rank), !c.rows.empty() && !c.table);
    EXPECT_EQ(rows(table_keep_table(keep)), c.rows);
    EXPECT_STREQ(table_keep_table(keep)->last, "AAA");  // no one typed the three spaces
    if (c.rows.empty() && !c.table) {
        EXPECT_FALSE(std::ifstream(file).good());
        return;
    }
    if (c.table) {
        EXPECT_EQ(read_file(file), empty);
        return;
    }
    std::string expected = "velk top ten 1\nlast AAA\nentry     1260 2026-12-18T08:35:17Z " +
                           std::to_string(c.with_game ? game.size() : 0) + "\n" + (c.with_game ? game : "") +
                           "end\n";
    EXPECT_EQ(read_file(file), expected);
    const table_entry_t &e = table_keep_table(keep)->entries[0];
    EXPECT_EQ(e.game != nullptr, c.with_game);
    // Once: the next start reads it, and takes nothing in again, even after
    // a new best the game saved meanwhile.
    write_file(folder + "best-score", "velk best score 1\n5040\n");
    EXPECT_EQ(start(), "");
    table_keep_offer_finish(keep);
    EXPECT_FALSE(table_keep_offer_answer(keep, &rank));
    EXPECT_EQ(rows(table_keep_table(keep)), c.rows);
    EXPECT_EQ(read_file(file), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TableTakeover, testing::ValuesIn(takeover_cases),
                         [](const testing::TestParamInfo<takeover_case> &info) { return info.param.name; });

// Two first starts at once take the best in once, not twice.
TEST_F(TableKeep, TwoFirstStartsTakeTheBestInOnce)
{
    write_file(folder + "best-score", "velk best score 1\n1260\n");
    start();
    best_t other_best;
    best_init(&other_best);
    table_keep_t *other = table_keep_new(&other_best);
    table_keep_offer_finish(keep);
    table_keep_offer_finish(other);
    EXPECT_EQ(file_rows(), (std::vector<std::string>{"    1260"}));
    table_keep_free(other);
    best_free(&other_best);
}

// An entry whose record does not read keeps its place without it, with one
// warning; the next save writes it without the record.
TEST_F(TableKeep, ADamagedRecordIsLeftOutAndItsEntryKept)
{
    const std::string bad = "velk replay 9\n";
    write_file(file, "velk top ten 1\nlast AAA\nentry AAA 840 2026-12-18T08:35:17Z " + std::to_string(bad.size()) +
                         "\n" + bad + "end\n");
    std::string err = start();
    EXPECT_EQ(err.rfind("Warning: The top ten file \"" + file +
                            "\" holds 1 damaged record, left out (the record of the entry on line 3 (AAA 840): line 1: ",
                        0),
              0u)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    ASSERT_EQ(table_keep_table(keep)->n, 1);
    EXPECT_EQ(table_keep_table(keep)->entries[0].game, nullptr);
    int rank;
    EXPECT_EQ(offer("ABC", 420, &rank), "");  // the save's own reading warns no more
    EXPECT_EQ(read_file(file), "velk top ten 1\nlast ABC\nentry AAA 840 2026-12-18T08:35:17Z 0\n"
                               "entry ABC 420 2026-12-18T08:35:17Z 0\nend\n");
}

// A table that is a symbolic link (into a synced folder, say) stays one: the
// save replaces the file it points to, beside it.
TEST_F(TableKeep, ALinkedTableStaysALink)
{
    const std::string synced = home + "/synced/";
    ASSERT_EQ(mkdir(synced.c_str(), 0755), 0);
    write_file(synced + "mine", "velk top ten 1\nlast AAA\nentry AAA 420 2026-12-18T08:35:17Z 0\nend\n");
    ASSERT_EQ(symlink("../synced/mine", file.c_str()), 0);
    EXPECT_EQ(start(), "");
    int rank;
    EXPECT_EQ(offer("ABC", 840, &rank), "");
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(file_rows(), (std::vector<std::string>{"ABC 840", "AAA 420"}));
    EXPECT_EQ(names_in(synced), std::set<std::string>{"mine"});
}

// The program's end, on any way out, waits for a save under way (slowed
// here to most of a second): the entry is on the disk when it exits.  The
// death test's child has a folder of its own, so it tells what it left, then
// removes the folder.
std::string table_home_at_exit, table_at_exit;

void say_table_at_exit(void)
{
    fprintf(stderr, "on the disk at exit: [%s]\n", read_file(table_at_exit).c_str());
}

void remove_home_at_exit(void)
{
    std::string rm = "rm -rf '" + table_home_at_exit + "'";
    if (system(rm.c_str()) != 0)
        fprintf(stderr, "unable to remove %s\n", table_home_at_exit.c_str());
}

TEST_F(TableKeep, TheProgramsEndWaitsForASaveUnderWay)
{
    EXPECT_EXIT(
        {
            table_home_at_exit = home;
            table_at_exit = file;
            atexit(remove_home_at_exit);
            start();
            slow_fsync_set(400);
            atexit(say_table_at_exit);
            table_entry_t e = entry("ABC", 840, 1797582917);
            table_keep_offer_begin(keep, &e);
            exit(0);
        },
        testing::ExitedWithCode(0),
        "on the disk at exit: \\[velk top ten 1\nlast ABC\nentry ABC 840 2026-12-18T08:35:17Z 0\nend\n\\]");
}


// A table the game cannot read is never replaced nor removed: one warning,
// and the table counts for this session only.
TEST_F(TableKeep, AnUnreadableTableIsNeverReplaced)
{
    const std::string text = "velk top ten 1\nlast AAA\nentry AAA 420 2026-12-18T08:35:17Z 0\nend\n";
    write_file(file, text);
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    run_unprivileged(home, [&] {
        EXPECT_EQ(start(), "Warning: Unable to read the top ten: open \"" + file +
                               "\": Permission denied; the top ten will not be saved this session\n");
        EXPECT_EQ(table_keep_table(keep)->n, 0);
        int rank;
        EXPECT_EQ(offer("ABC", 840, &rank), "");
        EXPECT_EQ(rank, 0);
        EXPECT_EQ(rows(table_keep_table(keep)), (std::vector<std::string>{"ABC 840"}));
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0u);
        EXPECT_EQ(names_in(folder), std::set<std::string>{"top-ten"});
    });
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(read_file(file), text);
}

}  // namespace

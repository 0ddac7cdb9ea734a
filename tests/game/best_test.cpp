// The best score file, in a temporary XDG_DATA_HOME per test: where it goes,
// what replaces it, what a damaged, unreadable or later release's file, an
// unwritable folder or a write cut short before the rename leave behind, and
// two games saving at once.
#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <sys/file.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "best.h"
#include "best-internal.h"
#include "count-alloc.h"
#include "folder-testing.h"
#include "unprivileged.h"

namespace {

// The temporary files a save left in the folder.
int temporaries_in(const std::string &folder)
{
    return ::temporaries_in(folder, "best-score");
}

std::string best_text(uint32_t score)
{
    return "velk best score 1\n" + std::to_string(score) + "\n";
}

// A game's record as the game writes it, naming `score` (what lies between
// its first lines and its score is not read here).
std::string record_text(uint32_t score)
{
    return "velk replay 1\nversion 1.1.0\nrandom glibc\ndraws 0\nrate 30\ninputs\n12 .\n5 ne\nscore " +
           std::to_string(score) + "\nhash 30 0123456789abcdef\nfinal 0123456789abcdef\nend\n";
}


class Best : public testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/velk-best-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        home = dir;
        old_home = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        folder = home + "/velk/";
        file = folder + "best-score";
    }
    void TearDown() override
    {
        std::string rm = "chmod -R u+rwx '" + home + "'; rm -rf '" + home + "'";
        EXPECT_EQ(system(rm.c_str()), 0);
        setenv("XDG_DATA_HOME", old_home.c_str(), 1);
        best_free(&best);
    }

    // best_init, with what it wrote to standard error.
    std::string init(void)
    {
        best_free(&best);
        testing::internal::CaptureStderr();
        best_init(&best);
        return testing::internal::GetCapturedStderr();
    }

    // best_offer, with what it wrote to standard error.
    std::string offer(uint32_t score, int *became)
    {
        testing::internal::CaptureStderr();
        *became = best_offer(&best, score);
        return testing::internal::GetCapturedStderr();
    }

    std::string home, old_home, folder, file;
    best_t best = {};
};

TEST_F(Best, LivesInTheDataFolderUnderVelk)
{
    EXPECT_EQ(init(), "");
    ASSERT_NE(best.file, nullptr);
    EXPECT_EQ(std::string(best.file), file);
    EXPECT_EQ(std::string(best.tmp), file + ".tmp.XXXXXX");
    EXPECT_EQ(std::string(best.lock), file + ".lock");
    EXPECT_EQ(std::string(best.damaged), file + ".damaged");
    EXPECT_EQ(std::string(best.folder), folder);
    EXPECT_TRUE(exists(folder));  // made by SDL when missing
    EXPECT_EQ(best.score, 0u);    // no file: a best of 0, silently
    EXPECT_EQ(best.saving, 1);
    EXPECT_EQ(names_in(folder), std::set<std::string>{});  // reading takes no lock
}

TEST_F(Best, AHigherScoreReplacesTheFileALowerOneLeavesIt)
{
    init();
    EXPECT_EQ(best_offer(&best, 1260), 1);
    EXPECT_EQ(read_file(file), best_text(1260));
    // The lock file stays (removing it would race); no temporary file does.
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"best-score", "best-score.lock"}));

    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    for (uint32_t lower : {1260u, 420u, 0u})
        EXPECT_EQ(best_offer(&best, lower), 0);
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not even rewritten
    EXPECT_EQ(read_file(file), best_text(1260));

    EXPECT_EQ(best_offer(&best, 4294967280u), 1);
    best_t again = {};
    again.file = best.file;
    best_load(&again);
    EXPECT_EQ(again.score, 4294967280u);
}

TEST_F(Best, DamagedFilesWarnOnceAndCountAsZero)
{
    const char *damaged[] = {
        "",
        "velk best score 1\n",
        "velk best score 1\n42a\n",
        "velk best score 1\n420",
        "velk best score 1\n-420\n",
        "velk best score 1\n4294967296\n",
        "velk best score 1\n420\n\n",
        "velk best score 1\n 420\n",
        "velk best score 01\n420\n",
        "velk best score 0\n420\n",
        "velk best score \n420\n",
        "velk best score 1",
        "velk best score 99999999999\n420\n",
        "1260\n",
        "velk best score 1\n0000000000000000000000000000000000000000000000000000420\n",
    };
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    for (const char *text : damaged) {
        SCOPED_TRACE(text);
        write_file(file, text);
        best.score = 99;
        EXPECT_EQ(init(), "Warning: Ignoring a damaged best score file \"" + file + "\"\n");
        EXPECT_EQ(best.score, 0u);
        EXPECT_EQ(best.saving, 1);
    }
    // A file with a zero byte in it is damaged too.
    write_file(file, std::string("velk best score 1\n4\0" "20\n", 23));
    EXPECT_EQ(init(), "Warning: Ignoring a damaged best score file \"" + file + "\"\n");

    // And the game goes on: a score above 0 replaces the damaged file, which
    // is kept aside first.
    int became;
    EXPECT_EQ(offer(420, &became), "Warning: Kept the damaged best score file as \"" + file + ".damaged\"\n");
    EXPECT_EQ(became, 1);
    EXPECT_EQ(read_file(file), best_text(420));
    EXPECT_EQ(read_file(file + ".damaged"), std::string("velk best score 1\n4\0" "20\n", 23));
}

// A damaged file moves aside once, to best-score.damaged, just before the
// first new best takes its name; the latest damaged file takes the place of
// an older copy there.
struct damaged_case {
    const char *name;
    const char *older;  // an older copy at best-score.damaged, or null
    const char *warning_end;
};

const damaged_case damaged_cases[] = {
    {"NoOlderCopy", nullptr, "\"\n"},
    {"AnOlderCopy", "velk best score 1\nolder\n", "\", in place of an older copy\n"},
};

void PrintTo(const damaged_case &c, std::ostream *os)
{
    *os << c.name;
}

class BestDamaged : public Best, public testing::WithParamInterface<damaged_case> {};

TEST_P(BestDamaged, IsKeptBesideTheNewBest)
{
    const damaged_case &c = GetParam();
    const std::string text = "velk best score 1\nlots\n";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_file(file, text);
    if (c.older)
        write_file(file + ".damaged", c.older);
    EXPECT_EQ(init(), "Warning: Ignoring a damaged best score file \"" + file + "\"\n");
    int became;
    // Nothing above 0, nothing moves.
    EXPECT_EQ(offer(0, &became), "");
    EXPECT_EQ(became, 0);
    EXPECT_EQ(read_file(file), text);

    EXPECT_EQ(offer(300, &became),
              "Warning: Kept the damaged best score file as \"" + file + ".damaged" + c.warning_end);
    EXPECT_EQ(became, 1);
    EXPECT_EQ(read_file(file + ".damaged"), text);
    EXPECT_EQ(read_file(file), best_text(300));
    EXPECT_EQ(temporaries_in(folder), 0);

    // Once only: the next best replaces the good file and leaves the copy.
    EXPECT_EQ(offer(500, &became), "");
    EXPECT_EQ(became, 1);
    EXPECT_EQ(read_file(file + ".damaged"), text);
    EXPECT_EQ(read_file(file), best_text(500));
}

INSTANTIATE_TEST_SUITE_P(Best, BestDamaged, testing::ValuesIn(damaged_cases),
                         [](const testing::TestParamInfo<damaged_case> &info) { return info.param.name; });

// Files the game must never replace nor remove: one it cannot read, and one
// in another version of the format.  Each is found at the start, or appears
// while the game runs (another release saved, or the file's permissions
// changed) and is found under the lock when a new best comes.
enum leave_kind {
    LEAVE_FOLDER,       // a folder stands at the file's name: read fails, even for root
    LEAVE_NO_READ,      // the file's mode forbids reading (binds all but root)
    LEAVE_VERSION,      // text of another format version
};

struct leave_case {
    const char *name;
    leave_kind kind;
    const char *text;     // LEAVE_VERSION: the file's text
    bool after_start;     // the file appears after best_init, before the offer
    const char *warning;  // with {F} for the file's path
};

const char unreadable_folder[] =
    "Warning: Unable to read the best score: read \"{F}\": Is a directory; "
    "the best score will not be saved this session\n";
const char unreadable_mode[] =
    "Warning: Unable to read the best score: open \"{F}\": Permission denied; "
    "the best score will not be saved this session\n";
const char version_2[] =
    "Warning: The best score file \"{F}\" is in another version of its format (2); "
    "the best score will not be saved this session\n";

const char long_version_2[] =
    "velk best score 2\n"
    "score 5120\n"
    "date 2027-01-01\n"
    "player a name long enough that this file is longer than the version 1 reader reads\n";

const leave_case leave_cases[] = {
    {"Folder", LEAVE_FOLDER, nullptr, false, unreadable_folder},
    {"NoReadPermission", LEAVE_NO_READ, nullptr, false, unreadable_mode},
    {"Version2", LEAVE_VERSION, "velk best score 2\n420\n", false, version_2},
    {"Version2Long", LEAVE_VERSION, long_version_2, false, version_2},
    {"Version2HeaderOnly", LEAVE_VERSION, "velk best score 2\n", false, version_2},
    {"Version10", LEAVE_VERSION, "velk best score 10\n1\n",  false,
     "Warning: The best score file \"{F}\" is in another version of its format (10); "
     "the best score will not be saved this session\n"},
    {"FolderAfterStart", LEAVE_FOLDER, nullptr, true, unreadable_folder},
    {"NoReadPermissionAfterStart", LEAVE_NO_READ, nullptr, true, unreadable_mode},
    {"Version2AfterStart", LEAVE_VERSION, "velk best score 2\n420\n", true, version_2},
};

void PrintTo(const leave_case &c, std::ostream *os)
{
    *os << c.name;
}

class BestLeftAlone : public Best, public testing::WithParamInterface<leave_case> {
protected:
    // Put the file in place; its state as a text to compare afterwards.
    void make(const leave_case &c)
    {
        mkdir(folder.c_str(), 0755);
        switch (c.kind) {
        case LEAVE_FOLDER:
            remove(file.c_str());
            ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
            write_file(file + "/inside", "kept\n");
            break;
        case LEAVE_NO_READ:
            write_file(file, best_text(1000));
            ASSERT_EQ(chmod(file.c_str(), 0), 0);
            break;
        case LEAVE_VERSION:
            write_file(file, c.text);
            break;
        }
        ASSERT_EQ(lstat(file.c_str(), &made), 0);
    }
    void check_untouched(const leave_case &c)
    {
        struct stat now;
        ASSERT_EQ(lstat(file.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, made.st_ino);
        EXPECT_EQ(now.st_mode, made.st_mode);
        EXPECT_EQ(now.st_mtime, made.st_mtime);
        switch (c.kind) {
        case LEAVE_FOLDER:
            EXPECT_EQ(names_in(file), std::set<std::string>{"inside"});
            EXPECT_EQ(read_file(file + "/inside"), "kept\n");
            break;
        case LEAVE_NO_READ:
            chmod(file.c_str(), 0644);
            EXPECT_EQ(read_file(file), best_text(1000));
            break;
        case LEAVE_VERSION:
            EXPECT_EQ(read_file(file), c.text);
            break;
        }
        EXPECT_FALSE(exists(file + ".damaged"));
        EXPECT_EQ(temporaries_in(folder), 0);
    }
    void left_alone(const leave_case &c);
    struct stat made = {};
};

TEST_P(BestLeftAlone, AfterAHigherGameOver)
{
    const leave_case &c = GetParam();
    if (c.kind == LEAVE_NO_READ)
        run_unprivileged(home, [&] { left_alone(c); });
    else
        left_alone(c);
}

void BestLeftAlone::left_alone(const leave_case &c)
{
    std::string warning = c.warning;
    warning.replace(warning.find("{F}"), 3, file);
    int became;
    if (c.after_start) {
        EXPECT_EQ(init(), "");
        EXPECT_EQ(best_offer(&best, 10), 1);  // the file holds 10 while the game runs
        make(c);
        EXPECT_EQ(offer(5000, &became), warning);
    } else {
        make(c);
        EXPECT_EQ(init(), warning);
        EXPECT_EQ(best.score, 0u);
        EXPECT_EQ(offer(5000, &became), "");
    }
    EXPECT_EQ(became, 1);
    EXPECT_EQ(best.score, 5000u);  // it counts for this run
    EXPECT_EQ(best.saving, 0);
    // Once said, not said again; and still left alone.
    EXPECT_EQ(offer(6000, &became), "");
    EXPECT_EQ(became, 1);
    EXPECT_EQ(offer(10, &became), "");
    EXPECT_EQ(became, 0);
    EXPECT_EQ(best.score, 6000u);
    check_untouched(c);
}

INSTANTIATE_TEST_SUITE_P(Best, BestLeftAlone, testing::ValuesIn(leave_cases),
                         [](const testing::TestParamInfo<leave_case> &info) { return info.param.name; });

// Each step of a save that fails says which, on which path, with its own
// error; the old file stands and no temporary file is left.
struct fail_case {
    const char *name;
    int (*run)(best_t *best, const std::string &file);  // the failing save; its result
    int err;                                             // the failing step's errno
    const char *warning;  // up to the error text; {F} file, {T} temporary, {L} lock, {D} damaged copy
    const char *left;     // the file's text afterwards, if not the best saved before
};

int write_to(const char *device)
{
    int fd = open(device, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -2;
    return best_write_fd(fd, device, 420);
}

const fail_case fail_cases[] = {
    // A full disk at the write.
    {"Write", [](best_t *, const std::string &) { return write_to("/dev/full"); }, ENOSPC,
     "Warning: Unable to save the best score: write \"/dev/full\": ", nullptr},
    // The write succeeds, the sync fails (a device that cannot sync).
    {"Sync", [](best_t *, const std::string &) { return write_to("/dev/null"); }, EINVAL,
     "Warning: Unable to save the best score: sync \"/dev/null\": ", nullptr},
    // The rename meets a folder that is not empty at the file's name.
    {"Rename",
     [](best_t *best, const std::string &file) {
         if (best_write_tmp(best, 420))
             return -2;
         remove(file.c_str());
         mkdir(file.c_str(), 0755);
         write_file(file + "/inside", "");
         return best_commit(best);
     },
     EISDIR, "Warning: Unable to save the best score: rename \"{T}\" to \"{F}\": ", ""},
    // The lock file cannot be opened: a folder stands at its name.
    {"Lock",
     [](best_t *best, const std::string &file) {
         remove((file + ".lock").c_str());
         mkdir((file + ".lock").c_str(), 0755);
         return best_offer(best, 420) == 1 && best->score == 420 ? -1 : -2;
     },
     EISDIR, "Warning: Unable to save the best score: open \"{L}\": ", nullptr},
    // A damaged file that cannot be moved aside stays, and no new best
    // takes its name.
    {"KeepDamaged",
     [](best_t *best, const std::string &file) {
         write_file(file, "velk best score 1\nlots\n");
         mkdir((file + ".damaged").c_str(), 0755);
         write_file(file + ".damaged/inside", "");
         return best_offer(best, 420) == 1 && best->score == 420 ? -1 : -2;
     },
     EISDIR, "Warning: Unable to save the best score: rename \"{F}\" to \"{D}\": ", "velk best score 1\nlots\n"},
};

void PrintTo(const fail_case &c, std::ostream *os)
{
    *os << c.name;
}

class BestFails : public Best, public testing::WithParamInterface<fail_case> {};

TEST_P(BestFails, NamesTheStepAndItsOwnError)
{
    const fail_case &c = GetParam();
    init();
    ASSERT_EQ(best_offer(&best, 100), 1);
    std::string before = read_file(file);
    testing::internal::CaptureStderr();
    int result = c.run(&best, file);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    std::string warning = c.warning;
    const std::pair<const char *, std::string> names[] = {
        {"{F}", file}, {"{T}", best.tmp}, {"{L}", file + ".lock"}, {"{D}", file + ".damaged"}};
    for (const auto &[mark, path] : names)
        for (size_t at; (at = warning.find(mark)) != std::string::npos;)
            warning.replace(at, strlen(mark), path);
    EXPECT_EQ(err, warning + strerror(c.err) + "\n");
    EXPECT_EQ(read_file(file), c.left ? c.left : before);
    EXPECT_EQ(temporaries_in(folder), 0);
}

INSTANTIATE_TEST_SUITE_P(Best, BestFails, testing::ValuesIn(fail_cases),
                         [](const testing::TestParamInfo<fail_case> &info) { return info.param.name; });

TEST_F(Best, AFailedWriteWarnsOnceAndTheGameGoesOn)
{
    init();
    // The lock beside the file cannot be made (a folder stands in its way),
    // which the save meets as a full disk or a read-only folder would be met.
    ASSERT_EQ(mkdir((file + ".lock").c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(best_offer(&best, 840), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Warning: Unable to save the best score: open \"" + file + ".lock\": ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(best.score, 840u);  // it still counts for this run
    EXPECT_FALSE(exists(file));
    // And the next best tries again.
    ASSERT_EQ(rmdir((file + ".lock").c_str()), 0);
    EXPECT_EQ(best_offer(&best, 900), 1);
    EXPECT_EQ(read_file(file), best_text(900));
}

TEST_F(Best, AReadOnlyFolderWarnsAndTheGameGoesOn)
{
    run_unprivileged(home, [&] {
        init();
        ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(best_offer(&best, 840), 1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "Warning: Unable to save the best score: open \"" + file + ".lock\": " +
                           strerror(EACCES) + "\n");
        EXPECT_EQ(best.score, 840u);
        EXPECT_FALSE(exists(file));
        chmod(folder.c_str(), 0755);
    });
}

// A lock file the player cannot write (left by a run as another user, say)
// still serves: the lock needs only reading.
TEST_F(Best, ALockFileWithoutWritePermissionStillServes)
{
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_file(file + ".lock", "");
    run_unprivileged(home, [&] {
        ASSERT_EQ(chmod((file + ".lock").c_str(), 0444), 0);
        ASSERT_NE(access((file + ".lock").c_str(), W_OK), 0);  // really not writable for this user
        EXPECT_EQ(init(), "");
        int became;
        EXPECT_EQ(offer(630, &became), "");
        EXPECT_EQ(became, 1);
        EXPECT_EQ(read_file(file), best_text(630));
    });
}

// Another game keeps the lock far longer than a save takes (stopped in a
// debugger, or by Ctrl+Z, mid-save): this one waits about BEST_LOCK_WAIT_MS,
// then skips the save with one warning and goes on; the score still counts
// for the run, and the next best, once the lock is free, is saved.
TEST_F(Best, ALockKeptByAnotherGameIsWaitedForABoundedTime)
{
    init();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t keeper = fork();
    ASSERT_GE(keeper, 0);
    if (keeper == 0) {
        int fd = open((file + ".lock").c_str(), O_RDONLY | O_CREAT, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) || write(ready[1], "k", 1) != 1)
            _exit(1);
        sleep(5);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    auto start = std::chrono::steady_clock::now();
    int became;
    std::string err = offer(770, &became);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(err, "Warning: Unable to save the best score: lock \"" + file + ".lock\": another game kept it for " +
                       std::to_string(BEST_LOCK_WAIT_MS) + " ms\n");
    // Not at once, and not until the keeper lets go at 5 s.
    EXPECT_GE(waited, BEST_LOCK_WAIT_MS / 1000.0 - 0.05);
    EXPECT_LT(waited, 4.5);
    EXPECT_EQ(became, 1);
    EXPECT_EQ(best.score, 770u);
    EXPECT_FALSE(exists(file));
    int status;
    ASSERT_EQ(waitpid(keeper, &status, 0), keeper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(offer(780, &became), "");
    EXPECT_EQ(read_file(file), best_text(780));
    close(ready[0]);
    close(ready[1]);
}

// A best-score file that is a symbolic link stays one: the file it points
// to gets the new best (written beside it, renamed over it), the link is
// untouched, and no temporary file is left in either folder.
struct link_case {
    const char *name;
    const char *to;        // the link's text; {S} for the synced folder's absolute path
    const char *target;    // the file that must get the best, relative to the test's home
    const char *text;      // what the target holds before the save, or null for none
};

const link_case link_cases[] = {
    {"Absolute", "{S}/mine", "synced/mine", "velk best score 1\n100\n"},
    {"Relative", "../synced/mine", "synced/mine", "velk best score 1\n100\n"},
    {"ToNothingYet", "../synced/mine", "synced/mine", nullptr},
    {"ToADamagedFile", "{S}/mine", "synced/mine", "velk best score 1\nlots\n"},
};

void PrintTo(const link_case &c, std::ostream *os)
{
    *os << c.name;
}

class BestLinked : public Best, public testing::WithParamInterface<link_case> {};

TEST_P(BestLinked, ReplacesTheFileTheLinkPointsTo)
{
    const link_case &c = GetParam();
    std::string synced = home + "/synced";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(synced.c_str(), 0755), 0);
    std::string to = c.to;
    if (to.find("{S}") == 0)
        to.replace(0, 3, synced);
    ASSERT_EQ(symlink(to.c_str(), file.c_str()), 0);
    std::string target = home + "/" + c.target;
    if (c.text)
        write_file(target, c.text);
    init();
    int became;
    std::string err = offer(2100, &became);
    EXPECT_EQ(became, 1);
    if (c.text && std::string(c.text).find("lots") != std::string::npos) {
        EXPECT_NE(err.find("Kept the damaged best score file as \"" + target + ".damaged\""), std::string::npos)
            << err;
        EXPECT_EQ(read_file(target + ".damaged"), c.text);
    }
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    char link[PATH_MAX] = {};
    ASSERT_GT(readlink(file.c_str(), link, sizeof(link) - 1), 0);
    EXPECT_EQ(std::string(link), to);
    EXPECT_EQ(read_file(target), best_text(2100));
    EXPECT_EQ(read_file(file), best_text(2100));  // through the link
    EXPECT_EQ(temporaries_in(folder), 0);
    EXPECT_EQ(temporaries_in(synced), 0);
    // The best game goes beside the file the link points to, not the link.
    std::string game = record_text(2520);
    EXPECT_EQ(best_offer_game(&best, 2520, game.data(), game.size()), 1);
    EXPECT_EQ(read_file(synced + "/best-game.replay"), game);
    EXPECT_FALSE(exists(folder + "best-game.replay"));
    char real[PATH_MAX];
    ASSERT_NE(realpath(best.game, real), nullptr);
    EXPECT_EQ(std::string(real), synced + "/best-game.replay");
    EXPECT_TRUE(best_game_ready(&best, nullptr, 0));
    // A second game reads both through the link.
    best_t other = {};
    best_init(&other);
    EXPECT_EQ(other.score, 2520u);
    char why[256] = "";
    EXPECT_TRUE(best_game_ready(&other, why, sizeof(why))) << why;
    best_free(&other);
}

INSTANTIATE_TEST_SUITE_P(Best, BestLinked, testing::ValuesIn(link_cases),
                         [](const testing::TestParamInfo<link_case> &info) { return info.param.name; });

TEST_F(Best, NoDataFolderWarnsOnceAndNothingIsSaved)
{
    // The data folder cannot be made: its parent is a file.
    write_file(home + "/file", "");
    setenv("XDG_DATA_HOME", (home + "/file").c_str(), 1);
    std::string err = init();
    EXPECT_EQ(err.rfind("Warning: Unable to find a folder for the best score: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(best.file, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(best_offer(&best, 420), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(best.score, 420u);
}

TEST_F(Best, AWriteCutShortBeforeTheRenameLeavesTheOldBest)
{
    init();
    ASSERT_EQ(best_offer(&best, 1260), 1);
    // The new text is written and synced, then the program dies before the
    // rename: the old file stands, whole.
    ASSERT_EQ(best_write_tmp(&best, 2940), 0);
    std::string stale = best.tmp;
    EXPECT_EQ(read_file(stale), best_text(2940));
    EXPECT_EQ(read_file(file), best_text(1260));
    best_t next_run = {};
    next_run.file = best.file;
    best_load(&next_run);
    EXPECT_EQ(next_run.score, 1260u);
    // The next save makes a temporary file of its own, never the stale one.
    EXPECT_EQ(best_offer(&best, 1680), 1);
    EXPECT_EQ(read_file(file), best_text(1680));
    EXPECT_NE(std::string(best.tmp), stale);
    EXPECT_EQ(temporaries_in(folder), 1);
}

TEST_F(Best, AnyDataFolderIsTakenAsItIs)
{
    // Long, with format directives and spaces: copied, never formatted.
    std::string odd = home + "/%s%n %x";
    for (int i = 0; i < 40; i++)
        odd += "/a-rather-long-folder-name";
    std::string mk = "mkdir -p '" + odd + "'";
    ASSERT_EQ(system(mk.c_str()), 0);
    setenv("XDG_DATA_HOME", odd.c_str(), 1);
    EXPECT_EQ(init(), "");
    EXPECT_EQ(std::string(best.file), odd + "/velk/best-score");
    EXPECT_EQ(best_offer(&best, 420), 1);
    EXPECT_EQ(read_file(odd + "/velk/best-score"), best_text(420));
}

// The paths are made at the start; a save, a read, and a failure's warning
// ask for no memory afterwards.
TEST_F(Best, NothingAllocatesAfterInit)
{
    COUNT_ALLOC_OR_SKIP();
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_file(file, "velk best score 1\nlots\n");
    init();
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    testing::internal::CaptureStderr();
    count_alloc_start();
    int became[3] = {best_offer(&best, 300),   // the damaged file moved aside, then a save
                     best_offer(&best, 200),   // read again, nothing saved
                     best_offer(&best, 400)};  // the lock, read again, a save
    best_load(&best);
    int failed = best_write_fd(full, "/dev/full", 500);
    long blocks = count_alloc_stop();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(blocks, 0);
    EXPECT_EQ(became[0], 1);
    EXPECT_EQ(became[1], 0);
    EXPECT_EQ(became[2], 1);
    EXPECT_EQ(best.score, 400u);
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;  // the damaged file kept; /dev/full
}

// Another game saved a higher best while this one ran: this one's lower
// score does not replace it, whether it is above what this game knew (read
// again under the lock) or not (read again without it), and either way this
// game now knows the higher one.
TEST_F(Best, ALowerScoreNeverReplacesAHigherOneAnotherGameSaved)
{
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_file(file, best_text(50));
    init();
    best_t other = {};
    best_init(&other);
    ASSERT_EQ(best_offer(&other, 300), 1);
    best_free(&other);

    struct {
        uint32_t score;
        int became;
        uint32_t known;
    } offers[] = {{200, 0, 300}, {40, 0, 300}, {300, 0, 300}, {301, 1, 301}};
    for (const auto &o : offers) {
        SCOPED_TRACE(o.score);
        int became;
        EXPECT_EQ(offer(o.score, &became), "");
        EXPECT_EQ(became, o.became);
        EXPECT_EQ(best.score, o.known);
        EXPECT_EQ(read_file(file), best_text(o.known));
    }
}

// Two games at once, as two processes, each with its own best_t read at its
// start, while a watcher reads the file over and over: whatever the order,
// 200 stays, and the file read is always a whole one.
struct race_result {
    int became;
    uint32_t score;
};

// A game in a child process: it reads the best at its start, waits for a
// byte on `go`, offers `score`, and sends back what came of it.
pid_t start_game(uint32_t score, int go, int report)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    best_t b;
    best_init(&b);
    char c;
    race_result r = {-1, 0};
    if (read(go, &c, 1) == 1)
        r = {best_offer(&b, score), b.score};
    ssize_t n = write(report, &r, sizeof(r));
    _exit(n == sizeof(r) ? 0 : 1);
}

enum race_order { FIRST_THEN_SECOND, TOGETHER };

struct race_case {
    const char *name;
    uint32_t first, second;
    race_order order;
    int rounds;
};

const race_case race_cases[] = {
    {"LowThenHigh", 100, 200, FIRST_THEN_SECOND, 3},
    {"HighThenLow", 200, 100, FIRST_THEN_SECOND, 3},
    {"Together", 100, 200, TOGETHER, 20},
};

void PrintTo(const race_case &c, std::ostream *os)
{
    *os << c.name;
}

class BestRace : public Best, public testing::WithParamInterface<race_case> {};

TEST_P(BestRace, LeavesTheHigherScoreAndNoPartialFile)
{
    const race_case &c = GetParam();
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::set<std::string> whole = {best_text(50), best_text(100), best_text(200)};
    for (int round = 0; round < c.rounds; round++) {
        SCOPED_TRACE(round);
        write_file(file, best_text(50));
        int go[2][2], report[2][2];
        pid_t pid[2];
        const uint32_t score[2] = {c.first, c.second};
        for (int i = 0; i < 2; i++) {
            ASSERT_EQ(pipe(go[i]), 0);
            ASSERT_EQ(pipe(report[i]), 0);
            pid[i] = start_game(score[i], go[i][0], report[i][1]);
            ASSERT_GT(pid[i], 0);
        }
        // The watcher starts after the forks, so that no child is copied
        // from a process with a thread in the middle of something.
        std::atomic<bool> stop = false;
        std::vector<std::string> seen;
        std::atomic<long> reads = 0;
        std::thread watcher([&] {
            char text[128];
            for (; !stop; reads++) {
                int fd = open(file.c_str(), O_RDONLY);
                if (fd < 0) {
                    seen.push_back(std::string("open: ") + strerror(errno));
                    continue;
                }
                ssize_t n = read(fd, text, sizeof(text));
                close(fd);
                std::string got(text, n > 0 ? (size_t)n : 0);
                if (!whole.count(got))
                    seen.push_back(got);
            }
        });
        // The games go once the watcher is watching.
        while (reads == 0)
            std::this_thread::yield();
        race_result r[2] = {};
        if (c.order == TOGETHER) {
            EXPECT_EQ(write(go[0][1], "g", 1), 1);
            EXPECT_EQ(write(go[1][1], "g", 1), 1);
            for (int i = 0; i < 2; i++)
                EXPECT_EQ(read(report[i][0], &r[i], sizeof(r[i])), (ssize_t)sizeof(r[i]));
        } else {
            for (int i = 0; i < 2; i++) {
                EXPECT_EQ(write(go[i][1], "g", 1), 1);
                EXPECT_EQ(read(report[i][0], &r[i], sizeof(r[i])), (ssize_t)sizeof(r[i]));
            }
        }
        for (int i = 0; i < 2; i++) {
            int status = 0;
            EXPECT_EQ(waitpid(pid[i], &status, 0), pid[i]);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            for (int fd : {go[i][0], go[i][1], report[i][0], report[i][1]})
                close(fd);
        }
        stop = true;
        watcher.join();
        EXPECT_EQ(seen, std::vector<std::string>{});
        EXPECT_EQ(read_file(file), best_text(200));
        EXPECT_EQ(temporaries_in(folder), 0);

        // 200 always became the best; 100 did only if it came first, and
        // then the game that offered it knows 100 (the other came after).
        int high = c.first == 200 ? 0 : 1, low = 1 - high;
        EXPECT_EQ(r[high].became, 1);
        EXPECT_EQ(r[high].score, 200u);
        EXPECT_EQ(r[low].score, r[low].became ? 100u : 200u);
        if (c.order == FIRST_THEN_SECOND) {
            EXPECT_EQ(r[low].became, low == 0 ? 1 : 0);
        }
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Best, BestRace, testing::ValuesIn(race_cases),
                         [](const testing::TestParamInfo<race_case> &info) { return info.param.name; });

// The best game is offered only when its record names the best score.  A
// crash between the record's rename and the score's leaves a newer record
// beside the older score; a record that outlived its score (a removal that
// failed, a file put back by hand) names an older one: neither is offered.
struct game_case {
    const char *name;
    const char *best;    // the score's file, or null for none
    const char *record;  // the record's text ({N}: record_text(N)), or null for none
    bool ready;
    const char *error;
};

const game_case game_cases[] = {
    {"TheBestsOwn", "velk best score 1\n1260\n", "{1260}", true, ""},
    {"ANewerGameAfterACrash", "velk best score 1\n1260\n", "{2100}", false,
     "it is the game of a score of 2100, not of the best score, 1260"},
    {"AnOlderGame", "velk best score 1\n1260\n", "{840}", false,
     "it is the game of a score of 840, not of the best score, 1260"},
    {"NoBestScore", nullptr, "{420}", false, "it is the game of a score of 420, not of the best score, 0"},
    {"AGameOfNothingBesideNoBest", nullptr, "{0}", true, ""},
    {"ADamagedBestScore", "velk best score 1\nlots\n", "{420}", false,
     "it is the game of a score of 420, not of the best score, 0"},
    {"NoRecord", "velk best score 1\n1260\n", nullptr, false, "open: No such file or directory"},
    {"ARecordNamingNoScore", "velk best score 1\n1260\n", "velk replay 1\ninputs\n12 .\nscores 1260\nend\n",
     false, "it names no score"},
    {"AScoreTooLarge", "velk best score 1\n1260\n", "velk replay 1\nscore 4294967296\nend\n", false,
     "it names no score"},
    {"CopiedOnWindows", "velk best score 1\n1260\n", "velk replay 1\r\ninputs\r\nscore 1260\r\nend\r\n", true, ""},
    {"AScoreWithMoreAfterIt", "velk best score 1\n1260\n", "velk replay 1\nscore 1260 and more\nend\n", false,
     "it names no score"},
};

void PrintTo(const game_case &c, std::ostream *os)
{
    *os << c.name;
}

class BestGame : public Best, public testing::WithParamInterface<game_case> {};

TEST_P(BestGame, IsOfferedOnlyWhenItNamesTheBestScore)
{
    const game_case &c = GetParam();
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    if (c.best)
        write_file(file, c.best);
    std::string game;
    if (c.record) {
        game = c.record;
        if (game[0] == '{')
            game = record_text((uint32_t)std::stoul(game.substr(1)));
        write_file(folder + "best-game.replay", game);
    }
    init();
    char error[256] = "";
    EXPECT_EQ(best_game_ready(&best, error, sizeof(error)), c.ready);
    EXPECT_EQ(std::string(error), c.error);
    EXPECT_EQ(std::string(best.game), folder + "best-game.replay");
    // Asked again (a page asks every frame), the same answer; and the next
    // best saved with its game makes the pair whole again.
    EXPECT_EQ(best_game_ready(&best, nullptr, 0), c.ready);
    std::string next = record_text(5040);
    testing::internal::CaptureStderr();
    EXPECT_EQ(best_offer_game(&best, 5040, next.data(), next.size()), 1);
    testing::internal::GetCapturedStderr();  // a damaged file's warnings
    EXPECT_EQ(read_file(folder + "best-game.replay"), next);
    EXPECT_TRUE(best_game_ready(&best, error, sizeof(error))) << error;
}

INSTANTIATE_TEST_SUITE_P(Best, BestGame, testing::ValuesIn(game_cases),
                         [](const testing::TestParamInfo<game_case> &info) { return info.param.name; });

// A record rewritten in place, within the same second and at the same size,
// is read again: the answer follows the file, not what was read before.
TEST_F(Best, TheBestGameIsJudgedByTheFileAsItIsNow)
{
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_file(file, best_text(1260));
    std::string game = folder + "best-game.replay";
    init();
    struct {
        uint32_t names;
        bool ready;
    } steps[] = {{1260, true}, {2100, false}, {1260, true}, {1250, false}};
    for (const auto &st : steps) {
        SCOPED_TRACE(st.names);
        write_file(game, record_text(st.names));
        EXPECT_EQ(best_game_ready(&best, nullptr, 0), st.ready);
    }
    unlink(game.c_str());
    EXPECT_FALSE(best_game_ready(&best, nullptr, 0));
}

// A best saved without its game's record (none was given: the record was
// lost, or could not be made) takes the last best game's record with it,
// before its own rename; a lower score takes nothing.
TEST_F(Best, ABestSavedWithoutItsGameRemovesTheOldRecord)
{
    init();
    std::string kept = folder + "best-game.replay";
    std::string first = record_text(840);
    ASSERT_EQ(best_offer_game(&best, 840, first.data(), first.size()), 1);
    ASSERT_EQ(read_file(kept), first);
    EXPECT_EQ(best_offer(&best, 420), 0);  // lower: the best's game stays
    EXPECT_EQ(read_file(kept), first);
    EXPECT_TRUE(best_game_ready(&best, nullptr, 0));
    int became;
    EXPECT_EQ(offer(1260, &became), "");
    EXPECT_EQ(became, 1);
    EXPECT_EQ(read_file(file), best_text(1260));
    EXPECT_FALSE(exists(kept));
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"best-score", "best-score.lock"}));
    char error[256] = "";
    EXPECT_FALSE(best_game_ready(&best, error, sizeof(error)));
    EXPECT_STREQ(error, "open: No such file or directory");
    // Nothing to remove is no failure either.
    EXPECT_EQ(offer(1680, &became), "");
    EXPECT_EQ(became, 1);
}

// A record that cannot be saved in place of the old one (here a folder,
// with something in it, stands at its name) is warned about, and what
// stands there is not offered; the score is saved all the same.
TEST_F(Best, ARecordThatCannotBeSavedIsNotOffered)
{
    init();
    std::string kept = folder + "best-game.replay";
    ASSERT_EQ(mkdir(kept.c_str(), 0755), 0);
    write_file(kept + "/inside", "");
    std::string game = record_text(840);
    testing::internal::CaptureStderr();
    EXPECT_EQ(best_offer_game(&best, 840, game.data(), game.size()), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning: Unable to save the best score: rename \""), std::string::npos) << err;
    EXPECT_NE(err.find("Warning: Unable to remove the last best game: unlink \"" + kept + "\": "), std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_EQ(read_file(file), best_text(840));
    EXPECT_FALSE(best_game_ready(&best, nullptr, 0));
    EXPECT_EQ(temporaries_in(folder), 0);
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"best-game.replay", "best-score", "best-score.lock"}));
}

// Off the frame loop: the answer comes once, after the save, and says what
// the save on the frame loop would have said; meanwhile the best game is not
// offered.  Two games saving at once this way still take turns.
TEST_F(Best, AnOfferOffTheFrameAnswersOnce)
{
    init();
    std::string text = record_text(1260);
    char *game = static_cast<char *>(malloc(text.size()));
    memcpy(game, text.data(), text.size());
    best_offer_begin(&best, 1260, game, text.size());
    char error[256] = "";
    EXPECT_FALSE(best_game_ready(&best, error, sizeof(error)));
    EXPECT_STREQ(error, "the best score is being saved");
    best_offer_finish(&best);
    int became = -1;
    EXPECT_TRUE(best_offer_answer(&best, &became));
    EXPECT_EQ(became, 1);
    EXPECT_FALSE(best_offer_answer(&best, &became));
    EXPECT_EQ(best.score, 1260u);
    EXPECT_EQ(read_file(file), best_text(1260));
    EXPECT_TRUE(best_game_ready(&best, nullptr, 0));

    // Polled, as a frame loop does, until it answers: a lower score.
    best_offer_begin(&best, 420, nullptr, 0);
    int polls = 0;
    while (!best_offer_answer(&best, &became) && polls < 100000) {
        polls++;
        usleep(100);
    }
    EXPECT_EQ(became, 0);
    EXPECT_EQ(best.score, 1260u);
    EXPECT_TRUE(best_game_ready(&best, nullptr, 0));  // the lower game took nothing away
}

TEST_F(Best, TwoGamesSavingOffTheFrameTakeTurns)
{
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE(round);
        init();
        best_t other = {};
        best_init(&other);
        std::string low = record_text(100), high = record_text(200);
        char *a = static_cast<char *>(malloc(low.size())), *b = static_cast<char *>(malloc(high.size()));
        memcpy(a, low.data(), low.size());
        memcpy(b, high.data(), high.size());
        best_offer_begin(&best, 100 + (uint32_t)round, a, low.size());
        best_offer_begin(&other, 200, b, high.size());
        best_offer_finish(&best);
        best_offer_finish(&other);
        int became[2];
        ASSERT_TRUE(best_offer_answer(&best, &became[0]));
        ASSERT_TRUE(best_offer_answer(&other, &became[1]));
        EXPECT_EQ(became[1], 1);
        EXPECT_EQ(other.score, 200u);
        EXPECT_EQ(best.score, became[0] ? 100u + (uint32_t)round : 200u);
        EXPECT_EQ(read_file(file), best_text(200));
        EXPECT_EQ(read_file(folder + "best-game.replay"), high);
        EXPECT_TRUE(best_game_ready(&other, nullptr, 0));
        best_free(&other);
        unlink(file.c_str());
        unlink((folder + "best-game.replay").c_str());
    }
}

}  // namespace

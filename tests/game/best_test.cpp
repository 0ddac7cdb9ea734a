// The best score file, in a temporary XDG_DATA_HOME per test: where it goes,
// what replaces it, and what a damaged file, an unwritable folder or a write
// cut short before the rename leave behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "best.h"

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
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
        std::string rm = "rm -rf '" + home + "'";
        EXPECT_EQ(system(rm.c_str()), 0);
        setenv("XDG_DATA_HOME", old_home.c_str(), 1);
        free(best.file);
        free(best.tmp);
    }

    // best_init, with what it wrote to standard error.
    std::string init(void)
    {
        testing::internal::CaptureStderr();
        best_init(&best);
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
    EXPECT_EQ(std::string(best.tmp), file + ".tmp");
    EXPECT_TRUE(exists(folder));  // made by SDL when missing
    EXPECT_EQ(best.score, 0u);    // no file: a best of 0, silently
    EXPECT_FALSE(exists(file));
}

TEST_F(Best, AHigherScoreReplacesTheFileALowerOneLeavesIt)
{
    init();
    EXPECT_EQ(best_offer(&best, 1260), 1);
    EXPECT_EQ(read_file(file), "velk best score 1\n1260\n");
    EXPECT_FALSE(exists(file + ".tmp"));

    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    for (uint32_t lower : {1260u, 420u, 0u})
        EXPECT_EQ(best_offer(&best, lower), 0);
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not even rewritten
    EXPECT_EQ(read_file(file), "velk best score 1\n1260\n");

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
        "velk best score 2\n420\n",
        "velk best score 1\n42a\n",
        "velk best score 1\n420",
        "velk best score 1\n-420\n",
        "velk best score 1\n4294967296\n",
        "velk best score 1\n420\n\n",
        "1260\n",
        "velk best score 1\n0000000000000000000000000000000000000000000000000000420\n",
    };
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    for (const char *text : damaged) {
        SCOPED_TRACE(text);
        write_file(file, text);
        free(best.file);
        free(best.tmp);
        best = {};
        best.score = 99;
        EXPECT_EQ(init(), "Warning: Ignoring a damaged best score file \"" + file + "\"\n");
        EXPECT_EQ(best.score, 0u);
    }
    // A file with a zero byte in it is damaged too.
    write_file(file, std::string("velk best score 1\n4\0" "20\n", 23));
    free(best.file);
    free(best.tmp);
    best = {};
    EXPECT_EQ(init(), "Warning: Ignoring a damaged best score file \"" + file + "\"\n");

    // And the game goes on: a score above 0 replaces the damaged file.
    EXPECT_EQ(best_offer(&best, 420), 1);
    EXPECT_EQ(read_file(file), "velk best score 1\n420\n");
}

TEST_F(Best, UnreadableFileWarnsAndCountsAsZero)
{
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(file.c_str(), 0755), 0);  // a folder where the file should be: read fails
    std::string err = init();
    EXPECT_EQ(err.rfind("Warning: Unable to read the best score from \"" + file + "\": ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(best.score, 0u);
}

TEST_F(Best, AFailedWriteWarnsOnceAndTheGameGoesOn)
{
    init();
    // The temporary file cannot be made (a folder stands in its way), which
    // the write meets as a full disk or a read-only folder would be met.
    ASSERT_EQ(mkdir((file + ".tmp").c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(best_offer(&best, 840), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Warning: Unable to save the best score to \"" + file + ".tmp\": ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(best.score, 840u);  // it still counts for this run
    EXPECT_FALSE(exists(file));
}

TEST_F(Best, AReadOnlyFolderWarnsAndTheGameGoesOn)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    init();
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(best_offer(&best, 840), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Warning: Unable to save the best score to ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    chmod(folder.c_str(), 0755);
}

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
    EXPECT_EQ(read_file(file), "velk best score 1\n1260\n");
    best_t next_run = {};
    next_run.file = best.file;
    best_load(&next_run);
    EXPECT_EQ(next_run.score, 1260u);
    // The next save writes over the stale temporary file.
    best.score = 1260;
    EXPECT_EQ(best_offer(&best, 1680), 1);
    EXPECT_EQ(read_file(file), "velk best score 1\n1680\n");
    EXPECT_FALSE(exists(file + ".tmp"));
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
    EXPECT_EQ(read_file(odd + "/velk/best-score"), "velk best score 1\n420\n");
}

}  // namespace

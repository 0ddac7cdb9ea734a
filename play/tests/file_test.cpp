// Tests of the file lookup on a temporary tree laid out like the places the
// program may lie in: a working directory, an executable's folder with
// assets beside it, and an install prefix's share/velk.  No SDL start-up.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "play.h"

namespace {

enum place_t { IN_CWD = 1, BESIDE = 2, IN_SHARE = 4 };

// T/cwd (the working directory during a test), T/prefix/bin/ (the base),
// T/prefix/bin/assets and T/prefix/share/velk/assets.
struct tree_t {
    std::string root, cwd, base;
    char old_cwd[PATH_MAX] = {0};

    tree_t()
    {
        char pattern[] = "/tmp/play-file-XXXXXX";
        root = mkdtemp(pattern);
        cwd = root + "/cwd";
        base = root + "/prefix/bin/";
        for (const std::string &d : {cwd, cwd + "/assets", root + "/prefix", base, base + "assets",
                                     root + "/prefix/share", root + "/prefix/share/velk",
                                     root + "/prefix/share/velk/assets"})
            EXPECT_EQ(mkdir(d.c_str(), 0755), 0) << d;
        EXPECT_NE(getcwd(old_cwd, sizeof(old_cwd)), nullptr);
        EXPECT_EQ(chdir(cwd.c_str()), 0);
    }
    ~tree_t()
    {
        EXPECT_EQ(chdir(old_cwd), 0);
        std::string cmd = "rm -rf '" + root + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    std::string path_of(int place, const std::string &name) const
    {
        switch (place) {
        case IN_CWD:
            return cwd + "/" + name;
        case BESIDE:
            return base + name;
        default:
            return base + "../share/velk/" + name;
        }
    }

    // Put `name` in exactly the places of the mask, and nowhere else.
    void lay(int places, const std::string &name) const
    {
        for (int place : {IN_CWD, BESIDE, IN_SHARE}) {
            std::string path = path_of(place, name);
            unlink(path.c_str());
            if (places & place) {
                FILE *f = fopen(path.c_str(), "w");
                ASSERT_NE(f, nullptr) << path;
                fputs("x", f);
                fclose(f);
            }
        }
    }
};

std::string found(const char *name, const char *base)
{
    char buffer[PLAY_FILE_PATH_MAX];
    memset(buffer, 0x55, sizeof(buffer));
    const char *res = play_file_find(name, base, buffer, sizeof(buffer));
    if (!res)
        return "(none)";
    EXPECT_EQ(res, buffer);
    return res;
}

struct place_row_t {
    int places;       // where the file lies
    const char *want; // which path is returned: "cwd", "beside", "share" or "(none)"
};

// Each place in order: the first one holding the file wins.
TEST(File, PlacesInOrder)
{
    tree_t tree;
    const place_row_t rows[] = {
        {IN_CWD | BESIDE | IN_SHARE, "cwd"},
        {IN_CWD | IN_SHARE, "cwd"},
        {IN_CWD, "cwd"},
        {BESIDE | IN_SHARE, "beside"},
        {BESIDE, "beside"},
        {IN_SHARE, "share"},
        {0, "(none)"},
    };
    const std::string name = "assets/game.ogg";
    for (const place_row_t &r : rows) {
        tree.lay(r.places, name);
        std::string want = r.want;
        if (want == "cwd")
            want = name;  // the name itself, relative: the working directory as always
        else if (want == "beside")
            want = tree.base + name;
        else if (want == "share")
            want = tree.base + "../share/velk/" + name;
        EXPECT_EQ(found(name.c_str(), tree.base.c_str()), want) << "places " << r.places;
    }
}

// An absolute name is only itself; an empty base (SDL could not tell the
// executable's folder) leaves only the working directory.
TEST(File, AbsoluteNamesAndNoBase)
{
    tree_t tree;
    const std::string name = "assets/baby-held.wav";
    tree.lay(BESIDE | IN_SHARE, name);
    std::string absolute = tree.path_of(BESIDE, name);
    EXPECT_EQ(found(absolute.c_str(), tree.base.c_str()), absolute);
    std::string absent = tree.path_of(IN_CWD, name);
    EXPECT_EQ(found(absent.c_str(), tree.base.c_str()), "(none)");

    EXPECT_EQ(found(name.c_str(), ""), "(none)");
    tree.lay(IN_CWD, name);
    EXPECT_EQ(found(name.c_str(), ""), name);
}

// A path that does not fit the caller's buffer counts as not found, and
// nothing is written past the buffer.
TEST(File, TooLongForTheBuffer)
{
    tree_t tree;
    const std::string name = "assets/tolvane.ogg";
    tree.lay(BESIDE, name);
    std::vector<char> buffer(tree.base.size() + name.size() + 1 + 8, '#');
    size_t fits = tree.base.size() + name.size() + 1;
    EXPECT_EQ(play_file_find(name.c_str(), tree.base.c_str(), buffer.data(), fits), buffer.data());
    EXPECT_EQ(std::string(buffer.data()), tree.base + name);
    std::fill(buffer.begin(), buffer.end(), '#');
    EXPECT_EQ(play_file_find(name.c_str(), tree.base.c_str(), buffer.data(), fits - 1), nullptr);
    for (size_t i = fits - 1; i < buffer.size(); i++)
        EXPECT_EQ(buffer[i], '#') << i;
}

// Without a base the executable's own folder is used: SDL's base path, with
// its separator at the end.
TEST(File, BaseIsTheExecutablesFolder)
{
    char exe[PATH_MAX] = {0};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    std::string folder(exe, strrchr(exe, '/') + 1);
    EXPECT_EQ(std::string(play_file_base()), folder);
    EXPECT_EQ(play_file_base(), play_file_base());  // read once, kept

    // The test's own executable lies beside nothing called "assets/...", but
    // it lies beside itself.
    tree_t tree;
    std::string self = strrchr(exe, '/') + 1;
    EXPECT_EQ(found(self.c_str(), nullptr), folder + self);
}

TEST(FileDeathTest, NullArgumentsAssert)
{
    char buffer[16];
    EXPECT_DEATH(play_file_find(nullptr, "", buffer, sizeof(buffer)), "Assertion `name' failed");
    EXPECT_DEATH(play_file_find("x", "", nullptr, 16), "Assertion `buffer' failed");
}

}  // namespace

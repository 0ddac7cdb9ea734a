// unprivileged.h: run a test case as a user that permission bits bind.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

// Permission bits do not bind root, and CI runs as root: there a case about
// them runs in a child that has given up root for "nobody" (65534), with the
// test's folder handed to that user.  Run as anyone else, it runs in place.
// The child's failures are its own test's: it reports them through its
// exit status, and gtest has printed them already.
constexpr uid_t NOBODY = 65534;

inline void run_unprivileged(const std::string &home, const std::function<void()> &body)
{
    if (geteuid() != 0) {
        body();
        return;
    }
    std::string own = "chown -R " + std::to_string(NOBODY) + ":" + std::to_string(NOBODY) + " '" + home + "'";
    ASSERT_EQ(system(own.c_str()), 0);
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgroups(0, nullptr) || setgid(NOBODY) || setuid(NOBODY) || geteuid() == 0) {
            perror("dropping root for nobody");
            _exit(2);
        }
        body();
        fflush(nullptr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged child ended by signal";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged child failed (its failures are above)";
}

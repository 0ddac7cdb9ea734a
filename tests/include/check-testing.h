// check-testing.h: for tests of code that uses ASSERT.
//
// Death tests match what a dying process wrote with a regular expression;
// these build one that matches a piece of text, or ASSERT's line about a
// condition, character for character.
#pragma once

#include <csignal>
#include <cstring>
#include <string>

// `text` as a regular expression that matches it literally.
inline std::string literal_pattern(const std::string &text)
{
    std::string re;
    for (char c : text) {
        if (std::strchr(".[]()*+?{}|^$\\", c))
            re += '\\';
        re += c;
    }
    return re;
}

// The regular expression for ASSERT's line about `cond`.
inline std::string assertion_pattern(const std::string &cond)
{
    return "Assertion `" + literal_pattern(cond) + "' failed\\.";
}

// A statement that must stop on ASSERT(cond): killed by SIGABRT with the line.
#define EXPECT_ASSERTION(stmt, cond) \
    EXPECT_EXIT(stmt, testing::KilledBySignal(SIGABRT), assertion_pattern(cond))

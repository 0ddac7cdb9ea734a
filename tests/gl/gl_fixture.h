// gl_fixture.h: a real GL 2.1 context for the rendering tests.
//
// A test environment (gl_fixture.cpp) opens one hidden 64x64 SDL window with a
// GL 2.1 compatibility context per process and loads the entry points; the
// suite's main is the shared headless one (tests/support).  Tests draw
// into its back buffer and read pixels back with glReadPixels.  The modules
// under test keep shared GL objects for the whole run, so a test that must
// see them built from nothing runs in a fresh process (in_fresh_process), and
// death tests use the "threadsafe" style, which re-runs the binary.
#pragma once

#include "check-testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "gl.h"

constexpr int GL_TEST_SIZE = 64;  // the viewport is GL_TEST_SIZE pixels square

struct rgba_t {
    int r, g, b, a;
};

// Clears the back buffer to an opaque colour (channels 0 to 1).
void gl_clear(float r, float g, float b);
// The pixel at (x, y), y counted from the bottom as GL does, in 0 to 255.
rgba_t gl_pixel(int x, int y);
// Checks red, green and blue within `tol` of the expectation.
testing::AssertionResult gl_pixel_near(int x, int y, rgba_t expected, int tol = 8);

// Live objects of each kind among the small names a fresh context hands out.
int gl_count_buffers();
int gl_count_programs();
int gl_count_textures();

// Runs `body` in a child process started afresh (so this module's shared GL
// state does not exist yet) and expects it to end normally.  The body reports
// a failed check with FRESH_CHECK, which ends the child with status 1 and a
// message the parent prints.
void in_fresh_process(const std::function<void()> &body);
[[noreturn]] void fresh_check_failed(const char *cond, const char *file, int line);
#define FRESH_CHECK(cond) ((cond) ? (void)0 : fresh_check_failed(#cond, __FILE__, __LINE__))


// A column-major 4x4 matrix: scale on the diagonal, translation in 12 and 13.
struct mat4_t {
    float m[16];
};
mat4_t mat4_place(float sx, float sy, float tx, float ty);

// A root stage with no callbacks, freed with its subtree when the scope ends.
struct scoped_root_t {
    struct stage_t *root;
    scoped_root_t();
    ~scoped_root_t();
    scoped_root_t(const scoped_root_t &) = delete;
    scoped_root_t &operator=(const scoped_root_t &) = delete;
};

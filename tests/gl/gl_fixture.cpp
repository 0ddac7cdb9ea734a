// gl_fixture.cpp: the window, the GL context and the pixel helpers.
#include "gl_fixture.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "stage.h"

namespace {

// One window and context for the whole process; a death test's child process
// opens its own.
class gl_environment_t : public testing::Environment {
public:
    void SetUp() override
    {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "gl tests: SDL_Init: %s\n", SDL_GetError());
            std::exit(2);
        }
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        window_ = SDL_CreateWindow("velk gl tests", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, GL_TEST_SIZE,
                                   GL_TEST_SIZE, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window_) {
            std::fprintf(stderr, "gl tests: SDL_CreateWindow: %s\n", SDL_GetError());
            std::exit(2);
        }
        context_ = SDL_GL_CreateContext(window_);
        if (!context_) {
            std::fprintf(stderr, "gl tests: SDL_GL_CreateContext: %s\n", SDL_GetError());
            std::exit(2);
        }
        if (!gladLoadGL((GLADloadfunc)SDL_GL_GetProcAddress)) {
            std::fprintf(stderr, "gl tests: gladLoadGL failed\n");
            std::exit(2);
        }
        glViewport(0, 0, GL_TEST_SIZE, GL_TEST_SIZE);
        glDrawBuffer(GL_BACK);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
    }

    // No TearDown: like the program, the tests leave the window and context to
    // the end of the process.  Destroying the context after drawing leaves
    // some of the GL driver's blocks unreachable, and the leak checker of the
    // sanitizer build reports them.

private:
    SDL_Window *window_ = nullptr;
    SDL_GLContext context_ = nullptr;
};

// Registered before main runs; the shared test main (tests/support) then sets
// up the headless environment before any test, and this window, starts.
[[maybe_unused]] testing::Environment *const gl_environment =
    testing::AddGlobalTestEnvironment(new gl_environment_t);

int count_names(GLboolean (*is)(GLuint))
{
    int n = 0;
    for (GLuint name = 1; name <= 256; name++)
        n += is(name) == GL_TRUE;
    return n;
}

GLboolean is_buffer(GLuint name)
{
    return glIsBuffer(name);
}
GLboolean is_program(GLuint name)
{
    return glIsProgram(name);
}
GLboolean is_texture(GLuint name)
{
    return glIsTexture(name);
}

}  // namespace

void gl_clear(float r, float g, float b)
{
    glDisable(GL_BLEND);
    glClearColor(r, g, b, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
}

rgba_t gl_pixel(int x, int y)
{
    uint8_t p[4] = {0, 0, 0, 0};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
}

testing::AssertionResult gl_pixel_near(int x, int y, rgba_t expected, int tol)
{
    rgba_t got = gl_pixel(x, y);
    if (std::abs(got.r - expected.r) <= tol && std::abs(got.g - expected.g) <= tol &&
        std::abs(got.b - expected.b) <= tol)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << got.r << ", " << got.g << ", "
                                       << got.b << "), expected (" << expected.r << ", " << expected.g << ", "
                                       << expected.b << ") within " << tol;
}

int gl_count_buffers()
{
    return count_names(is_buffer);
}
int gl_count_programs()
{
    return count_names(is_program);
}
int gl_count_textures()
{
    return count_names(is_texture);
}

void fresh_check_failed(const char *cond, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, cond);
    std::fflush(stderr);
    _exit(1);
}

void in_fresh_process(const std::function<void()> &body)
{
    // _exit: the child's result is the body's alone, not the teardown of SDL
    // and the GL driver.
    EXPECT_EXIT(
        {
            body();
            std::fflush(stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

mat4_t mat4_place(float sx, float sy, float tx, float ty)
{
    mat4_t x = {};
    x.m[0] = sx;
    x.m[5] = sy;
    x.m[10] = 1.f;
    x.m[15] = 1.f;
    x.m[12] = tx;
    x.m[13] = ty;
    return x;
}

scoped_root_t::scoped_root_t()
{
    stage_conf_t conf = {nullptr, 0, "root", 1.f, 1, 0, 0};
    root = stage_new(&conf, nullptr, nullptr);
}

scoped_root_t::~scoped_root_t()
{
    stage_free(root);
}

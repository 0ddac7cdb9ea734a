// Tests of the root context on real SDL and real Mesa GL under an X server
// (Xvfb in CI).  Pixels and GL state are read back from the context murv_init
// made.  A bare Xvfb has no window manager, so nothing here relies on one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <SDL_syswm.h>

#include "clear-node.h"
#include "gl.h"
#include "input.h"
#include "murv.h"
#include "platform-desktop.h"
#include "play.h"
#include "stage.h"

namespace {

void init_video()
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
}

// murv_init with a command line; the root object is never freed by design,
// so the test takes everything down itself to make the next window.
struct root_t {
    murv_t *murv = nullptr;
    explicit root_t(std::vector<std::string> args)
    {
        init_video();
        args.insert(args.begin(), "murv");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        murv = static_cast<murv_t *>(murv_init(nullptr, (int)args.size(), argv.data()));
    }
    ~root_t()
    {
        stage_free(murv->root);
        SDL_GL_DeleteContext(murv->gl_context);
        SDL_DestroyWindow(murv->window);
        free(murv);
    }
};

// A framework state whose context 0 is the given root object: what
// murv_render and murv_dispatch look up.
struct fake_play_t {
    play_t *play;
    explicit fake_play_t(murv_t *murv)
    {
        play = static_cast<play_t *>(calloc(1, sizeof(play_t) + sizeof(void *)));
        play->n_ops = 1;
        play->contexts[0] = murv;
    }
    ~fake_play_t() { free(play); }
};

void pump()
{
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// ---------------------------------------------------------------------------
// Command line and window

struct args_row_t {
    std::vector<std::string> args;
    bool windowed;
    uint32_t width, height;
};

TEST(RootWindow, CommandLineTable)
{
    const args_row_t rows[] = {
        {{}, false, 800, 600},
        {{"--WINDOW"}, true, 800, 600},
        {{"--window", "1024x768"}, true, 1024, 768},
        {{"--window", "1024"}, true, 1024, 600},
        {{"--window", "abc"}, true, 800, 600},
        {{"--WiNdOw", "640x480", "--extra"}, true, 640, 480},
        {{"1024x768"}, false, 800, 600},
        {{"--fullscreen", "1024x768"}, false, 800, 600},
    };
    const Uint32 always = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    for (const args_row_t &r : rows) {
        std::string line;
        for (const std::string &a : r.args)
            line += " " + a;
        SCOPED_TRACE("murv" + line);
        root_t root(r.args);
        murv_t *murv = root.murv;
        EXPECT_EQ(murv->windowed, r.windowed ? 1u : 0u);
        EXPECT_EQ(murv->width, r.width);
        EXPECT_EQ(murv->height, r.height);
        EXPECT_STREQ(SDL_GetWindowTitle(murv->window), "Velk");
        Uint32 flags = SDL_GetWindowFlags(murv->window);
        EXPECT_EQ(flags & always, always);
        EXPECT_EQ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP, !r.windowed);
        if (r.windowed) {
            // No window manager intervenes: the window has the requested
            // size and is centred on the 1280x720 screen CI uses.
            int w, h;
            SDL_GetWindowSize(murv->window, &w, &h);
            EXPECT_EQ(w, (int)r.width);
            EXPECT_EQ(h, (int)r.height);
        }
        EXPECT_EQ(murv_viewport_id(murv), SDL_GetWindowID(murv->window));
        EXPECT_EQ(SDL_GL_GetCurrentContext(), murv->gl_context);
    }
}

TEST(RootWindow, GlContextStagesAndState)
{
    root_t root({"--window", "320x240"});
    murv_t *murv = root.murv;

    int major = 0, minor = 0;
    sscanf(reinterpret_cast<const char *>(glGetString(GL_VERSION)), "%d.%d", &major, &minor);
    EXPECT_GE(major * 10 + minor, 21);
    EXPECT_EQ(SDL_GL_GetSwapInterval(), 1);
    EXPECT_TRUE(glIsEnabled(GL_MULTISAMPLE));
    GLfloat clear_value[4] = {1, 1, 1, 1};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_value);  // nobody sets a clear colour
    EXPECT_EQ(std::vector<GLfloat>(clear_value, clear_value + 4), (std::vector<GLfloat>{0, 0, 0, 0}));
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 0, 320, 240}));

    stage_t *rs = murv->root;
    EXPECT_STREQ(rs->name, "murv");
    EXPECT_EQ(rs->parent, nullptr);
    EXPECT_FLOAT_EQ(rs->alpha, 1.0f);
    EXPECT_EQ(rs->active, 1);
    EXPECT_EQ(rs->locked, 0);
    // The clear node is the one child, first in layer 0.
    ASSERT_NE(rs->layers[0].next, &rs->layers[0]);
    stage_t *clear = link_entry(rs->layers[0].next, stage_t, link);
    EXPECT_EQ(rs->layers[0].prev, &clear->link);
    for (int layer = 1; layer < STAGE_LAYERS_MAX; layer++)
        EXPECT_EQ(rs->layers[layer].next, &rs->layers[layer]) << layer;
    EXPECT_EQ(std::string(clear->name, strnlen(clear->name, sizeof(clear->name))), "gl-clear-murv");
    EXPECT_EQ(stage_lookup_name(rs, "gl-clear-murv"), clear);
    EXPECT_FLOAT_EQ(clear->alpha, 0.0f);
    EXPECT_EQ(clear->active, 1);
    EXPECT_EQ(clear->locked, 0);
    EXPECT_EQ(clear->object, nullptr);
    EXPECT_EQ(clear->ops->render_func, clear_node_render);
    EXPECT_EQ(clear->ops->prepare_func, nullptr);
    EXPECT_EQ(clear->ops->free_func, nullptr);
}

// A hint fixed by the environment cannot be changed by the program: the one
// start-up problem that is only a warning.
TEST(RootWindow, TouchHintRefusedIsAWarning)
{
    setenv("SDL_TOUCH_MOUSE_EVENTS", "1", 1);
    testing::internal::CaptureStderr();
    {
        root_t root({"--window", "64x48"});
        EXPECT_NE(root.murv->window, nullptr);
    }
    unsetenv("SDL_TOUCH_MOUSE_EVENTS");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Unable to suppress synthetic mouse events on touch\n");

    testing::internal::CaptureStderr();
    { root_t root({"--window", "64x48"}); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RootWindow, ToggleFullscreenFlipsTheFlag)
{
    root_t root({"--window", "320x240"});
    murv_t *murv = root.murv;
    murv_toggle_fullscreen(murv);
    EXPECT_EQ(murv->windowed, 0u);
    EXPECT_EQ(SDL_GetWindowFlags(murv->window) & SDL_WINDOW_FULLSCREEN_DESKTOP, (Uint32)SDL_WINDOW_FULLSCREEN_DESKTOP);
    murv_toggle_fullscreen(murv);
    EXPECT_EQ(murv->windowed, 1u);
    EXPECT_EQ(SDL_GetWindowFlags(murv->window) & SDL_WINDOW_FULLSCREEN, 0u);
}

// Leaving full screen gives the window back the size and place it had; a
// window that started full screen comes back at the requested size.
TEST(RootWindow, LeavingFullScreenRestoresSizeAndPlace)
{
    {
        root_t root({"--window", "320x240"});
        murv_t *murv = root.murv;
        SDL_SetWindowSize(murv->window, 300, 200);
        SDL_SetWindowPosition(murv->window, 30, 40);
        pump();
        murv_toggle_fullscreen(murv);
        ASSERT_EQ(murv->windowed, 0u);
        pump();
        murv_toggle_fullscreen(murv);
        ASSERT_EQ(murv->windowed, 1u);
        pump();
        int w, h, x, y;
        SDL_GetWindowSize(murv->window, &w, &h);
        SDL_GetWindowPosition(murv->window, &x, &y);
        EXPECT_EQ(w, 300);
        EXPECT_EQ(h, 200);
        EXPECT_EQ(x, 30);
        EXPECT_EQ(y, 40);
    }
    {
        root_t root({"--fullscreen-start", "ignored"});
        murv_t *murv = root.murv;
        murv->width = 256;  // as --window 256x160 would have asked
        murv->height = 160;
        ASSERT_EQ(murv->windowed, 0u);
        pump();
        murv_toggle_fullscreen(murv);
        ASSERT_EQ(murv->windowed, 1u);
        pump();
        int w, h;
        SDL_GetWindowSize(murv->window, &w, &h);
        EXPECT_EQ(w, 256);
        EXPECT_EQ(h, 160);
    }
}

// A switch marks the time its focus changes belong to it.
TEST(RootWindow, SwitchingLastsTwoSeconds)
{
    root_t root({"--window", "320x240"});
    murv_t *murv = root.murv;
    EXPECT_FALSE(murv_switching(murv));
    murv_toggle_fullscreen(murv);
    EXPECT_TRUE(murv_switching(murv));
    murv_toggle_fullscreen(murv);
    EXPECT_TRUE(murv_switching(murv));
    SDL_Delay(MURV_SWITCH_FOCUS_MS + 50);
    EXPECT_FALSE(murv_switching(murv));
}

// ---------------------------------------------------------------------------
// Drawing

// Fill the back buffer with white and the depth buffer with 0.25 without
// leaving a clear colour or depth set, so only the clear node can undo it.
void dirty_the_buffers()
{
    glClearColor(1, 1, 1, 1);
    glClearDepth(0.25);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
}

TEST(RootDraw, ClearNodeMakesTheFrameBlack)
{
    root_t root({"--window", "64x48"});
    murv_t *murv = root.murv;
    dirty_the_buffers();
    std::vector<uint8_t> pixels(64 * 48 * 4, 0x55);
    glReadPixels(0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    ASSERT_EQ(pixels[0], 255);  // the white fill took

    stage_dirty(murv->root);
    EXPECT_EQ(stage_render(murv->root, nullptr), 1);
    glReadPixels(0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    size_t lit = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        lit += pixels[i] || pixels[i + 1] || pixels[i + 2];
    EXPECT_EQ(lit, 0u);
    GLfloat depth = 0;
    glReadPixels(10, 10, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_FLOAT_EQ(depth, 1.0f);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A stage under the root that counts its renders and keeps the udata.
struct probe_t {
    int renders = 0;
    void *udata = nullptr;
};

void probe_render(stage_t *, void *object, void *udata, float)
{
    probe_t *probe = static_cast<probe_t *>(object);
    probe->renders++;
    probe->udata = udata;
}

const stage_ops_t probe_ops = {nullptr, probe_render, nullptr};

stage_t *add_probe(stage_t *root, probe_t *probe)
{
    stage_conf_t conf = {};
    conf.parent = root;
    conf.layer = 1;
    conf.name = "probe";
    conf.alpha = 1.0f;
    conf.active = 1;
    return stage_new(&conf, &probe_ops, probe);
}

// Drawn only when dirty, with the framework state handed to the stages; a
// clean frame sleeps 100 ms instead.
TEST(RootDraw, RenderDrawsWhenDirtyAndSleepsWhenClean)
{
    root_t root({"--window", "64x48"});
    fake_play_t fake(root.murv);
    probe_t probe;
    ASSERT_NE(add_probe(root.murv->root, &probe), nullptr);

    stage_dirty(root.murv->root);
    murv_render(fake.play, nullptr);
    EXPECT_EQ(probe.renders, 1);
    EXPECT_EQ(probe.udata, fake.play);
    EXPECT_EQ(root.murv->root->dirty, 0);

    for (int i = 0; i < 3; i++) {
        Uint64 start = SDL_GetTicks64();
        murv_render(fake.play, nullptr);
        EXPECT_GE(SDL_GetTicks64() - start, 95u);  // only a lower bound: the machine is shared
    }
    EXPECT_EQ(probe.renders, 1);
}

SDL_Event window_event(murv_t *murv, Uint8 what, int w, int h)
{
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = murv_viewport_id(murv);
    event.window.event = what;
    event.window.data1 = w;
    event.window.data2 = h;
    return event;
}

std::vector<GLint> gl_viewport()
{
    GLint v[4];
    glGetIntegerv(GL_VIEWPORT, v);
    return {v[0], v[1], v[2], v[3]};
}

TEST(RootDraw, ViewportFollowsAResize)
{
    root_t root({"--window", "320x240"});
    murv_t *murv = root.murv;
    fake_play_t fake(murv);
    pump();

    // A resize from outside the program, as a user or window manager makes
    // it: SDL reports it as RESIZED (its own SDL_SetWindowSize does not).
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(murv->window, &info));
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    XResizeWindow(info.info.x11.display, info.info.x11.window, 400, 300);
    XFlush(info.info.x11.display);
    bool resized = false;
    for (Uint64 end = SDL_GetTicks64() + 3000; !resized && SDL_GetTicks64() < end;) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            murv_dispatch(fake.play, nullptr, &event);
            resized |= event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_RESIZED;
        }
        SDL_Delay(10);
    }
    ASSERT_TRUE(resized);
    EXPECT_EQ(gl_viewport(), (std::vector<GLint>{0, 0, 400, 300}));
    EXPECT_EQ(murv->root->dirty, 1);
    stage_render(murv->root, nullptr);  // clean again

    // A size the program set itself comes only as SIZE_CHANGED: it is
    // followed too, but only when the drawable no longer matches the
    // viewport.  Other events change nothing; the size is the drawable's,
    // not the event's, and the window id is not compared.
    SDL_Event same = window_event(murv, SDL_WINDOWEVENT_SIZE_CHANGED, 1, 1);
    murv_dispatch(fake.play, nullptr, &same);
    SDL_Event key;
    SDL_zero(key);
    key.type = SDL_KEYDOWN;
    murv_dispatch(fake.play, nullptr, &key);
    EXPECT_EQ(gl_viewport(), (std::vector<GLint>{0, 0, 400, 300}));
    EXPECT_EQ(murv->root->dirty, 0);

    SDL_SetWindowSize(murv->window, 200, 100);
    pump();
    SDL_Event changed = window_event(murv, SDL_WINDOWEVENT_SIZE_CHANGED, 1, 1);
    changed.window.windowID = 9999;
    murv_dispatch(fake.play, nullptr, &changed);
    EXPECT_EQ(gl_viewport(), (std::vector<GLint>{0, 0, 200, 100}));
    EXPECT_EQ(murv->root->dirty, 1);
    stage_render(murv->root, nullptr);

    // RESIZED always sets the viewport and asks for a frame.
    SDL_Event resize = window_event(murv, SDL_WINDOWEVENT_RESIZED, 1, 1);
    resize.window.windowID = 9999;
    murv_dispatch(fake.play, nullptr, &resize);
    EXPECT_EQ(gl_viewport(), (std::vector<GLint>{0, 0, 200, 100}));
    EXPECT_EQ(murv->root->dirty, 1);
}

TEST(RootDraw, FullScreenKeys)
{
    struct Case {
        SDL_Keycode sym;
        Uint16 mod;
        Uint8 repeat;
        bool toggles;
    } cases[] = {
        {SDLK_F11, KMOD_NONE, 0, true},
        {SDLK_F11, KMOD_LSHIFT, 0, true},
        {SDLK_F11, KMOD_NONE, 1, false},
        {SDLK_RETURN, KMOD_LALT, 0, true},
        {SDLK_RETURN, KMOD_RALT, 0, true},
        {SDLK_KP_ENTER, KMOD_LALT, 0, true},
        {SDLK_RETURN, KMOD_LALT, 1, false},
        {SDLK_RETURN, KMOD_NONE, 0, false},
        {SDLK_RETURN, KMOD_LCTRL, 0, false},
        {SDLK_F10, KMOD_NONE, 0, false},
    };
    root_t root({"--window", "320x240"});
    murv_t *murv = root.murv;
    fake_play_t fake(murv);
    for (const Case &c : cases) {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = c.sym;
        e.key.keysym.mod = c.mod;
        e.key.repeat = c.repeat;
        EXPECT_EQ((input_from_event(&e) & INPUT_FULLSCREEN) != 0, c.toggles) << c.sym << " " << c.mod;
        unsigned before = murv->windowed;
        murv_dispatch(fake.play, nullptr, &e);
        EXPECT_EQ(murv->windowed != before, c.toggles) << c.sym << " " << c.mod;
        if (murv->windowed != before)
            murv_toggle_fullscreen(murv);  // back to a window for the next row
        EXPECT_EQ(murv->windowed, 1u);
    }
    // Back from full screen, the window has the requested size.
    int w, h;
    SDL_GetWindowSize(murv->window, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
}

// ---------------------------------------------------------------------------
// Conversions, on windows of chosen sizes (canvas and viewport agree on a
// display without high density, so both sets of functions take each row).

struct to_ndc_row_t {
    int w, h, x, y;
    float nx, ny;
};

struct from_ndc_row_t {
    int w, h;
    float x, y;
    int px, py;
};

TEST(RootCoords, ConversionTables)
{
    const to_ndc_row_t to_rows[] = {
        {200, 100, 0, 0, -1.0f, 1.0f},
        {200, 100, 200, 100, 1.0f, -1.0f},
        {200, 100, 100, 50, 0.0f, 0.0f},
        {200, 100, 50, 75, -0.5f, -0.5f},
        {5, 4, 1, 1, -0.6f, 0.5f},
    };
    const from_ndc_row_t from_rows[] = {
        {200, 100, -1.0f, -1.0f, 0, 0},
        {200, 100, 1.0f, 1.0f, 200, 100},
        {200, 100, 0.0f, 0.0f, 100, 50},
        {200, 100, -0.5f, 0.5f, 50, 75},  // y counts up from the bottom
        {5, 4, 0.0f, 0.0f, 3, 2},         // 2.5 rounds away from zero
        {5, 5, 0.0f, 0.0f, 3, 3},
    };
    using to_fn = void (*)(murv_t *, int, int, float *, float *);
    using from_fn = void (*)(murv_t *, float, float, int *, int *);
    const std::pair<const char *, to_fn> tos[] = {{"canvas", murv_canvas_to_ndc}, {"viewport", murv_viewport_to_ndc}};
    const std::pair<const char *, from_fn> froms[] = {{"canvas", murv_canvas_from_ndc},
                                                      {"viewport", murv_viewport_from_ndc}};

    for (int size : {0, 1, 2}) {
        const int w = size == 0 ? 200 : 5, h = size == 0 ? 100 : size == 1 ? 4 : 5;
        root_t root({"--window", std::to_string(w) + "x" + std::to_string(h)});
        int cw, ch, vw, vh;
        murv_canvas_size(root.murv, &cw, &ch);
        murv_viewport_size(root.murv, &vw, &vh);
        ASSERT_EQ(cw, w);
        ASSERT_EQ(ch, h);
        ASSERT_EQ(vw, w);
        ASSERT_EQ(vh, h);

        for (const to_ndc_row_t &r : to_rows) {
            if (r.w != w || r.h != h)
                continue;
            for (const auto &[name, fn] : tos) {
                float nx = 7, ny = 7;
                fn(root.murv, r.x, r.y, &nx, &ny);
                EXPECT_FLOAT_EQ(nx, r.nx) << name << " " << w << "x" << h << " (" << r.x << "," << r.y << ")";
                EXPECT_FLOAT_EQ(ny, r.ny) << name << " " << w << "x" << h << " (" << r.x << "," << r.y << ")";
            }
        }
        for (const from_ndc_row_t &r : from_rows) {
            if (r.w != w || r.h != h)
                continue;
            for (const auto &[name, fn] : froms) {
                int px = 7, py = 7;
                fn(root.murv, r.x, r.y, &px, &py);
                EXPECT_EQ(px, r.px) << name << " " << w << "x" << h << " (" << r.x << "," << r.y << ")";
                EXPECT_EQ(py, r.py) << name << " " << w << "x" << h << " (" << r.x << "," << r.y << ")";
            }
        }
        // To NDC and back mirrors y: (x, y) -> (x, h - y).
        for (int x = 0; x <= w; x += std::max(1, w / 8))
            for (int y = 0; y <= h; y += std::max(1, h / 8)) {
                float nx, ny;
                int px, py;
                murv_canvas_to_ndc(root.murv, x, y, &nx, &ny);
                murv_canvas_from_ndc(root.murv, nx, ny, &px, &py);
                EXPECT_EQ(px, x);
                EXPECT_EQ(py, h - y);
            }
    }
}

TEST(RootCoordsDeathTest, NullArgumentsAssert)
{
    murv_t fake = {};  // never reached: the assertions come first
    int i;
    float f;
    struct row_t {
        std::function<void()> call;
        const char *condition;
    } rows[] = {
        {[&] { murv_canvas_size(nullptr, &i, &i); }, "murv"},
        {[&] { murv_canvas_size(&fake, nullptr, &i); }, "res_width"},
        {[&] { murv_canvas_size(&fake, &i, nullptr); }, "res_height"},
        {[&] { murv_viewport_size(nullptr, &i, &i); }, "murv"},
        {[&] { murv_viewport_size(&fake, nullptr, &i); }, "res_width"},
        {[&] { murv_viewport_size(&fake, &i, nullptr); }, "res_height"},
        {[&] { murv_canvas_to_ndc(nullptr, 0, 0, &f, &f); }, "murv"},
        {[&] { murv_canvas_to_ndc(&fake, 0, 0, nullptr, &f); }, "res_x"},
        {[&] { murv_canvas_to_ndc(&fake, 0, 0, &f, nullptr); }, "res_y"},
        {[&] { murv_viewport_to_ndc(nullptr, 0, 0, &f, &f); }, "murv"},
        {[&] { murv_viewport_to_ndc(&fake, 0, 0, nullptr, &f); }, "res_x"},
        {[&] { murv_viewport_to_ndc(&fake, 0, 0, &f, nullptr); }, "res_y"},
        {[&] { murv_canvas_from_ndc(nullptr, 0, 0, &i, &i); }, "murv"},
        {[&] { murv_canvas_from_ndc(&fake, 0, 0, nullptr, &i); }, "res_x"},
        {[&] { murv_canvas_from_ndc(&fake, 0, 0, &i, nullptr); }, "res_y"},
        {[&] { murv_viewport_from_ndc(nullptr, 0, 0, &i, &i); }, "murv"},
        {[&] { murv_viewport_from_ndc(&fake, 0, 0, nullptr, &i); }, "res_x"},
        {[&] { murv_viewport_from_ndc(&fake, 0, 0, &i, nullptr); }, "res_y"},
        {[&] { clear_node_new(nullptr); }, "conf"},
    };
    for (const row_t &r : rows)
        EXPECT_DEATH(r.call(), std::string("Assertion `") + r.condition + "' failed");
}

// ---------------------------------------------------------------------------
// Start-up failures that can be provoked on this machine.

struct fatal_row_t {
    const char *why;
    std::function<void()> prepare;
    const char *message;
};

TEST(RootDeathTest, FatalStartUpMessages)
{
    const fatal_row_t rows[] = {
        {"SDL video not initialised", [] {}, "Fatal error: Unable to set GL core profile attribute\n"},
        {"a video driver without OpenGL",
         [] {
             setenv("SDL_VIDEODRIVER", "dummy", 1);
             SDL_InitSubSystem(SDL_INIT_VIDEO);
         },
         "Fatal error: Unable to create SDL window\n"},
    };
    for (const fatal_row_t &r : rows) {
        SCOPED_TRACE(r.why);
        char arg0[] = "murv", arg1[] = "--window";
        char *argv[] = {arg0, arg1, nullptr};
        EXPECT_EXIT(
            {
                r.prepare();
                murv_init(nullptr, 2, argv);
            },
            testing::ExitedWithCode(1), std::string("^") + r.message + "$");
    }
}

// A swap interval the driver refuses (GLX under Xvfb has no swap control) is
// only a warning, and the render step then paces the frames itself.  Through
// EGL under Xvfb the interval is accepted but swaps do not wait: paced too.
// Four drawn frames come at least three refreshes apart (60 Hz, as Xvfb does
// not tell its rate) while pacing, and no faster than two when the swap
// seems to wait on a loaded machine (two slow swaps make the pacer trust it;
// they took a refresh between them).  Lower bounds only: load slows, never
// speeds.
struct vsync_row_t {
    const char *why;
    const char *force_egl;  // null: unset
    const char *expected;
};

// In a child process: start the root with the EGL choice given, draw four
// frames through the render step, report, exit 0.
[[noreturn]] void draw_four_frames(const char *force_egl)
{
    if (force_egl)
        setenv("SDL_VIDEO_X11_FORCE_EGL", force_egl, 1);
    else
        unsetenv("SDL_VIDEO_X11_FORCE_EGL");
    char arg0[] = "murv", arg1[] = "--window", arg2[] = "64x48";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    murv_t *murv = static_cast<murv_t *>(murv_init(nullptr, 3, argv));
    fake_play_t fake(murv);
    Uint64 start = SDL_GetTicks64();
    for (int i = 0; i < 4; i++) {
        stage_dirty(murv->root);
        murv_render(fake.play, nullptr);
    }
    Uint64 took = SDL_GetTicks64() - start;
    const pace_t *pace = platform_desktop_pace();
    int pacing = pace_pacing(pace);
    fprintf(stderr, "refused %d pacing %d paced %d\n", (int)pace->refused, pacing,
            took >= (pacing ? 49u : 33u));
    exit(0);
}

TEST(RootDeathTest, VsyncRefusedOrNotWaitingStillPaces)
{
    const vsync_row_t rows[] = {
        {"GLX under Xvfb refuses the swap interval", nullptr,
         "^Warning: Unable to enable vsync, pacing frames instead: [^\n]+\nrefused 1 pacing 1 paced 1\n$"},
        {"EGL under Xvfb accepts it but does not wait", "1", "^refused 0 pacing [01] paced 1\n$"},
    };
    for (const vsync_row_t &r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EXIT(draw_four_frames(r.force_egl), testing::ExitedWithCode(0), r.expected);
    }
}

// ---------------------------------------------------------------------------
// The whole start-up path: the framework initialises the root first, the
// root's update enters context 1 in the first frame, and a context using the
// shared steps draws through them.

int first_frame_updates;
play_t *seen_play;

void probe_context_update(play_t *play, void *)
{
    first_frame_updates++;
    seen_play = play;
    stage_dirty(static_cast<murv_t *>(play_context(play, 0))->root);
    play_quit();
}

void *probe_context_init(play_t *play, int, char **)
{
    // The root exists when a later initialiser runs.
    murv_t *murv = static_cast<murv_t *>(play_context(play, 0));
    EXPECT_NE(murv, nullptr);
    EXPECT_NE(murv->window, nullptr);
    return nullptr;
}

TEST(RootStartup, RootComesFirstAndEntersContextOne)
{
    static const play_ops_t probe_context = {probe_context_init, nullptr, nullptr, nullptr,
                                             probe_context_update, murv_render, murv_dispatch};
    static const play_ops_t *const ops[] = {&murv_ops, &probe_context, nullptr};
    EXPECT_EQ(murv_ops.init, murv_init);
    EXPECT_EQ(murv_ops.update, murv_update);
    EXPECT_EQ(murv_ops.shutdown, nullptr);
    EXPECT_EQ(murv_ops.enter, nullptr);
    EXPECT_EQ(murv_ops.leave, nullptr);
    EXPECT_EQ(murv_ops.render, nullptr);
    EXPECT_EQ(murv_ops.dispatch, nullptr);

    char arg0[] = "murv", arg1[] = "--window", arg2[] = "160x120";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    // Start-up reads the player's data folder: a temporary one, not the user's.
    char data_home[] = "/tmp/velk-root-test-XXXXXX";
    ASSERT_NE(mkdtemp(data_home), nullptr);
    setenv("XDG_DATA_HOME", data_home, 1);
    play_t *play = play_startup(3, argv, ops);
    murv_t *murv = static_cast<murv_t *>(play_context(play, 0));
    ASSERT_NE(murv, nullptr);
    EXPECT_EQ(murv->width, 160u);
    EXPECT_EQ(play->current, 0);

    pump();
    play_run(play);
    EXPECT_EQ(play->current, 1);
    EXPECT_EQ(first_frame_updates, 1);
    EXPECT_EQ(seen_play, play);
    EXPECT_EQ(murv->root->dirty, 0);  // the shared render step drew the frame
}

}  // namespace

// platform.h: what differs between the desktop and the browser, behind one
// interface.
//
// Each platform has one source file holding every function below, and the
// build picks it: src/platform-desktop.cpp (SDL's desktop video drivers,
// OpenGL 2.1 through the generated loader, files on a disk) or
// web/platform-web.cpp (emscripten: WebGL 1, the page's animation frames,
// files kept in the page's IndexedDB).  The rest of the program never asks
// which platform it runs on.  Main thread only (a browser page has one).
#pragma once

#include <cstdint>

// Named only: the functions below take SDL's window and the framework's
// record by pointer, so this header includes neither SDL's headers nor the
// framework's.
struct SDL_Window;
struct play_t;
struct replay_t;

// Ask SDL for the GL context this platform draws with (profile and version);
// called before the window is made.  Fatal when SDL refuses an attribute.
void platform_gl_attributes(void);
// Once `window`'s context is current: load the GL entry points and set up
// what paces the frames (vsync, and the desktop's own pacer where vsync is
// refused, with one warning).  Fatal when the entry points cannot be loaded.
void platform_gl_start(SDL_Window *window);
// End one render step in `window`; `drawn` is whether the stage tree was
// drawn in it.  Desktop: present it, paced to the display, or sleep 100 ms
// when nothing was drawn.  Browser: nothing is presented (the page shows
// what was drawn when the animation frame returns, and the next one comes
// at the display's pace); sound the page silenced comes back here.
void platform_frame_end(SDL_Window *window, bool drawn);

// The GLSL 1.20 shader source `src` as this platform's GL compiles it: the
// same pointer on the desktop; in a browser GLSL ES 1.00 in a static buffer,
// good until the next call.
const char *platform_shader_source(bool fragment, const char *src);
// Give the bound 2D texture `width` x `height` RGBA pixels (8 bits each),
// with the wrap modes it needs to be sampled at all on this platform.
void platform_tex_image(int32_t width, int32_t height, const uint8_t *pixels);

// Make the files just written and renamed in `folder` outlast the program:
// 0, or the errno of the step that failed, named in `*step`.  Desktop: the
// folder is synced (a file system that cannot sync a folder keeps its names
// by its own means and counts as done).  Browser: the page is asked to copy
// them to its storage, which it does a moment later, telling the player
// itself if that fails.
int platform_storage_keep(const char *folder, const char **step);

// The framework is up and the loop about to start.  Browser: the page's
// calls into the program (web/page.h) act on `play` from now on.
void platform_start(play_t *play);

// Whether the best game can be watched now (a game over waits for a press,
// and the best game's record is there), told by the game when that changes.
// Browser: the page shows or hides its watch button.  Desktop: nothing (R
// and the controller's Y need no button).
void platform_offer_watch(bool watchable);

// The game just played can be sent as a link: `record` (whole, its score and
// final hash set), until the next call; null when nothing can be sent now.
// Browser: the page makes the link and shows its share button.  Desktop:
// nothing (murv --share prints a link).
void platform_offer_share(const replay_t *record);
// The game asks for initials (a score entered the top ten) or no longer
// does.  Browser: the page marks its body "asking", for its styles and its
// tests.  Desktop: nothing.
void platform_asking_initials(bool asking);
// After a link's game was watched: its `score` is the one to beat, shown
// while `shown`, until the next game starts.  Browser: a line on the page.
// Desktop: nothing (murv --replay ends after the game).
void platform_offer_beat(bool shown, uint32_t score);

// web.h: what the browser build adds around the program.
//
// The browser build (scripts/web.sh, with emscripten) compiles the same
// sources; these few functions are the only places where it differs from
// the desktop, called from inside `#ifdef __EMSCRIPTEN__` blocks: the shader
// sources adapted for WebGL 1, saving into the page's storage, and the page's
// hooks into the game.  The loop's frame function is play_frame (play.h).
// Main thread only (a browser page has one).
#pragma once

#include "play.h"

// The GLSL 1.20 source `src` as WebGL 1 (GLSL ES 1.00) takes it: the
// "#version" line dropped, a float suffix ("1.f") dropped from every literal,
// and a prelude in front that gives fragment shaders a float precision and
// stands a varying in for gl_TexCoord.  The body is otherwise untouched.
// Returns a static buffer, good until the next call; fatal when the source
// does not fit.
const char *web_shader_source(bool fragment, const char *src);

// Copy the in-memory files under the data folder to the page's IndexedDB.
// Asynchronous: it finishes a moment after the call.
void web_storage_sync(void);

// Remember the framework state for the page's hooks below; called by main
// right before the loop starts.
void web_start(play_t *play);

// The page went out of sight (hidden tab, minimised window): pause a game in
// play as a desktop minimised window does (the same event, read by the same
// input module).  Called from the page's script.
extern "C" void web_page_hidden(void);

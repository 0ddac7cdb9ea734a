// web.h: the browser platform's own text handling, apart from the rest of
// web/platform-web.cpp so that the desktop tests can check it without a
// browser.  Main thread (it returns a static buffer).
#pragma once

// The GLSL 1.20 source `src` as WebGL 1 (GLSL ES 1.00) takes it: the
// "#version" line dropped (its newline kept, so line numbers still match), a
// float suffix ("1.f") dropped from every literal, and a prelude in front
// that gives fragment shaders a float precision and stands a varying in for
// gl_TexCoord.  The body is otherwise untouched.  Returns a static buffer,
// good until the next call; fatal when the source does not fit.
const char *web_shader_source(bool fragment, const char *src);

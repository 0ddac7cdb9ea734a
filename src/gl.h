// gl.h: the OpenGL 2.1 entry points, loaded at run time by the generated loader.
// In a browser the same calls go to WebGL 1 through emscripten's OpenGL ES 2
// functions, which need no loader.
#pragma once

#ifdef __EMSCRIPTEN__
#include <GLES2/gl2.h>
#else
#include <glad/gl.h>
#endif

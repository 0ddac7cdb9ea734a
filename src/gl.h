// gl.h: the OpenGL 2.1 entry points, loaded at run time by the generated loader.
#pragma once

#include <glad/gl.h>

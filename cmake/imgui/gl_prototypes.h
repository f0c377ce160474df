/* The OpenGL declarations for the packaged OpenGL 3 backend, from the
   system's headers: its bundled loader writes past the end of its own table. */
#pragma once
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

/*
 * Uploads RGBA pixels as an OpenGL texture and returns its id and size. The window's context must
 * be current on the calling thread.
 */
#include "window/gl_textures.hpp"

#include <GL/gl.h>

namespace dax::desktop {

std::optional<TextureHandle> GlTextureHost::register_rgba(const std::string& /*name*/, int width, int height,
                                                          const unsigned char* rgba, TextureFilter filter) {
  if (width <= 0 || height <= 0 || rgba == nullptr) return std::nullopt;
  GLuint id = 0;
  glGenTextures(1, &id);
  if (id == 0) return std::nullopt;
  const GLint gl_filter = filter == TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR;
  glBindTexture(GL_TEXTURE_2D, id);
  // OpenGL's default minifying filter expects mipmaps, and only level 0 is uploaded, so without
  // this the texture would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, gl_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, gl_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The rows of rgba follow one another without padding. The setting stays in force for later
  // uploads.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glBindTexture(GL_TEXTURE_2D, 0);
  return TextureHandle{id, width, height};
}

}  // namespace dax::desktop

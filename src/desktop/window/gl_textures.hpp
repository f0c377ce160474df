// Textures of the window's OpenGL context.
#pragma once

#include "core/platform.hpp"

namespace dax::desktop {

class GlTextureHost final : public TextureHost {
 public:
  std::optional<TextureHandle> register_rgba(const std::string& name, int width, int height, const unsigned char* rgba,
                                             TextureFilter filter) override;
};

}  // namespace dax::desktop

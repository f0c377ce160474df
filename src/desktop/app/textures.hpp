// PNG and GIF files as toolkit textures. Absent or undecodable files give
// nothing, silently; every drawing has a fallback.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/platform.hpp"
#include "model/texture.hpp"

namespace dax::desktop {

// Read with read_asset_bytes; the format is recognised from the content.
std::optional<TextureHandle> load_png_texture(TextureHost& textures, const ProcessHost& process, std::string_view path,
                                              const std::string& name);

// Located with locate_app_file and decoded as a GIF whatever its name; one
// texture per whole-canvas frame, named "{base}-{i}". Any broken frame gives
// nothing.
std::optional<GifAnimation> load_gif_frames(TextureHost& textures, const ProcessHost& process, std::string_view path,
                                            const std::string& base_name);

}  // namespace dax::desktop

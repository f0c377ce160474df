// The font set of the views. ImGui draws every size from its own font, so
// each text style is one font of the atlas, added in FontRole order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <imgui.h>

#include "core/platform.hpp"

namespace dax::desktop::ui {

enum class FontRole : std::uint8_t {
  Body,        // the toolkit's default text and widgets
  BodyStrong,  // strong text at the body size
  Small,
  Heading,
  Text15,
  Weak16,     // the version line
  Strong16,   // the mining badge
  Initial26,  // the initial on the logo fallback
  Title32,    // the product name
  Title34,    // the setup page title
};
inline constexpr std::size_t kFontRoleCount = 10;

// Nominal pixel sizes by role.
float font_size(FontRole role);
// The built font's size for the role; the current font's without one.
float role_height(FontRole role);

inline constexpr const char* kCustomFontAsset = "assets/fonts/Ubuntu-BoldItalic.ttf";

struct FontSources {
  // The bytes of the program's own font; it serves every role when present.
  std::optional<std::string> custom;
  std::string regular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::string bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  // Merged into the roles that show translated captions, for CJK and Hangul.
  std::string cjk = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
};

// The sources of the program: the custom font read with read_asset_bytes.
FontSources app_font_sources(const ProcessHost& process);

// Adds the fonts of every role to `atlas` (cleared first) and makes Body the
// default; the atlas is built later by the renderer (or GetTexDataAsRGBA32).
// Font files that cannot be read leave the toolkit's default font in their
// place; nothing fails. Returns whether the app's fonts were added.
bool build_app_fonts(ImFontAtlas& atlas, const FontSources& sources);

// The font of a role in the current context's atlas; null (the default font)
// when the app's fonts were not built into it.
ImFont* app_font(FontRole role);

// Pushes a role's font for a scope (nothing when it is missing).
class ScopedFont {
 public:
  explicit ScopedFont(FontRole role);
  ~ScopedFont();
  ScopedFont(const ScopedFont&) = delete;
  ScopedFont& operator=(const ScopedFont&) = delete;

 private:
  bool pushed_ = false;
};

}  // namespace dax::desktop::ui

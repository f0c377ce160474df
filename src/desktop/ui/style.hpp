// The program's adjustment of the toolkit style, its themes, the colours the
// widgets share and the rule that picks an icon for the light or dark theme.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <imgui.h>

#include "model/gui_prefs.hpp"
#include "model/texture.hpp"

namespace dax::desktop {

inline constexpr float kMinWidgetHeight = 24.0F;

// Item spacing 10 x 8, frame padding 10 x 7 and interactive widgets at least
// kMinWidgetHeight high; every other value stays, so a theme's colours survive.
void apply_app_style(ImGuiStyle& style);

// Dark and System (dark on this platform) use the toolkit's dark colours,
// Light its light ones; then apply_app_style. Acts on the current context.
void apply_theme(Theme theme);

// Whether the current style is a dark one (its window background is dark).
bool is_dark_mode();

using IconMap = std::unordered_map<std::string, TextureHandle>;

// Dark mode prefers "{name}-white" and falls back to the plain name; light
// mode the other way round.
std::optional<TextureHandle> ui_icon(const IconMap& icons, std::string_view name, bool dark);

ImVec4 rgb_colour(int red, int green, int blue);
ImVec4 online_colour();  // also success
ImVec4 direct_colour();
ImVec4 failure_colour();
// The theme's weak text colour.
ImVec4 offline_colour();
ImVec4 alert_colour();

}  // namespace dax::desktop

#include "ui/style.hpp"

#include <algorithm>

#include "ui/fonts.hpp"

namespace dax::desktop {

void apply_app_style(ImGuiStyle& style) {
  ImGuiStyle adjusted = style;
  adjusted.ItemSpacing = ImVec2(10.0F, 8.0F);
  adjusted.FramePadding = ImVec2(10.0F, 7.0F);
  // ImGui has no minimum height for interactive widgets: a frame is its font
  // size plus twice the vertical frame padding. The padding is raised, when
  // needed, so that frames of the smallest font widgets use are high enough.
  const float smallest = ui::font_size(ui::FontRole::Small);
  adjusted.FramePadding.y = std::max(adjusted.FramePadding.y, (kMinWidgetHeight - smallest) / 2.0F);
  // The floating windows (Send, names, camera, Updates) lie over the live
  // chain panel; the toolkit's translucent backgrounds let its text through.
  // A fully transparent one (the toolkit's child areas) would turn black, dark
  // text on it unreadable in the Light theme: it takes the window's colour.
  for (const ImGuiCol col : {ImGuiCol_ChildBg, ImGuiCol_PopupBg}) {
    if (adjusted.Colors[col].w == 0.0F) adjusted.Colors[col] = adjusted.Colors[ImGuiCol_WindowBg];
  }
  for (const ImGuiCol col : {ImGuiCol_WindowBg, ImGuiCol_ChildBg, ImGuiCol_PopupBg}) adjusted.Colors[col].w = 1.0F;
  style = adjusted;
}

void apply_theme(Theme theme) {
  ImGuiStyle& style = ImGui::GetStyle();
  if (theme == Theme::Light) {
    ImGui::StyleColorsLight(&style);
  } else {
    ImGui::StyleColorsDark(&style);
  }
  apply_app_style(style);
}

bool is_dark_mode() {
  const ImVec4& bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  const float luminance = 0.2126F * bg.x + 0.7152F * bg.y + 0.0722F * bg.z;
  return luminance < 0.5F;
}

std::optional<TextureHandle> ui_icon(const IconMap& icons, std::string_view name, bool dark) {
  const std::string plain(name);
  const std::string white = plain + "-white";
  const std::string& first = dark ? white : plain;
  const std::string& second = dark ? plain : white;
  if (auto it = icons.find(first); it != icons.end()) return it->second;
  if (auto it = icons.find(second); it != icons.end()) return it->second;
  return std::nullopt;
}

ImVec4 rgb_colour(int red, int green, int blue) {
  return ImVec4(static_cast<float>(red) / 255.0F, static_cast<float>(green) / 255.0F, static_cast<float>(blue) / 255.0F,
                1.0F);
}

ImVec4 online_colour() { return rgb_colour(66, 220, 120); }
ImVec4 direct_colour() { return rgb_colour(72, 168, 255); }
ImVec4 failure_colour() { return rgb_colour(255, 105, 105); }
ImVec4 offline_colour() { return ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled); }
ImVec4 alert_colour() { return rgb_colour(255, 0, 0); }

}  // namespace dax::desktop

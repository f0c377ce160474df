#include "ui/prefs_widgets.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "model/language.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"

namespace dax::desktop {

namespace {

// The marks are icons: the toolkit draws no character beyond the Basic
// Multilingual Plane, so "🌙" would show as "�" in any font.
struct ThemeEntry {
  std::string_view icon;         // none for System
  std::string_view label;        // beside the icon
  std::string_view label_alone;  // when the icon is not loaded
  Theme theme;
};

constexpr std::array<ThemeEntry, 3> kThemeEntries{{
    {"dark", "Dark", "Dark", Theme::Dark},
    {"light", "Light", "\xE2\x98\x80 Light", Theme::Light},  // ☀
    {"", "System", "System", Theme::System},
}};

constexpr float kThemeIconSize = 16.0F;
constexpr float kFlagSize = 16.0F;

}  // namespace

bool show_theme_selector(const IconMap& icons, Theme& theme) {
  const bool dark = is_dark_mode();
  const bool any_mark = std::ranges::any_of(
      kThemeEntries, [&](const ThemeEntry& e) { return !e.icon.empty() && ui_icon(icons, e.icon, dark); });
  bool changed = false;
  for (const ThemeEntry& entry : kThemeEntries) {
    std::string_view label = entry.label_alone;
    const std::optional<TextureHandle> mark = entry.icon.empty() ? std::nullopt : ui_icon(icons, entry.icon, dark);
    if (mark) {
      ui::image(*mark, ImVec2(kThemeIconSize, kThemeIconSize));
      ImGui::SameLine();
      label = entry.label;
    } else if (any_mark) {
      // Lined up with the entries that have a mark.
      ImGui::Dummy(ImVec2(kThemeIconSize, kThemeIconSize));
      ImGui::SameLine();
    }
    if (ui::selectable(label, theme == entry.theme) && theme != entry.theme) {
      theme = entry.theme;
      changed = true;
    }
  }
  return changed;
}

void show_sync_interval_field(std::uint64_t& interval_secs, bool& changed) {
  ImGui::AlignTextToFramePadding();
  ui::text("Sync interval seconds");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(120.0F);
  if (ui::drag_u64("##sync_interval_secs", &interval_secs, 0.25F, kSyncIntervalMinSecs, kSyncIntervalMaxSecs)) {
    changed = true;
  }
}

void reload_row(GuiPrefs& prefs, SettingsEdits& edits, ViewIntents& out) {
  const std::string_view reload = translate(prefs.language, "Reload", "Επαναφόρτωση");
  const float button = ui::button_width(reload);
  const float field = ImGui::GetContentRegionAvail().x - button - ImGui::GetStyle().ItemSpacing.x;
  ImGui::SetNextItemWidth(std::max(field, 120.0F));
  // Typed into a draft: a half-typed path is neither used nor stored.
  if (!edits.config_path_editing) edits.config_path = prefs.config_path;
  (void)ui::input_text("##config_path", &edits.config_path);
  edits.config_path_editing = ImGui::IsItemActive();
  // Enter, or the focus leaving the field, ends the edit.
  if (ImGui::IsItemDeactivatedAfterEdit() && edits.config_path != prefs.config_path) {
    prefs.config_path = edits.config_path;
    out.add(ViewIntent::PrefsChanged);
  }
  ImGui::SameLine();
  out.add_if(ui::button(std::string(reload) + "##reload_config"), ViewIntent::ReloadConfig);
}

bool show_language_selector(const IconMap& icons, Language& language) {
  const bool dark = is_dark_mode();
  bool changed = false;
  for (const LanguageInfo& info : all_languages()) {
    ImGui::PushID(static_cast<int>(info.language));
    if (const std::optional<TextureHandle> flag = ui_icon(icons, info.flag_key, dark)) {
      ui::image(*flag, ImVec2(kFlagSize, kFlagSize));
      ImGui::SameLine();
    }
    const bool current = language == info.language;
    if (ui::selectable(language_choice_label(info.language), current) && !current) {
      language = info.language;
      changed = true;
    }
    ImGui::PopID();
  }
  return changed;
}

}  // namespace dax::desktop

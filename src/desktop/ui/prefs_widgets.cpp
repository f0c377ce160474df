#include "ui/prefs_widgets.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "jobs/snapshot_jobs.hpp"
#include "model/language.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"

namespace dax::desktop {

namespace {

struct ThemeEntry {
  std::string_view label;
  Theme theme;
};

constexpr std::array<ThemeEntry, 3> kThemeEntries{{
    {"\xF0\x9F\x8C\x99 Dark", Theme::Dark},  // 🌙
    {"\xE2\x98\x80 Light", Theme::Light},    // ☀
    {"System", Theme::System},
}};

constexpr float kFlagSize = 16.0F;

}  // namespace

bool show_theme_selector(Theme& theme) {
  bool changed = false;
  for (const ThemeEntry& entry : kThemeEntries) {
    if (ui::selectable(entry.label, theme == entry.theme) && theme != entry.theme) {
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

void show_reload_button(DesktopApp& app) {
  const std::string_view reload = translate(app.prefs.language, "Reload", "Επαναφόρτωση");
  const float button = ui::button_width(reload);
  const float field = ImGui::GetContentRegionAvail().x - button - ImGui::GetStyle().ItemSpacing.x;
  ImGui::SetNextItemWidth(std::max(field, 120.0F));
  if (ui::input_text("##config_path", &app.prefs.config_path)) app.prefs_dirty = true;
  ImGui::SameLine();
  if (ui::button(std::string(reload) + "##reload_config")) refresh_wallet_snapshot_now(app);
}

bool show_language_selector(DesktopApp& app) {
  const bool dark = is_dark_mode();
  bool changed = false;
  for (const LanguageInfo& info : all_languages()) {
    ImGui::PushID(static_cast<int>(info.language));
    if (const std::optional<TextureHandle> flag = ui_icon(app.icons, info.flag_key, dark)) {
      ui::image(*flag, ImVec2(kFlagSize, kFlagSize));
      ImGui::SameLine();
    }
    const bool current = app.prefs.language == info.language;
    if (ui::selectable(language_choice_label(info.language), current) && !current) {
      app.prefs.language = info.language;
      changed = true;
    }
    ImGui::PopID();
  }
  return changed;
}

}  // namespace dax::desktop

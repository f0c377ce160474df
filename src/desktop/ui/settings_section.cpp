#include "ui/settings_section.hpp"

#include <cfloat>
#include <string>

#include <imgui.h>

#include "app/autostart.hpp"
#include "model/language.hpp"
#include "ui/fonts.hpp"
#include "ui/panel_controls.hpp"
#include "ui/prefs_widgets.hpp"
#include "ui/trace.hpp"
#include "ui/widgets.hpp"

namespace dax::desktop {

namespace {

constexpr float kComboWidth = 190.0F;
constexpr float kMurLogoSize = 22.0F;
constexpr float kMurLogoRounding = 5.0F;

void dirty_checkbox(DesktopApp& app, std::string_view label, bool& value) {
  if (ui::wrapped_checkbox(label, &value)) app.flags.prefs_dirty = true;
}

void theme_and_language(DesktopApp& app) {
  ImGui::SetNextItemWidth(kComboWidth);
  const std::string theme_label = std::string(tr(app, "Theme", "Θέμα")) + "##theme";
  if (ui::begin_combo(theme_label, theme_name(app.prefs.theme))) {
    if (show_theme_selector(app.images.icons, app.prefs.theme)) app.flags.prefs_dirty = true;
    ui::end_combo();
  }
  ImGui::SetNextItemWidth(kComboWidth);
  // Tall enough for every language without scrolling.
  ImGui::SetNextWindowSizeConstraints(
      ImVec2(0.0F, 0.0F),
      ImVec2(FLT_MAX, static_cast<float>(all_languages().size()) * ImGui::GetFrameHeightWithSpacing()));
  const std::string language_label = std::string(tr(app, "Language", "Γλώσσα")) + "##language";
  if (ui::begin_combo(language_label, language_choice_label(app.prefs.language))) {
    if (show_language_selector(app)) app.flags.prefs_dirty = true;
    ui::end_combo();
  }
}

void start_options(DesktopApp& app) {
  // A copy: the preference follows only once the entry was written or removed.
  bool autostart = app.prefs.auto_start_windows;
  if (ui::wrapped_checkbox("Auto start on login", &autostart)) change_login_autostart(app, autostart);
  dirty_checkbox(app, "Start mining when app opens", app.prefs.start_mining_on_open);
  // Never kept: mining always waits for a reachable peer.
  app.prefs.allow_isolated_regtest_mining = false;
  ui::small_note(
      "Mining is blocked until DAX Doza discovers at least one reachable peer. This prevents accidental private "
      "forks.");
}

void sound_and_sync_options(DesktopApp& app) {
  dirty_checkbox(app, "Sound when block is mined", app.prefs.sound_enabled);
  dirty_checkbox(app, "Sound when network mines a block", app.prefs.network_sound_enabled);
  dirty_checkbox(app, "Mining loop sound while hashing", app.prefs.mining_loop_sound_enabled);
  dirty_checkbox(app, "Visual mined-block card", app.prefs.visual_enabled);
  dirty_checkbox(app, "Auto sync wallet balances", app.prefs.auto_sync_wallet_balances);
  if (!app.prefs.auto_sync_wallet_balances) return;
  bool changed = false;
  show_sync_interval_field(app.prefs.auto_sync_wallet_interval_secs, changed);
  if (changed) app.flags.prefs_dirty = true;
  ui::small_note(
      "Manual Sync is still available next to the payout address. Default is off to avoid extra network load on "
      "early mainnet.");
}

void coming_later(DesktopApp& app) {
  ui::separator();
  {
    const ui::ScopedFont heading(ui::FontRole::Heading);
    ui::text("Coming later");
  }
  ui::ButtonLook disabled;
  disabled.enabled = false;
  ui::button("Pooled mining", disabled);
  mur_native_coin_row(app.images.mur_logo);
}

}  // namespace

std::string_view language_note(Language language) {
  if (language == Language::ElGr) {
    return "Η γλώσσα επιλέγεται αυτόματα μόνο κατά την πρώτη εγκατάσταση και στη συνέχεια διατηρείται στις "
           "ρυθμίσεις.";
  }
  return "Language is auto-selected only during fresh setup and then kept in settings.";
}

void mur_native_coin_row(const std::optional<TextureHandle>& logo) {
  if (logo) {
    ui::rounded_image(*logo, kMurLogoSize, kMurLogoRounding);
  } else {
    ImGui::AlignTextToFramePadding();
    ui::text_weak("offline");
  }
  ImGui::SameLine();
  ui::ButtonLook disabled;
  disabled.enabled = false;
  ui::button("MUR native coin", disabled);
}

void show_settings_section(DesktopApp& app) {
  icon_label_row(app.images, "settings", tr(app, "Settings", "Ρυθμίσεις"));
  ui::text(tr(app, "Config file", "Αρχείο ρυθμίσεων"));
  show_reload_button(app);
  ui::small_note(std::string("Network channel: ") + kNetworkChannel +
                 ". Mainnet and Testnet use separate installed apps; network switching inside one app is disabled "
                 "to prevent mistakes.");
  theme_and_language(app);
  ui::small_note(language_note(app.prefs.language));
  start_options(app);
  sound_and_sync_options(app);
  coming_later(app);
}

}  // namespace dax::desktop

#include "ui/settings_section.hpp"

#include <cfloat>
#include <string>

#include <imgui.h>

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

void dirty_checkbox(std::string_view label, bool& value, ViewIntents& out) {
  out.add_if(ui::wrapped_checkbox(label, &value), ViewIntent::PrefsChanged);
}

void theme_and_language(const AppImages& images, GuiPrefs& prefs, ViewIntents& out) {
  ImGui::SetNextItemWidth(kComboWidth);
  const std::string theme_label = std::string(translate(prefs.language, "Theme", "Θέμα")) + "##theme";
  if (ui::begin_combo(theme_label, theme_name(prefs.theme))) {
    out.add_if(show_theme_selector(images.icons, prefs.theme), ViewIntent::PrefsChanged);
    ui::end_combo();
  }
  ImGui::SetNextItemWidth(kComboWidth);
  // Tall enough for every language without scrolling.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0.0F, 0.0F), ImVec2(FLT_MAX, static_cast<float>(all_languages().size()) *
                                                                              ImGui::GetFrameHeightWithSpacing()));
  const std::string language_label = std::string(translate(prefs.language, "Language", "Γλώσσα")) + "##language";
  if (ui::begin_combo(language_label, language_choice_label(prefs.language))) {
    out.add_if(show_language_selector(images.icons, prefs.language), ViewIntent::PrefsChanged);
    ui::end_combo();
  }
}

void start_options(GuiPrefs& prefs, ViewIntents& out) {
  // A copy: the preference follows only once the entry was written or removed.
  bool autostart = prefs.auto_start_windows;
  if (ui::wrapped_checkbox("Auto start on login", &autostart)) {
    out.add(autostart ? ViewIntent::AutostartOn : ViewIntent::AutostartOff);
  }
  dirty_checkbox("Start mining when app opens", prefs.start_mining_on_open, out);
  ui::small_note(
      "Mining is blocked until DAX Doza discovers at least one reachable peer. This prevents accidental private "
      "forks.");
}

void sound_and_sync_options(GuiPrefs& prefs, ViewIntents& out) {
  dirty_checkbox("Sound when block is mined", prefs.sound_enabled, out);
  dirty_checkbox("Sound when network mines a block", prefs.network_sound_enabled, out);
  dirty_checkbox("Mining loop sound while hashing", prefs.mining_loop_sound_enabled, out);
  dirty_checkbox("Visual mined-block card", prefs.visual_enabled, out);
  dirty_checkbox("Auto sync wallet balances", prefs.auto_sync_wallet_balances, out);
  if (!prefs.auto_sync_wallet_balances) return;
  bool changed = false;
  show_sync_interval_field(prefs.auto_sync_wallet_interval_secs, changed);
  out.add_if(changed, ViewIntent::PrefsChanged);
  ui::small_note(
      "Manual Sync is still available next to the payout address. Default is off to avoid extra network load on "
      "early mainnet.");
}

void coming_later(const AppImages& images) {
  ui::separator();
  {
    const ui::ScopedFont heading(ui::FontRole::Heading);
    ui::text("Coming later");
  }
  ui::ButtonLook disabled;
  disabled.enabled = false;
  ui::button("Pooled mining", disabled);
  mur_native_coin_row(images.mur_logo);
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

void settings_section_view(const AppImages& images, GuiPrefs& prefs, SettingsEdits& edits, ViewIntents& out) {
  icon_label_row(images, "settings", translate(prefs.language, "Settings", "Ρυθμίσεις"));
  ui::text(translate(prefs.language, "Config file", "Αρχείο ρυθμίσεων"));
  reload_row(prefs, edits, out);
  ui::small_note(std::string("Network channel: ") + kNetworkChannel +
                 ". Mainnet and Testnet use separate installed apps; network switching inside one app is disabled "
                 "to prevent mistakes.");
  theme_and_language(images, prefs, out);
  ui::small_note(language_note(prefs.language));
  start_options(prefs, out);
  sound_and_sync_options(prefs, out);
  coming_later(images);
}

}  // namespace dax::desktop

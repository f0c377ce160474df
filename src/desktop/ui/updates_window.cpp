/*
 * Draws the updater panel from the updater's state and collects what the user asked for as
 * intents, leaving the checking, installing and closing to the caller. The boxes and the address
 * write straight into the preferences, and one PrefsChanged intent stands for all edits of a
 * frame. The message, the countdown when one is due and the buttons follow; the buttons add
 * intents of their own and may set the close request.
 */
#include "ui/updates_window.hpp"

#include <chrono>
#include <string>

#include "model/formatters.hpp"
#include "model/version.hpp"
#include "ui/fonts.hpp"
#include "ui/trace.hpp"
#include "ui/widgets.hpp"

namespace dax::desktop {

namespace {

constexpr std::size_t kVersionChars = 64;

// Gives back a view into the caller's text, so nothing is copied and the result lives only as long
// as that text. Blanks alone give an empty view.
std::string_view trim_ascii(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::uint64_t> install_countdown_secs(const UpdaterState& updater, TimePoint now) {
  if (!updater.install_deadline || updater.state != UpdateState::Ready) return std::nullopt;
  if (*updater.install_deadline <= now) return 0;
  // The cast drops the fraction: with 2.9 s left this gives 2, and during the last second it is
  // already 0.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(*updater.install_deadline - now).count());
}

ViewIntents updates_window_view(const UpdaterState& updater, const AppImages& images, GuiPrefs& prefs, TimePoint now,
                                bool& close_request) {
  ViewIntents out;
  {
    const ui::ScopedFont strong(ui::FontRole::BodyStrong);
    ui::text("DAX Doza updater");
  }
  {
    const ui::ScopedFont small(ui::FontRole::Small);
    ui::text(std::string("Current version: ") + kAppVersion);
    if (!trim_ascii(updater.latest_version).empty()) {
      ui::text("Latest downloaded version: " + display_text(updater.latest_version, kVersionChars));
    }
  }
  add_space(8.0F);
  bool changed = false;
  // `|=` runs its right side even when `changed` is already true; a short-circuiting `||` would
  // leave out the widgets after an edited one for that frame.
  changed |= ui::checkbox("Auto check for updates", &prefs.auto_check_updates);
  changed |= ui::checkbox("Auto download updates", &prefs.auto_download_updates);
  changed |= ui::checkbox("Auto install downloaded updates", &prefs.auto_install_updates);
  changed |= ui::checkbox("Stop miner when update is ready", &prefs.stop_miner_on_update_available);
  add_space(8.0F);
  ui::text("Update URL");
  // A tiny negative width stretches the next item to the right edge of the room.
  ImGui::SetNextItemWidth(-FLT_MIN);
  changed |= ui::input_text("##update_url", &prefs.update_url);
  out.add_if(changed, ViewIntent::PrefsChanged);
  add_space(10.0F);
  ui::text_wrapped(display_text(updater.message, 1024));
  if (const std::optional<std::uint64_t> left = install_countdown_secs(updater, now)) {
    const ui::ScopedFont small(ui::FontRole::Small);
    ui::text("Automatic install countdown: " + std::to_string(*left) + "s");
  }
  add_space(10.0F);
  show_update_buttons(updater, images, close_request, out);
  return out;
}

void show_update_buttons(const UpdaterState& updater, const AppImages& images, bool& close_request, ViewIntents& out) {
  out.add_if(icon_button(images, "check-now", "Check now"), ViewIntent::CheckUpdates);
  bool installing = false;
  if (updater.state == UpdateState::Ready) {
    ImGui::SameLine();
    installing = out.add_if(icon_button(images, "install-and-restart", "Install & restart"), ViewIntent::InstallUpdate);
    // An install that starts leaves the state; "Later" is then gone.
    if (!installing) {
      ImGui::SameLine();
      if (out.add_if(ui::button("Later"), ViewIntent::DismissUpdate)) close_request = true;
    }
  }
  ImGui::SameLine();
  if (out.add_if(ui::button("Close"), ViewIntent::DismissUpdate)) close_request = true;
}

}  // namespace dax::desktop

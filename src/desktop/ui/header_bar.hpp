// The fixed frame of the main window: the header (logo, title and version,
// mining and update badges), the status bar (mining picture, status, notice,
// alert), the balance pair and the content of the Updates window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/view_intents.hpp"
#include "core/desktop_app.hpp"
#include "model/texture.hpp"

namespace dax::desktop {

inline constexpr float kLogoSize = 54.0F;
inline constexpr float kStatusPictureSize = 40.0F;

// What the status strip reads: the picture's phase and images, the texts.
struct StatusStripInput {
  const AppImages& images;
  const MiningState& mining;
  const Messages& messages;
  const Platform& platform;
  std::string_view payout_address;  // without one an idle miner shows no picture
  TimePoint started_at;             // an animation without a phase change runs from it
  bool snapshot_wanted = false;     // the spinner after the status
};

// The views give back what was asked (the update badge, the Updates
// window's buttons; the window's boxes and URL are its form fields).
ViewIntents header_bar_view(const AppImages& images, const WalletSnapshot& snapshot, const UpdaterState& updater,
                            bool mining);
void show_app_title(std::string_view network);
void show_mining_animation(const StatusStripInput& in);
void show_balance_badges(const AppImages& images, const WalletSnapshot& snapshot, std::string_view dax_amount);
ViewIntents updates_window_view(const UpdaterState& updater, const AppImages& images, GuiPrefs& prefs, TimePoint now,
                                bool& close_request);
void show_update_buttons(const UpdaterState& updater, const AppImages& images, bool& close_request, ViewIntents& out);

// The running version, with the network in brackets for the test networks
// (" (Testnet)", or a regression-test network as the snapshot spells it).
std::string version_line(std::string_view network);

// The update badge's caption for a state.
std::string update_badge_text(UpdateState state, std::string_view latest_version);

// Whole seconds left before the automatic install, while one is due and an
// update is ready; 0 once the deadline has passed.
std::optional<std::uint64_t> install_countdown_secs(const UpdaterState& updater, TimePoint now);

// The status bar's picture: the phase's animation frame, the still picture,
// or nothing.
std::optional<TextureHandle> status_picture(const StatusStripInput& in, bool dark);

// Heights of the header and status rows in the current fonts and style.
float header_row_height();
float status_row_height();
// The status strip's content height at `content_width`: one row, and below it
// the notice and alert lines that do not fit on the row, wrapped.
float status_strip_height(const StatusStripInput& in, float content_width);

}  // namespace dax::desktop

// The header of the main window: logo, title and version, and the mining
// and update badges.
#pragma once

#include <string>
#include <string_view>

#include "app/view_intents.hpp"
#include "core/desktop_app.hpp"

namespace dax::desktop {

inline constexpr float kLogoSize = 54.0F;

// Gives back what was asked (the update badge).
ViewIntents header_bar_view(const AppImages& images, const WalletSnapshot& snapshot, const UpdaterState& updater,
                            bool mining);
void show_app_title(std::string_view network);

// The running version, with the network in brackets for the test networks
// (" (Testnet)", or a regression-test network as the snapshot spells it).
std::string version_line(std::string_view network);

// The update badge's caption for a state.
std::string update_badge_text(UpdateState state, std::string_view latest_version);

// The header row's height in the current fonts and style.
float header_row_height();

}  // namespace dax::desktop

// Small widgets shared by every panel: buttons, headings and grid rows with an
// icon beside their text, peer state labels and result badges, each drawing
// its icon from the images record. With an icon missing each one still draws
// its text alone.
#pragma once

#include <string>
#include <string_view>

#include "core/desktop_app.hpp"
#include "model/wallet_snapshot.hpp"

namespace dax::desktop {

// Square icon sizes.
inline constexpr float kButtonIconSize = 16.0F;
inline constexpr float kDotIconSize = 14.0F;
inline constexpr float kHeadingIconSize = 16.0F;
inline constexpr float kLabelRowIconSize = 22.0F;
inline constexpr float kValueRowIconSize = 15.0F;
inline constexpr float kBadgeIconSize = 18.0F;

// Each returns whether it was clicked this frame.
bool icon_button(const AppImages& images, std::string_view icon, std::string_view text);
bool icon_button_enabled(const AppImages& images, bool enabled, std::string_view icon, std::string_view text);
bool icon_toggle(const AppImages& images, bool selected, std::string_view icon, std::string_view text);

// A green dot when online, else one in the weak text colour.
void status_dot(const AppImages& images, bool online);
// The dot, then " direct", " online" or " offline". A row's reachable flag
// means a direct connection; global_live that the survey saw it live.
void show_peer_state_label(const AppImages& images, const PeerListEntry& peer);

void icon_heading(const AppImages& images, std::string_view icon, std::string_view text);
// The heading text style.
void icon_label_row(const AppImages& images, std::string_view icon, std::string_view text);
void icon_value_row(const AppImages& images, std::string_view icon, std::string_view text);
// The width icon_value_row takes for `text`, its icon counted.
float icon_value_row_width(std::string_view text);

// One row of a two-column table the caller has begun: the key with its icon,
// then the value (made safe to draw). Outside a table the two share a line.
void key_value_row(const AppImages& images, std::string_view icon, std::string_view key, const std::string& value);
void key_value_row_text(const AppImages& images, std::string_view icon, std::string_view key, const std::string& value);
// An amount, whole: smaller or wrapped in a narrow cell.
void key_value_row_amount(const AppImages& images, std::string_view icon, std::string_view key,
                          const std::string& value);
// The value cell shows the DAX amount with the snapshot's MUR balance.
void key_value_row_widget(const AppImages& images, const WalletSnapshot& snapshot, std::string_view icon,
                          std::string_view key, std::string_view dax_amount);

void show_success_badge(const AppImages& images);
void show_failed_badge(const AppImages& images);

// "Close" sets the close request; "Retry" returns to Editing and empties both texts.
void show_result_buttons(bool& close_request, SendState& state, std::string& first, std::string& second);
void show_close_button(bool& close_request);

// Vertical space; like every item it is followed by the item spacing.
void add_space(float points);

}  // namespace dax::desktop

/*
 * Draws the one row at the top of the main window: a logo, a title block beside it, and an update
 * button and a mining word towards the right. header_bar_view measures its texts before it draws
 * them and sets the cursor by hand, so each piece is centred against the same top and the same
 * height from header_row_height. That height is worked out from the fonts alone and therefore has
 * to follow what the title block really draws. The only thing handed back is the OpenUpdates
 * intent when the update button is pressed.
 */
#include "ui/header_bar.hpp"

#include <algorithm>
#include <string>

#include "model/formatters.hpp"
#include "model/version.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"
#include "ui/view_frames.hpp"
#include "ui/widgets.hpp"

namespace dax::desktop {

namespace {

constexpr float kTitleGap = 12.0F;
constexpr float kBadgeGap = 12.0F;
constexpr float kTitleSpace = 10.0F;
constexpr float kLogoRadius = 25.0F;
constexpr std::size_t kNetworkChars = 64;

// The form of std::equal with both end iterators also compares the lengths, so "regtest" does not
// match "regtest-lan" and neither view is read past its end.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Only A to Z are shifted, without the locale: 'T' becomes 't', while digits, '-' and bytes
    // above ASCII compare as they are.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

void draw_logo(const AppImages& images) {
  if (images.logo) {
    ui::image(*images.logo, ImVec2(kLogoSize, kLogoSize));
    return;
  }
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // Shapes added to a draw list do not move the layout cursor, so the dummy item reserves the same
  // square the image would take and the title starts at the same place either way.
  ImGui::Dummy(ImVec2(kLogoSize, kLogoSize));
  // Half of 54 puts the centre 27 points in; the radius of 25 leaves a rim of 2 points inside the
  // square.
  const ImVec2 centre(min.x + kLogoSize / 2.0F, min.y + kLogoSize / 2.0F);
  ImGui::GetWindowDrawList()->AddCircleFilled(centre, kLogoRadius, ImGui::GetColorU32(ImGuiCol_ButtonActive), 48);
  // The font has to be in force before the text is measured, or the letter would be centred by the
  // size of another font.
  const ui::ScopedFont initial_font(ui::FontRole::Initial26);
  // The initial of the product name.
  const std::string initial(kAppName, 1);
  const ImVec2 size = ImGui::CalcTextSize(initial.c_str());
  ui::text_at(ImVec2(centre.x - size.x / 2.0F, centre.y - size.y / 2.0F), ImGui::GetColorU32(ImGuiCol_Text), initial);
}

}  // namespace

std::string version_line(std::string_view network) {
  // The cleaned and shortened text is only for showing; the comparisons below use the network name
  // as it came.
  const std::string shown = display_text(network, kNetworkChars);
  if (equals_ignoring_ascii_case(network, "testnet")) return std::string(kAppVersion) + " (Testnet)";
  if (equals_ignoring_ascii_case(network, "regtest") || equals_ignoring_ascii_case(network, "regtest-lan")) {
    return std::string(kAppVersion) + " (" + shown + ")";
  }
  // Every other name, the empty one included, gives the bare version.
  return kAppVersion;
}

std::string update_badge_text(UpdateState state, std::string_view latest_version) {
  switch (state) {
    case UpdateState::Checking: return "Checking updates";
    case UpdateState::Ready: return "Update " + display_text(latest_version, kNetworkChars) + " ready";
    case UpdateState::Installing: return "Installing update";
    case UpdateState::Failed: return "Update issue";
    // Both quiet states share the neutral caption after the switch. With no default label, a
    // compiler can warn when a new state is left out.
    case UpdateState::Idle:
    case UpdateState::UpToDate: break;
  }
  return "Updates";
}

float header_row_height() {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // Adds up the title block as it is drawn: title, blank space, version line and small line, with
  // the item spacing between each two. A line added to that block has to be added here too. The
  // logo's 54 points are the least the row can be.
  const float title_block = ui::role_height(ui::FontRole::Title32) + spacing + kTitleSpace + spacing +
                            ui::role_height(ui::FontRole::Weak16) + spacing + ui::role_height(ui::FontRole::Small);
  return std::max(kLogoSize, title_block);
}

ViewIntents header_bar_view(const AppImages& images, const WalletSnapshot& snapshot, const UpdaterState& updater,
                            bool mining_running) {
  ViewIntents out;
  const float row = header_row_height();
  // Taken before anything is drawn, since every later vertical position in the row is reckoned
  // from it.
  const float top = ImGui::GetCursorPosY();

  ui::centre_in_row(top, row, kLogoSize);
  draw_logo(images);
  ImGui::SameLine(0.0F, kTitleGap);
  const float block_x = ImGui::GetCursorPosX();
  ImGui::SetCursorPosY(top);
  ImGui::BeginGroup();
  show_app_title(snapshot.network);
  {
    const ui::ScopedFont small(ui::FontRole::Small);
    ui::text("Installer + auto-update ready build");
  }
  ImGui::EndGroup();
  // The group is the last item here, so its rectangle covers the whole title block. Item
  // rectangles are in screen coordinates, and taking off the window's position gives the window
  // coordinates that SetCursorPosX works in.
  const float block_end = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x;

  // The badges hug the right edge: the mining badge last, the update badge
  // before it.
  const std::string mining = mining_running ? "MINING" : "IDLE";
  // Measured ahead in the font that draws the word later, because the place of the update button
  // depends on the width of what follows it.
  float mining_width = 0;
  float mining_height = 0;
  {
    const ui::ScopedFont strong(ui::FontRole::Strong16);
    const ImVec2 size = ImGui::CalcTextSize(mining.c_str());
    mining_width = size.x;
    mining_height = size.y;
  }
  const std::string badge = update_badge_text(updater.state, updater.latest_version);
  const std::optional<TextureHandle> badge_icon =
      updater.state == UpdateState::Ready ? ui_icon(images.icons, "updates-available", is_dark_mode()) : std::nullopt;
  ui::ButtonLook look;
  // The look holds a pointer into badge_icon, so that optional has to outlive both the width
  // measurement and the button call.
  look.icon = badge_icon ? &*badge_icon : nullptr;
  look.icon_size = kButtonIconSize;
  const float badge_width = ui::button_width(badge, look);
  const float right = ImGui::GetWindowContentRegionMax().x;
  // With the right edge at 800, a button of 120 and a word of 60, the badges start at 800 - (120 +
  // 12 + 60) = 608. If the title block ends at 650 they start at 662 instead, running past the
  // right edge rather than over the title.
  const float badges_x =
      std::max(right - (badge_width + kBadgeGap + mining_width), std::max(block_x, block_end + kBadgeGap));

  ImGui::SameLine();
  ImGui::SetCursorPosX(badges_x);
  ui::centre_in_row(top, row, ImGui::GetFrameHeight());
  out.add_if(ui::button(badge + "##update_badge", look), ViewIntent::OpenUpdates);
  ImGui::SameLine(0.0F, kBadgeGap);
  ui::centre_in_row(top, row, mining_height);
  {
    const ui::ScopedFont strong(ui::FontRole::Strong16);
    ui::text(mining);
  }
  // The pieces end at different heights, so the cursor is set to the row's bottom for whatever is
  // drawn next.
  ImGui::SetCursorPosY(top + row);
  return out;
}

void show_app_title(std::string_view network) {
  {
    const ui::ScopedFont title(ui::FontRole::Title32);
    ui::text(kAppName);
  }
  add_space(kTitleSpace);
  const ui::ScopedFont weak(ui::FontRole::Weak16);
  ui::text_weak(version_line(network));
}

}  // namespace dax::desktop

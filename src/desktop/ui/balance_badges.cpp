/*
 * Measures and draws the DAX and MUR amounts, each with its icon. show_balance_badges adds up both
 * full-size widths and places the badges in one row if they fit; otherwise it stacks them at one
 * shared text size. The measuring helpers use the same font and icon lookup as draw_badge, so the
 * widths compared are those drawn.
 */
#include "ui/balance_badges.hpp"

#include <algorithm>
#include <string>

#include "model/formatters.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"
#include "ui/view_frames.hpp"
#include "ui/widgets.hpp"

namespace dax::desktop {

namespace {

constexpr float kIconGap = 6.0F;

struct Badge {
  std::string_view icon_name;
  std::string amount;
};

Badge dax_badge(std::string_view dax_amount) { return {"dax", display_text(dax_amount, 64) + " DAX"}; }

Badge mur_badge(const WalletSnapshot& snapshot) { return {"mur", display_text(snapshot.mur_balance, 64) + " MUR"}; }

// An icon that cannot be found takes no room, just as draw_badge then draws none and leaves no
// gap.
float icon_width(const AppImages& images, const Badge& badge) {
  return ui_icon(images.icons, badge.icon_name, is_dark_mode()) ? kButtonIconSize + kIconGap : 0.0F;
}

float text_width(const Badge& badge) {
  const ui::ScopedFont strong(ui::FontRole::BodyStrong);
  return ImGui::CalcTextSize(badge.amount.c_str()).x;
}

float full_size() {
  const ui::ScopedFont strong(ui::FontRole::BodyStrong);
  return ImGui::GetFontSize();
}

// The size at which this badge's amount fits `room` beside its icon.
float fitting_size(const AppImages& images, const Badge& badge, float room) {
  // Only the text shrinks; the icon keeps its size, so its width comes off the room first.
  return ui::whole_text_size(text_width(badge), full_size(), room - icon_width(images, badge));
}

void draw_badge(const AppImages& images, float top, float line, const Badge& badge, float size) {
  if (const std::optional<TextureHandle> icon = ui_icon(images.icons, badge.icon_name, is_dark_mode())) {
    ui::centre_in_row(top, line, kButtonIconSize);
    ui::image(*icon, ImVec2(kButtonIconSize, kButtonIconSize));
    ImGui::SameLine(0.0F, kIconGap);
  }
  const ui::ScopedFont strong(ui::FontRole::BodyStrong);
  const ui::ScopedTextSize sized(size);
  // Measured after the font and size are set, so a shrunk amount is centred by its own height.
  ui::centre_in_row(top, line, ImGui::GetTextLineHeight());
  // An amount is never cut: should even the shared size not fit, it shrinks, then wraps.
  ui::whole_text(badge.amount);
}

}  // namespace

float balance_badges_width(const AppImages& images, const WalletSnapshot& snapshot, std::string_view dax_amount) {
  const Badge dax = dax_badge(dax_amount);
  const Badge mur = mur_badge(snapshot);
  // The maximum, not the sum, because the badges are stacked at this width.
  return std::max(icon_width(images, dax) + text_width(dax), icon_width(images, mur) + text_width(mur));
}

void show_balance_badges(const AppImages& images, const WalletSnapshot& snapshot, std::string_view dax_amount) {
  const Badge dax = dax_badge(dax_amount);
  const Badge mur = mur_badge(snapshot);
  const float line = std::max(kButtonIconSize, ImGui::GetTextLineHeight());
  const float room = ImGui::GetContentRegionAvail().x;
  // One pixel of separator and the spacing on each side: 17 for a spacing of 8.
  const float separated = 1.0F + 2.0F * ImGui::GetStyle().ItemSpacing.x;
  const float top = ImGui::GetCursorPosY();
  const float full = full_size();
  // Badges of 90 and 110 with 17 between them need 217; a room of 216 stacks them.
  if (icon_width(images, dax) + text_width(dax) + separated + icon_width(images, mur) + text_width(mur) <= room) {
    draw_badge(images, top, line, dax, full);
    ImGui::SameLine();
    // Drawing the first badge moved the cursor down to centre its text; the separator starts at
    // the row's top again.
    ImGui::SetCursorPosY(top);
    ui::separator_vertical(line);
    ImGui::SameLine();
    draw_badge(images, top, line, mur, full);
    return;
  }
  // One under the other, both at the size the wider needs: a shrunk DAX
  // amount beside a full-size MUR one reads as a different kind of number.
  const float size = std::min(fitting_size(images, dax, room), fitting_size(images, mur, room));
  draw_badge(images, top, line, dax, size);
  // The cursor now stands below the first badge, which makes it the top of the second row.
  draw_badge(images, ImGui::GetCursorPosY(), line, mur, size);
}

}  // namespace dax::desktop

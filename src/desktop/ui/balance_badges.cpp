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

void show_balance_badges(const AppImages& images, const WalletSnapshot& snapshot, std::string_view dax_amount) {
  const bool dark = is_dark_mode();
  const float line = std::max(kButtonIconSize, ImGui::GetTextLineHeight());
  const auto pair_width = [&](std::string_view icon_name, const std::string& amount) {
    const ui::ScopedFont strong(ui::FontRole::BodyStrong);
    const float icon = ui_icon(images.icons, icon_name, dark) ? kButtonIconSize + 6.0F : 0.0F;
    return icon + ImGui::CalcTextSize(amount.c_str()).x;
  };
  const auto pair = [&](float top, std::string_view icon_name, const std::string& amount) {
    if (const std::optional<TextureHandle> icon = ui_icon(images.icons, icon_name, dark)) {
      ui::centre_in_row(top, line, kButtonIconSize);
      ui::image(*icon, ImVec2(kButtonIconSize, kButtonIconSize));
      ImGui::SameLine(0.0F, 6.0F);
    }
    ui::centre_in_row(top, line, ImGui::GetTextLineHeight());
    const ui::ScopedFont strong(ui::FontRole::BodyStrong);
    // An amount is never cut: in a narrow cell it shrinks, then wraps.
    ui::whole_text(amount);
  };
  const float top = ImGui::GetCursorPosY();
  pair(top, "dax", display_text(dax_amount, 64) + " DAX");
  const std::string mur = display_text(snapshot.mur_balance, 64) + " MUR";
  ImGui::SameLine();
  // In a narrow cell the MUR balance goes under the DAX one instead of past the edge.
  const float separated = 1.0F + 2.0F * ImGui::GetStyle().ItemSpacing.x + pair_width("mur", mur);
  if (ImGui::GetContentRegionAvail().x < separated) {
    ImGui::NewLine();
    pair(ImGui::GetCursorPosY(), "mur", mur);
    return;
  }
  ImGui::SetCursorPosY(top);
  ui::separator_vertical(line);
  ImGui::SameLine();
  pair(top, "mur", mur);
}

}  // namespace dax::desktop

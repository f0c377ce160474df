/*
 * Draws the icon-and-text pieces of the panels, most of them through one helper that centres an
 * icon and its text on a shared line. Icons are looked up by name for the current theme, and a
 * failed lookup leaves the text alone. The grid rows go through a second helper that fills two
 * table cells, or one line when no table is open, and differ only in how they draw the value.
 * Buttons report clicks by return value or by setting the caller's flags.
 */
#include "ui/widgets.hpp"

#include <algorithm>
#include <optional>

#include <imgui_internal.h>

#include "model/formatters.hpp"
#include "ui/fonts.hpp"
#include "ui/balance_badges.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"
#include "ui/view_frames.hpp"

namespace dax::desktop {

namespace {

// Used both to draw a row and to measure it, so the two agree.
constexpr float kIconGap = 6.0F;

std::optional<TextureHandle> themed_icon(const AppImages& images, std::string_view name) {
  return ui_icon(images.icons, name, is_dark_mode());
}

// The icon (when present) and then the text, centred on one line.
template <typename DrawText>
void icon_then_text(const std::optional<TextureHandle>& icon, float icon_size, DrawText&& draw_text) {
  if (!icon) {
    draw_text();
    return;
  }
  // The taller of the two sets the line. An icon of 22 beside text of 16 starts at the top, and
  // the text starts 3 points lower.
  const float line = std::max(icon_size, ImGui::GetTextLineHeight());
  const float top = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(top + (line - icon_size) / 2.0F);
  ui::image(*icon, ImVec2(icon_size, icon_size));
  ImGui::SameLine(0.0F, kIconGap);
  // Counted from the saved `top`, since the cursor was moved for the icon and SameLine returns to
  // the icon's height.
  ImGui::SetCursorPosY(top + (line - ImGui::GetTextLineHeight()) / 2.0F);
  draw_text();
}

bool themed_button(const AppImages& images, std::string_view icon_name, std::string_view text, bool enabled,
                   bool selected) {
  // An empty name asks for a button without an icon and skips the lookup.
  const std::optional<TextureHandle> icon = icon_name.empty() ? std::nullopt : themed_icon(images, icon_name);
  ui::ButtonLook look;
  // Points at the local `icon`, so the look may be used only until this function returns.
  look.icon = icon ? &*icon : nullptr;
  look.icon_size = kButtonIconSize;
  look.enabled = enabled;
  look.selected = selected;
  return ui::button(text, look);
}

void badge(const AppImages& images, std::string_view icon, std::string_view text, ImVec4 colour) {
  icon_then_text(themed_icon(images, icon), kBadgeIconSize, [&] { ui::text_coloured(colour, text); });
}

// Inside a table this starts a new row itself, so the caller must not, and the table needs at
// least two columns. The value is drawn before the function returns, which lets the callers'
// lambdas capture by reference.
void value_cell(std::string_view key_icon, const AppImages& images, std::string_view key, auto&& draw_value) {
  if (ImGui::GetCurrentTable() != nullptr) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    icon_value_row(images, key_icon, key);
    ImGui::TableSetColumnIndex(1);
    draw_value();
    return;
  }
  icon_value_row(images, key_icon, key);
  ImGui::SameLine();
  draw_value();
}

}  // namespace

bool icon_button(const AppImages& images, std::string_view icon, std::string_view text) {
  return themed_button(images, icon, text, true, false);
}

bool icon_button_enabled(const AppImages& images, bool enabled, std::string_view icon, std::string_view text) {
  return themed_button(images, icon, text, enabled, false);
}

bool icon_toggle(const AppImages& images, bool selected, std::string_view icon, std::string_view text) {
  return themed_button(images, icon, text, true, selected);
}

void status_dot(const AppImages& images, bool online) {
  const std::optional<TextureHandle>& picture = online ? images.online_icon : images.offline_icon;
  if (picture) {
    const float line = ImGui::GetTextLineHeight();
    const float top = ImGui::GetCursorPosY();
    // Text 18 high moves the dot of 14 down by 2; in a smaller font the dot stays at the top of
    // the line.
    if (line > kDotIconSize) ImGui::SetCursorPosY(top + (line - kDotIconSize) / 2.0F);
    ui::image(*picture, ImVec2(kDotIconSize, kDotIconSize));
    return;
  }
  // With no picture the dot is a text character, written as UTF-8 bytes so that it does not depend
  // on the encoding of the source.
  ui::text_coloured(online ? online_colour() : offline_colour(), "\xE2\x97\x8F");  // ●
}

// A direct connection wins: a peer that is both reachable and seen live is labelled " direct".
// Either flag alone is enough for the online dot.
void show_peer_state_label(const AppImages& images, const PeerListEntry& peer) {
  const bool direct = peer.reachable;
  const bool online = peer.global_live;
  const float top = ImGui::GetCursorPosY();
  status_dot(images, direct || online);
  ImGui::SameLine(0.0F, 2.0F);
  // The dot may have been moved down for centring; without this the label would start at the dot's
  // height instead of the row's.
  ImGui::SetCursorPosY(top);
  if (direct) {
    ui::text_coloured(direct_colour(), " direct");
  } else if (online) {
    ui::text_coloured(online_colour(), " online");
  } else {
    ui::text_coloured(offline_colour(), " offline");
  }
}

void icon_heading(const AppImages& images, std::string_view icon, std::string_view text) {
  icon_then_text(themed_icon(images, icon), kHeadingIconSize, [&] { ui::text(text); });
}

void icon_label_row(const AppImages& images, std::string_view icon, std::string_view text) {
  // Must be in force before the helper runs, because the centring uses the line height of the
  // current font.
  const ui::ScopedFont heading(ui::FontRole::Heading);
  // A panel heading longer than a narrow panel (in some languages) wraps.
  icon_then_text(themed_icon(images, icon), kLabelRowIconSize, [&] { ui::text_wrapped(text); });
}

void icon_value_row(const AppImages& images, std::string_view icon, std::string_view text) {
  icon_then_text(themed_icon(images, icon), kValueRowIconSize, [&] { ui::text(text); });
}

float icon_value_row_width(std::string_view text) {
  // Measures in the current font, so call it with the font the row will use. Text 80 wide gives 15
  // + 6 + 80 = 101; a row whose icon is missing takes 21 less.
  return kValueRowIconSize + kIconGap + ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

void key_value_row(const AppImages& images, std::string_view icon, std::string_view key, const std::string& value) {
  key_value_row_text(images, icon, key, value);
}

void key_value_row_text(const AppImages& images, std::string_view icon, std::string_view key,
                        const std::string& value) {
  // A long value (a data directory, a device name) is shortened to its cell.
  value_cell(icon, images, key, [&] { ui::text_fitted(display_text(value)); });
}

void key_value_row_amount(const AppImages& images, std::string_view icon, std::string_view key,
                          const std::string& value) {
  // Unlike the plain text row, which fits a value to its cell, this one shrinks or wraps it so
  // that no digit is lost.
  value_cell(icon, images, key, [&] { ui::whole_text(display_text(value)); });
}

void key_value_row_widget(const AppImages& images, const WalletSnapshot& snapshot, std::string_view icon,
                          std::string_view key, std::string_view dax_amount) {
  value_cell(icon, images, key, [&] { show_balance_badges(images, snapshot, dax_amount); });
}

void show_success_badge(const AppImages& images) { badge(images, "success", "Success", online_colour()); }

void show_failed_badge(const AppImages& images) { badge(images, "failed", "Failed", failure_colour()); }

// Only "Retry" touches the state and the texts; "Close" leaves them as they are, so a caller that
// wants a fresh form next time must reset them itself.
void show_result_buttons(bool& close_request, SendState& state, std::string& first, std::string& second) {
  show_close_button(close_request);
  ImGui::SameLine();
  if (ui::button("Retry")) {
    state = SendState::Editing;
    first.clear();
    second.clear();
  }
}

void show_close_button(bool& close_request) {
  // The flag is set but not cleared here, so several buttons can share it in one frame; the caller
  // resets it.
  if (ui::button("Close")) close_request = true;
}

void add_space(float points) { ImGui::Dummy(ImVec2(0.0F, points)); }

}  // namespace dax::desktop

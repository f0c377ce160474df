// The content of the "Send DAX" window: the payment form while editing, then
// the payment followed through submission, confirmation or failure.
#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "jobs/send_form.hpp"
#include "model/formatters.hpp"
#include "ui/form_fields.hpp"
#include "ui/panels.hpp"
#include "ui/qr_scan_window.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"
#include "ui/view_frames.hpp"
#include "ui/widgets.hpp"
#include "util/text.hpp"

namespace dax::desktop {

namespace {

constexpr float kAmountFieldWidth = 150.0F;
constexpr float kAfterHeader = 8.0F;
constexpr float kRowGap = 10.0F;

constexpr std::array<const char*, 2> kAssetItems = {"DAX", "MUR"};
constexpr std::array<const char*, 2> kFeeAssetItems = {"MUR", "DAX"};

bool is_mur(std::string_view asset) { return ascii_upper(asset) == "MUR"; }

// The entries of a combo box; the chosen one's text goes into `field`.
void combo_items(std::string& field, const std::array<const char*, 2>& items) {
  for (const char* item : items) {
    const bool selected = field == item;
    if (ui::selectable(item, selected)) field = item;
    if (selected) ImGui::SetItemDefaultFocus();
  }
}

void labelled_combo(std::string_view caption, std::string_view id, std::string& field,
                    const std::array<const char*, 2>& items, bool enabled) {
  ImGui::AlignTextToFramePadding();
  ui::text(caption);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(kAmountFieldWidth);
  ImGui::BeginDisabled(!enabled);
  if (ui::begin_combo(id, field)) {
    combo_items(field, items);
    ui::end_combo();
  }
  ImGui::EndDisabled();
}

// The coin icon and "{caption} MUR" or "{caption} DAX", then its field.
void coin_amount_row(const DesktopApp& app, bool mur, std::string_view caption, std::string_view id,
                     std::string& value, bool busy) {
  ImGui::AlignTextToFramePadding();
  icon_heading(app, mur ? "mur" : "dax", fmt::format("{} {}", caption, mur ? "MUR" : "DAX"));
  ImGui::SameLine();
  ui::form_input(id, "", &value, !busy, kAmountFieldWidth);
}

void open_qr_scan(DesktopApp& app) {
  if (app.camera.devices.empty()) refresh_cameras(app, system_camera_services());
  app.camera.open = true;
}

void show_recipient_field(DesktopApp& app, bool busy) {
  const std::optional<TextureHandle> icon = ui_icon(app.images.icons, "qr-scan", is_dark_mode());
  ui::ButtonLook look;
  look.icon = icon ? &*icon : nullptr;
  look.icon_size = kButtonIconSize;
  look.enabled = !busy;
  const char* scan_label = icon ? "##scan_recipient" : "Scan";
  const float room = ImGui::GetContentRegionAvail().x - ui::button_width(scan_label, look) -
                     ImGui::GetStyle().ItemSpacing.x;
  ui::form_input("##send_recipient", "dax1...", &app.send.recipient, !busy, std::max(room, 80.0F));
  ImGui::SameLine();
  if (ui::button(scan_label, look)) open_qr_scan(app);
}

void show_send_form_fields(DesktopApp& app, bool busy) {
  labelled_combo("Asset", "##send_asset", app.send.asset, kAssetItems, true);
  const bool mur = is_mur(app.send.asset);
  add_space(kRowGap);
  coin_amount_row(app, mur, "Amount", "##send_amount", app.send.amount, busy);
  add_space(kRowGap);
  labelled_combo("Fee asset", "##send_fee_asset", app.send.fee_asset, kFeeAssetItems, !busy && mur);
  // A DAX payment pays its fee in DAX, whatever the combo box last held.
  if (!mur) app.send.fee_asset = "DAX";
  add_space(kRowGap);
  coin_amount_row(app, mur && is_mur(app.send.fee_asset), "Fee", "##send_fee", app.send.fee, busy);
}

void show_recipient_preview(DesktopApp& app) {
  const std::optional<RecipientPreview> preview = update_recipient_preview(app);
  if (!preview) return;
  if (preview->warning) {
    ui::warning_text(display_text(preview->text));
  } else {
    ui::text_wrapped(display_text(preview->text));
  }
}

void show_send_buttons(DesktopApp& app, bool& close_request) {
  if (icon_button_enabled(app, app.snapshot.wallet_key_count > 0, "send", "Send")) submit_send_form(app);
  ImGui::SameLine();
  if (ui::button("Cancel")) close_request = true;
}

void spinner_line(DesktopApp& app, std::string_view message) {
  ui::busy_spinner(app);
  ImGui::SameLine();
  ui::text_wrapped(display_text(message));
}

void show_send_state(DesktopApp& app, bool& close_request) {
  switch (app.send.state) {
    case SendState::Editing:
      ui::small_text(
          "The transaction will be signed locally, added to your mempool, relayed to peers, then tracked until "
          "confirmed.");
      show_send_buttons(app, close_request);
      if (app.snapshot.wallet_key_count == 0)
        ui::warning_text("Send is disabled because this DAX Doza has no local private key wallet.");
      break;
    case SendState::Submitting:
      spinner_line(app, app.send.message);
      // The worker keeps running; its result still arrives.
      if (ui::button("Cancel view")) close_request = true;
      break;
    case SendState::Pending:
      ui::busy_spinner(app);
      ImGui::SameLine();
      ui::strong_text("Pending confirmation");
      ui::text(display_text(app.send.txid));
      ui::text_wrapped(display_text(app.send.message));
      show_close_button(close_request);
      break;
    case SendState::Confirmed:
      show_success_badge(app);
      ui::text(display_text(app.send.txid));
      ui::text_wrapped(display_text(app.send.message));
      show_close_button(close_request);
      break;
    case SendState::Failed:
      show_failed_badge(app);
      ui::text_wrapped(display_text(app.send.message));
      show_result_buttons(close_request, app.send.state, app.send.txid, app.send.message);
      break;
  }
}

}  // namespace

void show_send_window(DesktopApp& app, bool& close_request) {
  const WalletSnapshot& snapshot = app.snapshot;
  ui::strong_text("Wallet transfer");
  ui::text_wrapped(display_text(fmt::format("Network: {} - Spendable: {} DAX | {} MUR", snapshot.network,
                                            snapshot.spendable, snapshot.mur_balance)));
  add_space(kAfterHeader);
  const bool busy = send_state_busy(app.send.state);
  ui::text("Recipient address");
  show_recipient_field(app, busy);
  show_send_form_fields(app, busy);
  show_recipient_preview(app);
  add_space(kRowGap);
  show_send_state(app, close_request);
}

}  // namespace dax::desktop

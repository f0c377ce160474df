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
#include "ui/style.hpp"
#include "ui/trace.hpp"
#include "ui/view_frames.hpp"
#include "ui/widgets.hpp"
#include "util/text.hpp"

namespace dax::desktop {

namespace {

using ui::FormClick;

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

FormClick show_recipient_field(SendForm& form, const AppImages& images, bool busy) {
  const std::optional<TextureHandle> icon = ui_icon(images.icons, "qr-scan", is_dark_mode());
  ui::ButtonLook look;
  look.icon = icon ? &*icon : nullptr;
  look.icon_size = kButtonIconSize;
  look.enabled = !busy;
  const char* scan_label = icon ? "##scan_recipient" : "Scan";
  const float room =
      ImGui::GetContentRegionAvail().x - ui::button_width(scan_label, look) - ImGui::GetStyle().ItemSpacing.x;
  ui::form_input("##send_recipient", "dax1...", &form.recipient, !busy, std::max(room, 80.0F));
  ImGui::SameLine();
  return ui::button(scan_label, look) ? FormClick::ScanRecipient : FormClick::None;
}

void show_send_form_fields(SendForm& form, const AppImages& images, bool busy) {
  labelled_combo("Asset", "##send_asset", form.asset, kAssetItems, true);
  const bool mur = is_mur(form.asset);
  add_space(kRowGap);
  ui::coin_field_row(images, mur, "Amount", "##send_amount", form.amount, !busy);
  add_space(kRowGap);
  labelled_combo("Fee asset", "##send_fee_asset", form.fee_asset, kFeeAssetItems, !busy && mur);
  // A DAX payment pays its fee in DAX, whatever the combo box last held.
  if (!mur) form.fee_asset = "DAX";
  add_space(kRowGap);
  ui::coin_field_row(images, mur && is_mur(form.fee_asset), "Fee", "##send_fee", form.fee, !busy);
}

void show_recipient_preview(const SendForm& form, const ui::TxWindowInput& in) {
  const std::optional<RecipientPreview> preview = recipient_preview_shown(form, in.config_path);
  if (!preview) return;
  if (preview->working) {
    ui::busy_spinner(in.window);
  } else if (preview->warning) {
    ui::warning_text(display_text(preview->text));
  } else {
    ui::text_wrapped(display_text(preview->text));
  }
}

FormClick show_send_state(SendForm& form, const ui::TxWindowInput& in) {
  const bool has_key = in.snapshot.wallet_key_count > 0;
  switch (form.state) {
    case SendState::Editing: {
      ui::small_text(
          "The transaction will be signed locally, added to your mempool, relayed to peers, then tracked until "
          "confirmed.");
      const FormClick click = ui::submit_and_cancel_buttons(in.images, has_key, "send", "Send");
      if (!has_key) ui::warning_text("Send is disabled because this DAX Doza has no local private key wallet.");
      return click;
    }
    case SendState::Submitting:
      ui::progress_line(in.window, form.message);
      // The worker keeps running; its result still arrives.
      return ui::button("Cancel view") ? FormClick::Close : FormClick::None;
    case SendState::Pending:
    case SendState::Confirmed:
    case SendState::Failed: break;
  }
  return ui::show_tx_outcome(form, in.images, in.window, ui::PendingHeading::Strong);
}

}  // namespace

FormClick show_send_window(SendForm& form, const ui::TxWindowInput& in) {
  const WalletSnapshot& snapshot = in.snapshot;
  ui::strong_text("Wallet transfer");
  ui::text_wrapped(display_text(fmt::format("Network: {} - Spendable: {} DAX | {} MUR", snapshot.network,
                                            snapshot.spendable, snapshot.mur_balance)));
  add_space(kAfterHeader);
  const bool busy = send_state_busy(form.state);
  ui::text("Recipient address");
  const FormClick scan = show_recipient_field(form, in.images, busy);
  show_send_form_fields(form, in.images, busy);
  show_recipient_preview(form, in);
  add_space(kRowGap);
  const FormClick click = show_send_state(form, in);
  return scan != FormClick::None ? scan : click;
}

ViewIntents send_window_view(SendForm& form, const ui::TxWindowInput& in, bool& close_request) {
  return ui::form_click_intents(show_send_window(form, in), ViewIntent::SubmitSend, close_request);
}

}  // namespace dax::desktop

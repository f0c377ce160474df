// The content of the "Register KNS name" window: name, target and fee with
// the price preview while editing, then the registration followed through
// submission, confirmation or failure.
#include <string>

#include <fmt/format.h>

#include "jobs/kns_form.hpp"
#include "jobs/tx_form.hpp"
#include "model/formatters.hpp"
#include "ui/form_fields.hpp"
#include "ui/panels.hpp"
#include "ui/trace.hpp"
#include "ui/widgets.hpp"

namespace dax::desktop {

namespace {

using ui::FormClick;

constexpr float kAfterHeader = 8.0F;
constexpr float kPriceGap = 16.0F;
constexpr float kRowGap = 10.0F;

// The price shown here is whatever the form holds at this moment; an edit of the name is handled
// before this runs.
void show_kns_form_fields(KnsForm& form, const AppImages& images, bool busy) {
  ui::coin_field_row(images, false, "Fee", "##kns_fee", form.fee, !busy);
  add_space(kPriceGap);
  icon_heading(images, "dax", "Deterministic KNS price");
  ImGui::SameLine();
  ui::text(display_text(form.price_text));
}

// Only editing offers the submit and cancel buttons. Submitting shows progress and can yield no
// click, and the three later states share one outcome view, whose click is passed on.
FormClick show_kns_state(KnsForm& form, const ui::TxWindowInput& in) {
  switch (form.state) {
    case SendState::Editing:
      ui::small_text(
          "Names are permanent on the target address. Only latin letters a-z and digits 0-9 are accepted; max 32 "
          "label chars.");
      // The flag tells the buttons whether the wallet holds at least one key.
      return ui::submit_and_cancel_buttons(in.images, in.snapshot.wallet_key_count > 0, "register-dax", "Register");
    case SendState::Submitting: ui::progress_line(in.window, form.message); return FormClick::None;
    case SendState::Pending:
    case SendState::Confirmed:
    case SendState::Failed: break;
  }
  return ui::show_tx_outcome(form, in.images, in.window, ui::PendingHeading::Plain);
}

}  // namespace

FormClick show_kns_window(KnsForm& form, const ui::TxWindowInput& in) {
  const WalletSnapshot& snapshot = in.snapshot;
  ui::strong_text("Permanent .dax registration");
  ui::text_wrapped(
      display_text(fmt::format("Network: {} - Registered names: {}", snapshot.network, snapshot.kns_name_count)));
  add_space(kAfterHeader);
  // Taken once, so the name, target and fee fields are all locked or all open within a frame.
  const bool busy = send_state_busy(form.state);
  ui::text("Name");
  // Only an edit of the name asks for a new price; the result of the target field is not used. The
  // request comes before the price is drawn further down, so a text it sets at once shows in the
  // same frame.
  if (ui::form_input("##kns_name", "example.dax", &form.name, !busy))
    update_kns_price_preview(form, in.process, in.config_path);
  ui::text("Target address");
  ui::form_input("##kns_target", "dax1...", &form.target, !busy);
  show_kns_form_fields(form, in.images, busy);
  ui::text_wrapped(
      display_text(fmt::format("Protocol: {} -> {}", snapshot.kns_protocol_name, snapshot.kns_protocol_address)));
  add_space(kRowGap);
  return show_kns_state(form, in);
}

// Turns the click into the SubmitKns intent or a request to close, which goes out through the
// reference.
ViewIntents kns_window_view(KnsForm& form, const ui::TxWindowInput& in, bool& close_request) {
  return ui::form_click_intents(show_kns_window(form, in), ViewIntent::SubmitKns, close_request);
}

}  // namespace dax::desktop

// The content of the "Register KNS name" window: name, target and fee with
// the price preview while editing, then the registration followed through
// submission, confirmation or failure.
#include <string>

#include <fmt/format.h>

#include "jobs/kns_form.hpp"
#include "jobs/send_form.hpp"
#include "model/formatters.hpp"
#include "ui/form_fields.hpp"
#include "ui/panels.hpp"
#include "ui/trace.hpp"
#include "ui/view_frames.hpp"
#include "ui/widgets.hpp"

namespace dax::desktop {

namespace {

constexpr float kFeeFieldWidth = 150.0F;
constexpr float kAfterHeader = 8.0F;
constexpr float kPriceGap = 16.0F;
constexpr float kRowGap = 10.0F;

void show_kns_form_fields(DesktopApp& app, bool busy) {
  ImGui::AlignTextToFramePadding();
  icon_heading(app, "dax", "Fee DAX");
  ImGui::SameLine();
  ui::form_input("##kns_fee", "", &app.kns.fee, !busy, kFeeFieldWidth);
  add_space(kPriceGap);
  icon_heading(app, "dax", "Deterministic KNS price");
  ImGui::SameLine();
  ui::text(display_text(app.kns.price_text));
}

void show_register_buttons(DesktopApp& app, bool& close_request) {
  if (icon_button_enabled(app, app.snapshot.wallet_key_count > 0, "register-dax", "Register"))
    submit_kns_registration(app);
  ImGui::SameLine();
  if (ui::button("Cancel")) close_request = true;
}

void show_kns_state(DesktopApp& app, bool& close_request) {
  switch (app.kns.state) {
    case SendState::Editing:
      ui::small_text(
          "Names are permanent on the target address. Only latin letters a-z and digits 0-9 are accepted; max 32 "
          "label chars.");
      show_register_buttons(app, close_request);
      break;
    case SendState::Submitting:
      ui::busy_spinner(app);
      ImGui::SameLine();
      ui::text_wrapped(display_text(app.kns.message));
      break;
    case SendState::Pending:
      ui::busy_spinner(app);
      ImGui::SameLine();
      ui::text("Pending confirmation");
      ui::text(display_text(app.kns.txid));
      ui::text_wrapped(display_text(app.kns.message));
      show_close_button(close_request);
      break;
    case SendState::Confirmed:
      show_success_badge(app);
      ui::text(display_text(app.kns.txid));
      ui::text_wrapped(display_text(app.kns.message));
      show_close_button(close_request);
      break;
    case SendState::Failed:
      show_failed_badge(app);
      ui::text_wrapped(display_text(app.kns.message));
      show_result_buttons(close_request, app.kns.state, app.kns.txid, app.kns.message);
      break;
  }
}

}  // namespace

void show_kns_window(DesktopApp& app, bool& close_request) {
  const WalletSnapshot& snapshot = app.snapshot;
  ui::strong_text("Permanent .dax registration");
  ui::text_wrapped(
      display_text(fmt::format("Network: {} - Registered names: {}", snapshot.network, snapshot.kns_name_count)));
  add_space(kAfterHeader);
  const bool busy = send_state_busy(app.kns.state);
  ui::text("Name");
  if (ui::form_input("##kns_name", "example.dax", &app.kns.name, !busy)) update_kns_price_preview(app);
  ui::text("Target address");
  ui::form_input("##kns_target", "dax1...", &app.kns.target, !busy);
  show_kns_form_fields(app, busy);
  ui::text_wrapped(display_text(
      fmt::format("Protocol: {} -> {}", snapshot.kns_protocol_name, snapshot.kns_protocol_address)));
  add_space(kRowGap);
  show_kns_state(app, close_request);
}

}  // namespace dax::desktop

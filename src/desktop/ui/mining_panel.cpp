#include "ui/mining_panel.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <imgui.h>

#include "app/mining_panel_actions.hpp"
#include "app/mining_run.hpp"
#include "app/wallet_refresh.hpp"
#include "jobs/kns_form.hpp"
#include "jobs/send_form.hpp"
#include "mining/benchmark.hpp"
#include "model/formatters.hpp"
#include "model/language.hpp"
#include "model/version.hpp"
#include "ui/fonts.hpp"
#include "ui/panel_controls.hpp"
#include "ui/panels.hpp"
#include "ui/settings_section.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"
#include "ui/widgets.hpp"

namespace dax::desktop {

namespace {

constexpr float kSliderIconSize = 16.0F;
constexpr float kSliderWidth = 190.0F;
constexpr float kBenchmarkSliderWidth = 160.0F;

std::optional<TextureHandle> themed_icon(const DesktopApp& app, std::string_view name) {
  return ui_icon(app.images.icons, name, is_dark_mode());
}

// The width icon_button gives this icon and text.
float icon_button_width(const DesktopApp& app, std::string_view icon, std::string_view text) {
  const std::optional<TextureHandle> picture = themed_icon(app, icon);
  ui::ButtonLook look;
  look.icon = picture ? &*picture : nullptr;
  look.icon_size = kButtonIconSize;
  return ui::button_width(text, look);
}

void slider_icon(const DesktopApp& app, std::string_view name) {
  const std::optional<TextureHandle> icon = themed_icon(app, name);
  if (!icon) return;
  const float top = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(top + (ImGui::GetFrameHeight() - kSliderIconSize) / 2.0F);
  ui::image(*icon, ImVec2(kSliderIconSize, kSliderIconSize));
  ImGui::SameLine();
  ImGui::SetCursorPosY(top);
}

void start_stop_button(DesktopApp& app) {
  if (!app.miner) {
    if (icon_button(app.images, "start-mining", tr(app, "Start solo mining", "Έναρξη solo εξόρυξης")))
      start_mining(app);
  } else if (icon_button(app.images, "stop-mining", tr(app, "Stop mining", "Διακοπή εξόρυξης"))) {
    stop_mining(app);
  }
}

void wallet_address_heading(DesktopApp& app) {
  icon_label_row(app.images, "wallet-address", tr(app, "Wallet / address", "Πορτοφόλι / διεύθυνση"));
  ui::small_note(
      "Create is the only local-key action exposed in the GUI. You can also paste an address and mine to it without "
      "storing any private key here.");
  add_space(6);
  if (ui::wrapped_checkbox("I understand v1 local wallet stores plaintext private keys",
                           &app.prefs.confirm_plaintext_wallet_risk)) {
    app.flags.prefs_dirty = true;
  }
}

void danger_zone(DesktopApp& app) {
  icon_heading(app.images, "danger-zone", "Danger zone");
  ui::wrapped_checkbox(
      "I understand deletion removes local private keys from wallet.json and cannot recover funds without backup",
      &app.mining.delete_keys_confirmed);
  if (icon_button_enabled(app.images, app.mining.delete_keys_confirmed, "delete-local-private-keys",
                          "Delete local private key(s)")) {
    delete_local_private_keys(app);
  }
  ui::small_note("Deletion rewrites wallet.json without local keys. It is not a forensic secure-wipe guarantee on "
                 "SSDs/backups.");
}

void benchmark_section(DesktopApp& app) {
  icon_label_row(app.images, "benchmark", tr(app, "Benchmark", "Δοκιμή επιδόσεων"));
  // Not a saved change by itself: the length reaches the file with the next save.
  ui::slider_u64("seconds##benchmark_seconds", &app.prefs.benchmark_seconds, 1, 30, kBenchmarkSliderWidth);
  if (ui::button(app.mining.benchmark_running ? "Benchmark running...##benchmark" : "Run benchmark##benchmark")) {
    start_cpu_benchmark(app);
  }
  if (app.messages.benchmark_result) ui::text_wrapped(*app.messages.benchmark_result);
}

}  // namespace

void payout_address_row(DesktopApp& app) {
  const std::optional<TextureHandle> qr_icon = themed_icon(app, "qr");
  ui::ButtonLook qr_look;
  qr_look.icon = qr_icon ? &*qr_icon : nullptr;
  qr_look.icon_size = kButtonIconSize;
  const char* qr_label = qr_icon ? "##payout_qr" : "QR##payout_qr";
  const ImGuiStyle& style = ImGui::GetStyle();
  const float buttons = ui::button_width(qr_label, qr_look) + icon_button_width(app, "sync", "Sync");
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - buttons - 2 * style.ItemSpacing.x, 80.0F));
  if (ui::input_text("##payout_address", &app.prefs.payout_address)) payout_address_edited(app);
  ImGui::SameLine();
  // No click action: resting on the button shows the pop-up.
  ui::button(qr_label, qr_look);
  if (ImGui::IsItemHovered()) keep_payout_qr_visible(app);
  ImGui::SameLine();
  if (icon_button(app.images, "sync", "Sync")) start_wallet_sync(app, true);
}

void payout_qr_window(const TextureHandle& texture, std::string_view address) {
  ui::image(texture, ImVec2(kPayoutQrImageSize, kPayoutQrImageSize));
  ui::text(shorten_middle(address));
  // Unwrapped: the pop-up takes its width from its content.
  const ui::ScopedFont small(ui::FontRole::Small);
  ui::text_weak("QR encodes this public DAX address only.");
}

void show_payout_qr_popup(DesktopApp& app) {
  if (!payout_qr_due(app)) return;
  const std::optional<TextureHandle> texture = payout_qr_image(app);
  if (!texture) return;
  const ImGuiViewport& viewport = *ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport.WorkPos.x + kPayoutQrOffsetX, viewport.WorkPos.y + kPayoutQrOffsetY),
                          ImGuiCond_Always);
  // Opaque: the pop-up lies over the dashboard's text.
  ImGui::SetNextWindowBgAlpha(1.0F);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing;
  if (ui::begin_window(kPayoutQrWindow, nullptr, kFlags)) payout_qr_window(*texture, app.images.payout_qr.address);
  ui::end_window();
}

void cpu_power_slider(DesktopApp& app) {
  slider_icon(app, "cpu");
  ui::slider_u8("CPU power %##cpu_percent", &app.prefs.cpu_percent, 1, 100, kSliderWidth);
}

void gpu_power_slider(DesktopApp& app) {
  slider_icon(app, "gpu");
  if (ui::slider_u8("GPU power %##gpu_percent", &app.prefs.gpu_percent, 0, 100, kSliderWidth)) {
    app.flags.prefs_dirty = true;
  }
}

void cpu_plan_label(const DesktopApp& app, std::uint8_t cpu_percent) {
  ui::text(cpu_plan_text(app.platform.process->processor_count(), cpu_percent));
}

void payout_address_section(DesktopApp& app) {
  const bool has_keys = app.snapshot.wallet_key_count > 0;
  ui::WrappingRow row;
  row.next(icon_button_width(app, "wallet-address", "Create local mining address"));
  if (icon_button(app.images, "wallet-address", "Create local mining address")) create_local_mining_address(app);
  row.next(ui::button_width("Use wallet default"));
  if (ui::button("Use wallet default")) use_wallet_default_address(app);
  row.next(icon_button_width(app, "send", "Send"));
  if (icon_button_enabled(app.images, has_keys, "send", "Send")) open_send_window(app);
  row.next(icon_button_width(app, "register-dax", "Register .dax"));
  if (icon_button_enabled(app.images, has_keys, "register-dax", "Register .dax")) open_kns_window(app);
}

void mining_controls_panel(DesktopApp& app) {
  icon_label_row(app.images, "mining-controls", tr(app, "Mining controls", "Έλεγχος εξόρυξης"));
  add_space(8);
  start_stop_button(app);
  add_space(10);

  ui::text(tr(app, "Payout address", "Διεύθυνση πληρωμής"));
  payout_address_row(app);
  show_payout_qr_popup(app);
  ui::small_note(std::string("Solo mining only in ") + kAppVersion +
                 ". Payout can be any valid address for the selected network.");
  add_space(12);

  const std::uint8_t cpu_before = app.prefs.cpu_percent;
  cpu_power_slider(app);
  if (app.prefs.cpu_percent != cpu_before) app.flags.prefs_dirty = true;
  cpu_plan_label(app, app.prefs.cpu_percent);
  add_space(4);
  gpu_power_slider(app);
  ui::small_note(
      "OpenCL GPU mining is available. If GPU power is 0, CPU mining is used. GPU-found blocks are CPU-verified "
      "before submit.");
  ui::separator();

  wallet_address_heading(app);
  payout_address_section(app);
  if (app.snapshot.wallet_key_count == 0) {
    ui::small_note("Send is disabled until this Doza has a local wallet key. Receivers only need a public address.");
  }
  add_space(8);
  ui::separator();

  danger_zone(app);
  ui::separator();
  benchmark_section(app);
  ui::separator();
  show_settings_section(app);
}

}  // namespace dax::desktop

/*
 * Draws the mining controls: start and stop, payout address, power sliders, wallet keys, benchmark
 * and settings. Widgets write preferences and form fields in place, while actions are only
 * collected as ViewIntents, which mining_controls_view returns for its caller to carry out. The
 * sections run from top to bottom within one call, so a later one already sees what an earlier one
 * edited. Creating and deleting keys share one job state, which holds back both buttons while
 * either task runs.
 */
#include "ui/mining_panel.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <imgui.h>

#include "app/payout_qr.hpp"
#include "app/view_intents.hpp"
#include "model/formatters.hpp"
#include "model/language.hpp"
#include "model/version.hpp"
#include "mining/worker_plan.hpp"
#include "ui/fonts.hpp"
#include "ui/panel_controls.hpp"
#include "ui/settings_section.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"
#include "ui/view_frames.hpp"
#include "ui/widgets.hpp"

namespace dax::desktop {

namespace {

constexpr float kSliderIconSize = 16.0F;
constexpr float kSliderWidth = 190.0F;
constexpr float kBenchmarkSliderWidth = 160.0F;

// Empty when there is no such icon, and each caller has a way to go on without it. The handle is
// returned by value, so a caller that needs its address must keep the result in a local.
std::optional<TextureHandle> themed_icon(const AppImages& images, std::string_view name) {
  return ui_icon(images.icons, name, is_dark_mode());
}

// The width icon_button gives this icon and text.
float icon_button_width(const AppImages& images, std::string_view icon, std::string_view text) {
  // `look` points into this local, which therefore has to outlive the button_width call. Icon,
  // text and size must be those the button is drawn with, or the rows built from this width come
  // out wrong.
  const std::optional<TextureHandle> picture = themed_icon(images, icon);
  ui::ButtonLook look;
  look.icon = picture ? &*picture : nullptr;
  look.icon_size = kButtonIconSize;
  return ui::button_width(text, look);
}

// Puts the icon in front of the slider that is drawn next. Without an icon the cursor is not
// touched, and the slider begins at the left edge.
void slider_icon(const AppImages& images, std::string_view name) {
  const std::optional<TextureHandle> icon = themed_icon(images, name);
  if (!icon) return;
  const float top = ImGui::GetCursorPosY();
  // Centres the icon on the slider's height: with a frame 24 high it moves down by 4.
  ImGui::SetCursorPosY(top + (ImGui::GetFrameHeight() - kSliderIconSize) / 2.0F);
  ui::image(*icon, ImVec2(kSliderIconSize, kSliderIconSize));
  ImGui::SameLine();
  // SameLine returns to the icon's lowered line, so the height is set back by hand; otherwise the
  // slider would sit lower than its row.
  ImGui::SetCursorPosY(top);
}

// One place on the panel for both actions: the running state picks the caption and the intent, so
// a single frame can ask for a start or a stop but not for both.
void start_stop_button(const AppImages& images, Language language, bool running, ViewIntents& out) {
  if (!running) {
    out.add_if(icon_button(images, "start-mining", translate(language, "Start solo mining", "Έναρξη solo εξόρυξης")),
               ViewIntent::StartMining);
  } else {
    out.add_if(icon_button(images, "stop-mining", translate(language, "Stop mining", "Διακοπή εξόρυξης")),
               ViewIntent::StopMining);
  }
}

void wallet_address_heading(const AppImages& images, GuiPrefs& prefs, ViewIntents& out) {
  icon_label_row(images, "wallet-address", translate(prefs.language, "Wallet / address", "Πορτοφόλι / διεύθυνση"));
  ui::small_note(
      "Create is the only local-key action exposed in the GUI. You can also paste an address and mine to it without "
      "storing any private key here.");
  add_space(6);
  // The tick goes straight into the preferences, and the intent tells the caller that they
  // changed.
  out.add_if(ui::wrapped_checkbox("I understand v1 local wallet stores plaintext private keys",
                                  &prefs.confirm_plaintext_wallet_risk),
             ViewIntent::PrefsChanged);
}

// The consent box is the zone's form field.
void danger_zone(const AppImages& images, bool& delete_keys_confirmed, const KeyJobLook& key_job, ViewIntents& out) {
  icon_heading(images, "danger-zone", "Danger zone");
  ui::wrapped_checkbox(
      "I understand deletion removes local private keys from wallet.json and cannot recover funds without backup",
      &delete_keys_confirmed);
  // Needs the tick and an idle key job. A running creation blocks it too, so the two tasks are not
  // requested on top of each other.
  out.add_if(icon_button_enabled(images, delete_keys_confirmed && !key_job.running, "delete-local-private-keys",
                                 "Delete local private key(s)"),
             ViewIntent::DeleteLocalKeys);
  // The job may also be a creation, whose spinner belongs beside the create button, so the kind of
  // task is checked.
  if (key_job.running && *key_job.running == LocalKeyTask::Delete) {
    ImGui::SameLine();
    ui::busy_spinner(key_job.window);
  }
  ui::small_note(
      "Deletion rewrites wallet.json without local keys. It is not a forensic secure-wipe guarantee on "
      "SSDs/backups.");
}

void benchmark_section(const AppImages& images, GuiPrefs& prefs, bool running, const std::optional<std::string>& result,
                       ViewIntents& out) {
  icon_label_row(images, "benchmark", translate(prefs.language, "Benchmark", "Δοκιμή επιδόσεων"));
  // Not a saved change by itself: the length reaches the file with the next save.
  ui::slider_u64("seconds##benchmark_seconds", &prefs.benchmark_seconds, 1, 30, kBenchmarkSliderWidth);
  // The part after ## is not shown; it belongs to the widget's ImGui identity. The running flag
  // changes the caption only.
  out.add_if(ui::button(running ? "Benchmark running...##benchmark" : "Run benchmark##benchmark"),
             ViewIntent::RunBenchmark);
  if (result) ui::text_wrapped(*result);
}

}  // namespace

// Lays out the address field, the QR button and the sync button on one line. The buttons are
// measured first, because the field is drawn before them and takes what they leave.
void payout_address_row(const AppImages& images, GuiPrefs& prefs, ViewIntents& out) {
  // Kept in a local because `qr_look` holds a pointer to it until the button is drawn.
  const std::optional<TextureHandle> qr_icon = themed_icon(images, "qr");
  ui::ButtonLook qr_look;
  qr_look.icon = qr_icon ? &*qr_icon : nullptr;
  qr_look.icon_size = kButtonIconSize;
  // Without the icon the button would be blank, so it gets a visible caption. The same label is
  // used for measuring and drawing.
  const char* qr_label = qr_icon ? "##payout_qr" : "QR##payout_qr";
  const ImGuiStyle& style = ImGui::GetStyle();
  const float buttons = ui::button_width(qr_label, qr_look) + icon_button_width(images, "sync", "Sync");
  // Two gaps separate the three items. With 400 available, buttons of 90 in all and a spacing of
  // 8, the field gets 294. With 150 available only 44 would be left, so the minimum of 80 applies
  // and the row runs wider than the panel.
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - buttons - 2 * style.ItemSpacing.x, 80.0F));
  out.add_if(ui::input_text("##payout_address", &prefs.payout_address), ViewIntent::PayoutEdited);
  ImGui::SameLine();
  // No click action: resting on the button shows the pop-up.
  ui::button(qr_label, qr_look);
  // IsItemHovered refers to the item drawn last, so this has to stay directly after the button.
  // The intent is added again in each frame the pointer rests there.
  out.add_if(ImGui::IsItemHovered(), ViewIntent::KeepPayoutQr);
  ImGui::SameLine();
  out.add_if(icon_button(images, "sync", "Sync"), ViewIntent::SyncWallet);
}

void payout_qr_window(const TextureHandle& texture, std::string_view address) {
  ui::image(texture, ImVec2(kPayoutQrImageSize, kPayoutQrImageSize));
  ui::text(shorten_middle(address));
  // Unwrapped: the pop-up takes its width from its content.
  const ui::ScopedFont small(ui::FontRole::Small);
  ui::text_weak("QR encodes this public DAX address only.");
}

// Shows the pop-up only while it is due, and asks for the image only then. If no texture comes
// back, nothing is drawn.
void show_payout_qr_popup(PayoutQr& qr, std::string_view payout_address, const Platform& platform) {
  if (!payout_qr_due(qr, platform.clock.now())) return;
  const std::optional<TextureHandle> texture = payout_qr_image(qr, platform.textures, payout_address);
  if (!texture) return;
  const ImGuiViewport& viewport = *ImGui::GetMainViewport();
  // Set anew in every frame and measured from the main viewport's work area, so the pop-up keeps
  // its place when the window is moved or resized.
  ImGui::SetNextWindowPos(ImVec2(viewport.WorkPos.x + kPayoutQrOffsetX, viewport.WorkPos.y + kPayoutQrOffsetY),
                          ImGuiCond_Always);
  // Opaque: the pop-up lies over the dashboard's text.
  ImGui::SetNextWindowBgAlpha(1.0F);
  // NoFocusOnAppearing leaves the keyboard with the address field when the pop-up opens, and
  // AlwaysAutoResize fits the window to the image and its texts.
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing;
  // The caption takes its address from `qr`, read after payout_qr_image has run. The end call
  // below is made whatever begin_window returns, as ImGui expects of Begin and End.
  if (ui::begin_window(kPayoutQrWindow, nullptr, kFlags)) payout_qr_window(*texture, qr.address);
  ui::end_window();
}

// True only if the value differs from the one before the slider, so touching it without moving it
// does not count as a change. The range starts at 1, whereas the GPU slider goes down to 0 to
// leave the GPU out.
bool cpu_power_slider(const AppImages& images, GuiPrefs& prefs) {
  slider_icon(images, "cpu");
  const std::uint8_t before = prefs.cpu_percent;
  ui::slider_u8("CPU power %##cpu_percent", &prefs.cpu_percent, 1, 100, kSliderWidth);
  return prefs.cpu_percent != before;
}

bool gpu_power_slider(const AppImages& images, GuiPrefs& prefs) {
  slider_icon(images, "gpu");
  return ui::slider_u8("GPU power %##gpu_percent", &prefs.gpu_percent, 0, 100, kSliderWidth);
}

void cpu_plan_label(unsigned processors, std::uint8_t cpu_percent) { ui::text(cpu_plan_text(processors, cpu_percent)); }

void payout_address_section(const AppImages& images, const WalletSnapshot& snapshot, const KeyJobLook& key_job,
                            ViewIntents& out) {
  const bool has_keys = snapshot.wallet_key_count > 0;
  ui::WrappingRow row;
  // The row is told the width of a button before that button is drawn, so it can decide whether to
  // break the line. Each pair must therefore use the same icon and text.
  row.next(icon_button_width(images, "wallet-address", "Create local mining address"));
  out.add_if(icon_button_enabled(images, !key_job.running, "wallet-address", "Create local mining address"),
             ViewIntent::CreateLocalAddress);
  if (key_job.running && *key_job.running == LocalKeyTask::Create) {
    ImGui::SameLine();
    ui::busy_spinner(key_job.window);
  }
  row.next(ui::button_width("Use wallet default"));
  out.add_if(ui::button("Use wallet default"), ViewIntent::UseWalletDefault);
  row.next(icon_button_width(images, "send", "Send"));
  // Sending and registering need a local key, so both stay disabled while the snapshot counts
  // none.
  out.add_if(icon_button_enabled(images, has_keys, "send", "Send"), ViewIntent::OpenSend);
  row.next(icon_button_width(images, "register-dax", "Register .dax"));
  out.add_if(icon_button_enabled(images, has_keys, "register-dax", "Register .dax"), ViewIntent::OpenKns);
}

ViewIntents mining_controls_view(GuiPrefs& prefs, MiningState& mining, SettingsEdits& edits, AppImages& images,
                                 const MiningPanelInput& in) {
  ViewIntents out;
  icon_label_row(images, "mining-controls", translate(prefs.language, "Mining controls", "Έλεγχος εξόρυξης"));
  add_space(8);
  start_stop_button(images, prefs.language, in.miner_running, out);
  add_space(10);

  ui::text(translate(prefs.language, "Payout address", "Διεύθυνση πληρωμής"));
  payout_address_row(images, prefs, out);
  // Comes after the address row, so it gets the text as edited in this frame.
  show_payout_qr_popup(images.payout_qr, prefs.payout_address, in.platform);
  ui::small_note(std::string("Solo mining only in ") + kAppVersion +
                 ". Payout can be any valid address for the selected network.");
  add_space(12);

  out.add_if(cpu_power_slider(images, prefs), ViewIntent::PrefsChanged);
  // Follows the slider so that the plan shown is for the percentage just set.
  cpu_plan_label(in.platform.process->processor_count(), prefs.cpu_percent);
  add_space(4);
  out.add_if(gpu_power_slider(images, prefs), ViewIntent::PrefsChanged);
  ui::small_note(
      "OpenCL GPU mining is available. If GPU power is 0, CPU mining is used. GPU-found blocks are CPU-verified "
      "before submit.");
  ui::separator();

  // Used by both the wallet section and the danger zone, so they judge the same job state.
  const KeyJobLook key_job{mining.key_job, in.platform.window};
  wallet_address_heading(images, prefs, out);
  payout_address_section(images, in.snapshot, key_job, out);
  // Loading is tested first, so the note about a missing key does not appear while the wallet is
  // still being read.
  if (snapshot_loading(in.snapshot)) {
    ui::small_note("Wallet loading...");
  } else if (in.snapshot.wallet_key_count == 0) {
    ui::small_note("Send is disabled until this Doza has a local wallet key. Receivers only need a public address.");
  }
  add_space(8);
  ui::separator();

  danger_zone(images, mining.delete_keys_confirmed, key_job, out);
  ui::separator();
  benchmark_section(images, prefs, mining.benchmark_running, in.messages.benchmark_result, out);
  ui::separator();
  settings_section_view(images, prefs, edits, out);
  return out;
}

}  // namespace dax::desktop

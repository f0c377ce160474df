// The mining controls panel: start and stop, the payout address with its QR
// pop-up, the power sliders with the worker plan, the wallet/address
// buttons, the danger zone, the benchmark, then the settings section.
// mining_controls_view draws it all.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/view_intents.hpp"
#include "core/desktop_app.hpp"
#include "model/texture.hpp"

namespace dax::desktop {

inline constexpr const char* kPayoutQrWindow = "DAX address QR";
inline constexpr float kPayoutQrImageSize = 220.0F;
// Where the pop-up sits, from the top-left corner of the drawing area.
inline constexpr float kPayoutQrOffsetX = 390.0F;
inline constexpr float kPayoutQrOffsetY = 145.0F;

// The payout field, the "QR" button (hovering shows the pop-up) and "Sync".
void payout_address_row(const AppImages& images, GuiPrefs& prefs, ViewIntents& out);
// The pop-up's window when it is due and the address has a picture, which
// is made on first use and kept in `qr`.
void show_payout_qr_popup(PayoutQr& qr, std::string_view payout_address, const Platform& platform);
void payout_qr_window(const TextureHandle& texture, std::string_view address);

// Each gives whether the user moved it this frame.
bool cpu_power_slider(const AppImages& images, GuiPrefs& prefs);
bool gpu_power_slider(const AppImages& images, GuiPrefs& prefs);
void cpu_plan_label(unsigned processors, std::uint8_t cpu_percent);

// A key button's job on its worker: both key buttons wait for it, and the
// one that started it turns a spinner.
struct KeyJobLook {
  std::optional<LocalKeyTask> running;
  WindowHost& window;
};

// "Create local mining address", "Use wallet default", "Send" and
// "Register .dax" in a row that wraps.
void payout_address_section(const AppImages& images, const WalletSnapshot& snapshot, const KeyJobLook& key_job,
                            ViewIntents& out);

// What the panel reads besides its own records.
struct MiningPanelInput {
  const WalletSnapshot& snapshot;
  const Messages& messages;  // the benchmark's result
  const Platform& platform;
  bool miner_running = false;
};

// The whole panel drawn; what was asked comes back. The preferences, the
// danger zone's consent box and the configuration path being typed are its
// form fields; the images hold the payout QR picture it makes.
ViewIntents mining_controls_view(GuiPrefs& prefs, MiningState& mining, SettingsEdits& edits, AppImages& images,
                                 const MiningPanelInput& in);

}  // namespace dax::desktop

// What the user asked for in a frame, as every view gives it back: the views
// only read state and edit their form fields; apply_view_intents carries out
// the rest once they are drawn.
#pragma once

#include <cstdint>
#include <vector>

#include "core/desktop_app.hpp"

namespace dax::desktop {

enum class ViewIntent : std::uint8_t {
  PrefsChanged,  // a form field of the preferences was edited
  StartMining,
  StopMining,
  PayoutEdited,  // the payout field's text changed
  KeepPayoutQr,  // the pointer rests on the "QR" button
  SyncWallet,
  CreateLocalAddress,
  UseWalletDefault,
  OpenSend,
  OpenKns,
  DeleteLocalKeys,
  RunBenchmark,
  ReloadConfig,
  AutostartOn,
  AutostartOff,
  OpenUpdates,
  CheckUpdates,
  InstallUpdate,
  DismissUpdate,  // "Later" or "Close": the countdown ends
  SubmitSend,
  SubmitKns,
  ScanRecipient,  // the camera window opens, listing the cameras when none is known
  StartSetup,
  ResetSetup,
};

struct ViewIntents {
  std::vector<ViewIntent> asked;
  void add(ViewIntent intent) { asked.push_back(intent); }
  // Adds `intent` when `clicked`; gives `clicked`.
  bool add_if(bool clicked, ViewIntent intent) {
    if (clicked) add(intent);
    return clicked;
  }
};

// Each intent in the order asked. Every frame, whatever was asked, the
// isolated-mining preference is cleared: mining always waits for a peer.
void apply_view_intents(DesktopApp& app, const ViewIntents& intents);

}  // namespace dax::desktop

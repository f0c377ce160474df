/*
 * Carries out, after drawing, what the views recorded during a frame. Each recorded intent is
 * passed in turn to one switch, which hands it to the function that does the work or changes a
 * field of the application object directly. Because they share that object, a later intent sees
 * what an earlier one of the same frame changed.
 */
#include "app/view_intents.hpp"

#include "app/autostart.hpp"
#include "app/setup.hpp"
#include "app/mining_run.hpp"
#include "app/payout_qr.hpp"
#include "app/update_install.hpp"
#include "app/wallet_edits.hpp"
#include "app/wallet_refresh.hpp"
#include "jobs/cameras.hpp"
#include "jobs/kns_form.hpp"
#include "jobs/send_form.hpp"
#include "mining/benchmark.hpp"
#include "updater/updater.hpp"

namespace dax::desktop {

namespace {

void open_camera_window(CameraState& camera) {
  // The cameras are listed only while none is known, and the selection returns to 0 with the new
  // list so that the index belongs to it. Later openings keep both.
  if (camera.devices.empty()) {
    camera.devices = list_camera_devices();
    camera.selected = 0;
  }
  camera.open = true;
}

// There is no default case, so a compiler that warns about unhandled enum values can point out a
// new intent missing here.
void apply(DesktopApp& app, ViewIntent intent) {
  switch (intent) {
    case ViewIntent::PrefsChanged: app.flags.prefs_dirty = true; return;
    case ViewIntent::StartMining:
      // A click drawn before the state changed may arrive late; the handle decides, so a second
      // start is ignored.
      if (!app.miner) start_mining(app);
      return;
    case ViewIntent::StopMining:
      if (app.miner) stop_mining(app);
      return;
    case ViewIntent::PayoutEdited: payout_address_edited(app); return;
    case ViewIntent::KeepPayoutQr: keep_payout_qr_visible(app); return;
    // `true` marks the sync as manual, which skips the automatic-sync preference and its interval.
    case ViewIntent::SyncWallet: start_wallet_sync(app, true); return;
    case ViewIntent::CreateLocalAddress: create_local_mining_address(app); return;
    case ViewIntent::UseWalletDefault: use_wallet_default_address(app); return;
    case ViewIntent::OpenSend: open_send_window(app); return;
    case ViewIntent::OpenKns: open_kns_window(app); return;
    case ViewIntent::DeleteLocalKeys: delete_local_private_keys(app); return;
    case ViewIntent::RunBenchmark: start_cpu_benchmark(app); return;
    case ViewIntent::ReloadConfig: request_wallet_snapshot(app); return;
    case ViewIntent::AutostartOn:
    // One body serves both cases; the comparison turns the intent into the wanted on or off value.
    case ViewIntent::AutostartOff: change_login_autostart(app, intent == ViewIntent::AutostartOn); return;
    case ViewIntent::OpenUpdates: app.updater.open = true; return;
    case ViewIntent::CheckUpdates: check_for_updates(app, true); return;
    case ViewIntent::InstallUpdate:
      // It returns only when the install could not start, and has then put
      // the failure in the window's message itself.
      static_cast<void>(install_update_and_restart(app));
      return;
    case ViewIntent::DismissUpdate: app.updater.install_deadline.reset(); return;
    case ViewIntent::SubmitSend: submit_send_form(app); return;
    case ViewIntent::SubmitKns: submit_kns_registration(app); return;
    case ViewIntent::ScanRecipient: open_camera_window(app.camera); return;
    case ViewIntent::StartSetup: apply_setup_start(app); return;
    case ViewIntent::ResetSetup: apply_setup_reset(app); return;
  }
}

}  // namespace

void apply_view_intents(DesktopApp& app, const ViewIntents& intents) {
  for (const ViewIntent intent : intents.asked) apply(app, intent);
  // Never kept: mining always waits for a reachable peer.
  app.prefs.allow_isolated_regtest_mining = false;
}

}  // namespace dax::desktop

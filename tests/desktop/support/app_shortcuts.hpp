// Shortcuts the tests take over the application object: a snapshot built on
// the test's thread, the payout QR's state read from the app, and the
// mining panel's workers run to their end with their answers taken.
#pragma once

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/mining_run.hpp"
#include "app/payout_qr.hpp"
#include "app/wallet_edits.hpp"
#include "app/wallet_refresh.hpp"
#include "core/desktop_app.hpp"
#include "jobs/wallet_snapshot_build.hpp"
#include "support/fake_platform.hpp"

namespace dax::desktop {

// Builds and applies a snapshot on the calling thread, as the refresh
// worker's result would; a failure sets `messages.alert`.
inline void refresh_wallet_snapshot_now(DesktopApp& app) {
  auto built = build_wallet_snapshot(*app.platform.process, *app.platform.wall_clock, app.prefs.config_path,
                                     app.prefs.payout_address);
  if (built.ok()) {
    apply_wallet_snapshot(app, std::move(built).value());
  } else {
    app.messages.alert = fmt::format("Refresh failed: {}", built.error().chain());
  }
  app.timers.last_refresh_at = app.platform.clock.now();
  save_payout_as_miner_address(app);
}

inline bool payout_qr_due(const DesktopApp& app) {
  return payout_qr_due(app.images.payout_qr, app.platform.clock.now());
}

inline std::optional<TextureHandle> payout_qr_image(DesktopApp& app) {
  return payout_qr_image(app.images.payout_qr, app.platform.textures, app.prefs.payout_address);
}

// Runs the queued workers and takes what the mining panel's jobs answered
// (key jobs, the mining start's file reads, identity writes), as the next
// frames would.
inline void finish_panel_jobs(DesktopApp& app, test::QueuedThreads& threads) {
  while (threads.run_all() > 0) {
    take_identity_write(app);
    take_local_key_answer(app);
    take_mining_gate_answer(app);
  }
}

}  // namespace dax::desktop

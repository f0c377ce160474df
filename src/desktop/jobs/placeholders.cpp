// Operations whose workers are not built yet: each leaves the window as it is.
#include "jobs/cameras.hpp"
#include "jobs/snapshot_jobs.hpp"

namespace dax::desktop {

void refresh_wallet_snapshot_now(DesktopApp& app) { app.last_refresh_at = app.platform.clock.now(); }
void start_wallet_sync(DesktopApp& /*app*/, bool /*manual*/) {}
void apply_wallet_snapshot(DesktopApp& app, WalletSnapshot snapshot) { app.snapshot = std::move(snapshot); }
void run_snapshot_refresh_job(const Sender<SnapshotResult>& tx, const ProcessHost& /*process*/,
                              std::string /*config_path*/, std::string /*payout_address*/) {
  tx.send(std::string("wallet snapshot not available in this build"));
}
Result<TxStatus> lookup_transaction_status(const ProcessHost& /*process*/, const std::string& /*config_path*/,
                                           const std::string& /*txid*/) {
  return TxStatus{TxNotFound{}};
}
std::vector<std::string> list_camera_devices() { return {}; }

}  // namespace dax::desktop

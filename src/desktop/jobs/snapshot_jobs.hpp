// Building the wallet snapshot, on the window thread or on refresh and sync
// workers, applying it, and the status of one transaction.
#pragma once

#include <memory>
#include <string>

#include "app/channel.hpp"
#include "app/desktop_app.hpp"
#include "model/transactions.hpp"
#include "p2p/exchange_stop.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace dax::desktop {

// Builds and applies a snapshot on the window thread; a failure sets `alert`.
void refresh_wallet_snapshot_now(DesktopApp& app);

// Starts a wallet sync worker unless one runs; an automatic one (manual
// false) only when switched on and its interval has passed.
void start_wallet_sync(DesktopApp& app, bool manual);

// Replaces the snapshot and follows up a pending mined block.
void apply_wallet_snapshot(DesktopApp& app, WalletSnapshot snapshot);

// The refresh worker's body: one snapshot build, one message. `wall` dates
// the mempool's entries.
void run_snapshot_refresh_job(const Sender<SnapshotResult>& tx, const ProcessHost& process, std::string config_path,
                              std::string payout_address, const Clock& wall = system_clock());

// The sync worker's body: a synchronisation with peers when the
// peer-to-peer section is on (its outcome ignored), then one snapshot build,
// one message. A `stop` asked ends the synchronisation soon, and then no
// snapshot is built.
void run_wallet_sync_job(const Sender<SnapshotResult>& tx, const ProcessHost& process, std::string config_path,
                         std::string payout_address, const Clock& wall = system_clock(),
                         std::shared_ptr<p2p::ExchangeStop> stop = nullptr);

// Where a transaction stands in the stored chain state. The txid is compared
// as given (lower-case hex).
Result<TxStatus> lookup_transaction_status(const ProcessHost& process, const std::string& config_path,
                                           const std::string& txid);

}  // namespace dax::desktop

// The refresh and sync workers' bodies, each building one wallet snapshot,
// and the status of one transaction (the window thread's steps over them are
// app/wallet_refresh.hpp).
#pragma once

#include <memory>
#include <string>

#include "core/channel.hpp"
#include "core/desktop_app.hpp"
#include "model/transactions.hpp"
#include "p2p/exchange/exchange_stop.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace dax::desktop {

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

// The confirmations of a block at `height` under the tip `tip` (at least one).
std::uint32_t confirmations_of(std::uint32_t tip, std::uint32_t height);

// Where a transaction stands in the stored chain state. The txid is compared
// as given (lower-case hex).
Result<TxStatus> lookup_transaction_status(const ProcessHost& process, const std::string& config_path,
                                           const std::string& txid);

}  // namespace dax::desktop

#include "jobs/snapshot_jobs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "chain/serialize.hpp"
#include "consensus/chain_store.hpp"
#include "core/paths.hpp"
#include "jobs/wallet_snapshot_build.hpp"
#include "p2p/exchange/sync.hpp"
#include "util/text.hpp"

namespace dax::desktop {
namespace {

constexpr unsigned kSyncPasses = 4;
constexpr std::uint32_t kSyncPauseMs = 250;

SnapshotResult snapshot_message(Result<WalletSnapshot> built) {
  if (!built.ok()) return built.error().chain();
  return std::move(built).value();
}

}  // namespace

std::uint32_t confirmations_of(std::uint32_t tip, std::uint32_t height) {
  const std::uint64_t count = static_cast<std::uint64_t>(tip >= height ? tip - height : 0) + 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

void run_snapshot_refresh_job(const Sender<SnapshotResult>& tx, const ProcessHost& process, std::string config_path,
                              std::string payout_address, const Clock& wall) {
  (void)tx.send(snapshot_message(build_wallet_snapshot(process, wall, config_path, payout_address)));
}

// The synchronisation is not held under a storage hold: it waits on
// peers throughout, and it saves each change right after making it.
void run_wallet_sync_job(const Sender<SnapshotResult>& tx, const ProcessHost& process, std::string config_path,
                         std::string payout_address, const Clock& wall, std::shared_ptr<p2p::ExchangeStop> stop) {
  auto config = load_app_config(process, config_path);
  if (!config.ok()) {
    (void)tx.send(config.error().chain());
    return;
  }
  p2p::SyncTimings timings;
  timings.stop = std::move(stop);
  if (config.value().p2p.enabled) (void)p2p::sync_with_peers(config.value(), kSyncPasses, kSyncPauseMs, timings);
  // Closing: nobody reads the snapshot any more.
  if (timings.stop && timings.stop->stop_requested()) return;
  (void)tx.send(snapshot_message(build_wallet_snapshot(process, wall, config_path, payout_address)));
}

Result<TxStatus> lookup_transaction_status(const ProcessHost& process, const std::string& config_path,
                                           const std::string& txid) {
  const NodeConfig config = DAX_TRY(load_app_config(process, config_path));
  const std::shared_ptr<const ChainState> chain = DAX_TRY(load_chain_state_shared(config).context(chain_file_path(config)));
  const std::uint32_t tip = tip_height(*chain);
  const auto matches = [&](const Transaction& tx) { return fmt_hash_hex(transaction_id(tx)).view() == txid; };
  for (std::size_t h = 1; h < chain->blocks.size(); ++h) {
    const auto height = static_cast<std::uint32_t>(h);
    if (std::ranges::any_of(chain->blocks[h].transactions, matches))
      return TxStatus{TxConfirmed{height, confirmations_of(tip, height)}};
  }
  if (std::ranges::any_of(chain->mempool, matches)) return TxStatus{TxPending{}};
  return TxStatus{TxNotFound{}};
}

}  // namespace dax::desktop

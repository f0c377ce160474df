#include "jobs/snapshot_jobs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "app/alert_line.hpp"
#include "app/paths.hpp"
#include "app/sounds.hpp"
#include "chain/serialize.hpp"
#include "consensus/chain_store.hpp"
#include "jobs/wallet_snapshot_build.hpp"
#include "mining/mining_run.hpp"
#include "p2p/sync.hpp"
#include "util/text.hpp"

namespace dax::desktop {
namespace {

constexpr std::uint64_t kSyncIntervalMinSecs = 5;
constexpr std::uint64_t kSyncIntervalMaxSecs = 600;
constexpr unsigned kSyncPasses = 4;
constexpr std::uint32_t kSyncPauseMs = 250;
// A mined block older than this is no longer followed up.
constexpr std::int64_t kMinedFollowUpSecs = 1199;
// The network's block right after our own stays silent.
constexpr std::int64_t kNetworkSoundQuietSecs = 8;

std::int64_t whole_secs_since(const DesktopApp& app, TimePoint since) {
  return std::chrono::duration_cast<std::chrono::seconds>(app.platform.clock.now() - since).count();
}

SnapshotResult snapshot_message(Result<WalletSnapshot> built) {
  if (!built.ok()) return built.error().chain();
  return std::move(built).value();
}

std::uint32_t confirmations_of(std::uint32_t tip, std::uint32_t height) {
  const std::uint64_t count = static_cast<std::uint64_t>(tip >= height ? tip - height : 0) + 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// Follows the pending mined block into the new snapshot; gives whether the
// block was found on the active chain (then no network sound is due).
bool follow_mined_block(DesktopApp& app, const WalletSnapshot& snapshot) {
  if (!app.pending_mined_block) return false;
  MinedBlockRecord& pending = *app.pending_mined_block;
  if (whole_secs_since(app, pending.found_at) > kMinedFollowUpSecs) return false;
  const auto at_height = std::ranges::find_if(snapshot.recent_blocks,
                                              [&](const RecentBlock& b) { return b.height == pending.height; });
  if (at_height == snapshot.recent_blocks.end()) return false;
  if (at_height->hash != pending.hash) {
    app.status = "Local candidate became stale; following the network-selected chain.";
    app.pending_mined_block.reset();
    return false;
  }
  pending.confirmations = confirmations_of(snapshot.tip_height, pending.height);
  if (pending.confirmations >= 2 && !pending.confirmed_announced) {
    pending.confirmed_announced = true;
    app.notice = fmt::format(
        "Your mined block #{} is confirmed on the active chain with {} confirmation(s). Reward remains immature "
        "until coinbase maturity.",
        pending.height, pending.confirmations);
    app.status = fmt::format("Your mined block #{} is confirmed on the active chain.", pending.height);
    if (app.prefs.sound_enabled) spawn_mined_sound(app.platform);
  }
  return true;
}

bool network_sound_due(const DesktopApp& app, const WalletSnapshot& snapshot) {
  if (snapshot.recent_blocks.empty() || !app.prefs.network_sound_enabled) return false;
  const RecentBlock& newest = snapshot.recent_blocks.front();
  if (newest.mined_by_wallet) return false;
  const std::string_view payout = trim_unicode(app.prefs.payout_address);
  if (!payout.empty() && payout == trim_unicode(newest.miner)) return false;
  return !app.last_block_mined_at || whole_secs_since(app, *app.last_block_mined_at) >= kNetworkSoundQuietSecs;
}

}  // namespace

void run_snapshot_refresh_job(const Sender<SnapshotResult>& tx, const ProcessHost& process, std::string config_path,
                              std::string payout_address, const Clock& wall) {
  (void)tx.send(snapshot_message(build_wallet_snapshot(process, wall, config_path, payout_address)));
}

// The synchronisation is not held under the chain-file lock: it waits on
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

void start_wallet_sync(DesktopApp& app, bool manual) {
  if (app.sync_running) return;
  if (!manual) {
    if (!app.prefs.auto_sync_wallet_balances) return;
    const std::uint64_t interval = std::max(
        kSyncIntervalMinSecs, std::min(app.prefs.auto_sync_wallet_interval_secs, kSyncIntervalMaxSecs));
    if (whole_secs_since(app, app.last_sync_at) < static_cast<std::int64_t>(interval)) return;
  }
  auto [tx, rx] = make_channel<SnapshotResult>();
  app.sync_rx.emplace(std::move(rx));
  app.sync_running = true;
  app.last_sync_at = app.platform.clock.now();
  if (manual) app.status = "Syncing wallet balances and chain state...";
  app.platform.threads.spawn([tx = std::move(tx), process = app.platform.process, wall = app.platform.wall_clock,
                              config = app.prefs.config_path, payout = app.prefs.payout_address,
                              stop = app.jobs_stop]() mutable {
    run_wallet_sync_job(tx, *process, std::move(config), std::move(payout), *wall, stop);
  });
}

void refresh_wallet_snapshot_now(DesktopApp& app) {
  auto built = build_wallet_snapshot(*app.platform.process, *app.platform.wall_clock, app.prefs.config_path,
                                     app.prefs.payout_address);
  if (built.ok()) {
    apply_wallet_snapshot(app, std::move(built).value());
  } else {
    app.alert = fmt::format("Refresh failed: {}", built.error().chain());
  }
  app.last_refresh_at = app.platform.clock.now();
  save_payout_as_miner_address(app);
}

void apply_wallet_snapshot(DesktopApp& app, WalletSnapshot snapshot) {
  if (trim_unicode(app.prefs.payout_address).empty() && !snapshot.default_address.empty())
    app.prefs.payout_address = snapshot.default_address;
  if (!app.last_tip_hash.empty() && app.last_tip_hash != snapshot.best_block_hash) {
    if (!follow_mined_block(app, snapshot) && network_sound_due(app, snapshot))
      spawn_network_mined_sound(app.platform);
  }
  app.last_tip_hash = snapshot.best_block_hash;
  app.snapshot = std::move(snapshot);
  clear_alert_once_read(app, app.platform.clock.now());
  save_payout_as_miner_address(app);
}

Result<TxStatus> lookup_transaction_status(const ProcessHost& process, const std::string& config_path,
                                           const std::string& txid) {
  const NodeConfig config = DAX_TRY(load_app_config(process, config_path));
  const std::shared_ptr<const ChainState> chain = DAX_TRY(load_chain_state_shared(config));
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

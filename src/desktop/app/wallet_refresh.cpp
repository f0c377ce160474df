/*
 * Keeps the window's wallet snapshot current through two kinds of worker, a refresh and a sync,
 * each with its own channel and running flag. Results come back to the window thread, where
 * applying one compares the new tip with the last seen tip, follows up a block mined here, chooses
 * a sound and replaces the snapshot. A refresh asked for during another is remembered and started
 * when the running one is taken.
 */
#include "app/wallet_refresh.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/alert_line.hpp"
#include "app/mining_run.hpp"
#include "core/sounds.hpp"
#include "jobs/snapshot_jobs.hpp"
#include "jobs/wallet_snapshot_build.hpp"
#include "util/text.hpp"

namespace dax::desktop {
namespace {

// A mined block older than this is no longer followed up.
constexpr std::int64_t kMinedFollowUpSecs = 1199;
// The network's block right after our own stays silent.
constexpr std::int64_t kNetworkSoundQuietSecs = 8;

// The cast drops the fraction, so 7.9 seconds count as 7.
std::int64_t whole_secs_since(const DesktopApp& app, TimePoint since) {
  return std::chrono::duration_cast<std::chrono::seconds>(app.platform.clock.now() - since).count();
}

// Follows the pending mined block into the new snapshot; gives whether the
// block was found on the active chain (then no network sound is due).
bool follow_mined_block(DesktopApp& app, const WalletSnapshot& snapshot) {
  if (!app.mining.pending_mined_block) return false;
  MinedBlockRecord& pending = *app.mining.pending_mined_block;
  // At 1199.9 seconds the block is still followed, at 1200 no longer.
  if (whole_secs_since(app, pending.found_at) > kMinedFollowUpSecs) return false;
  const auto at_height =
      std::ranges::find_if(snapshot.recent_blocks, [&](const RecentBlock& b) { return b.height == pending.height; });
  // Not among the recent blocks of this snapshot: the record is kept, and a later snapshot may
  // still settle it.
  if (at_height == snapshot.recent_blocks.end()) return false;
  // Another block holds our height, so ours lost its place and the record is dropped.
  if (at_height->hash != pending.hash) {
    app.messages.status = "Local candidate became stale; following the network-selected chain.";
    app.mining.pending_mined_block.reset();
    return false;
  }
  pending.confirmations = confirmations_of(snapshot.tip_height, pending.height);
  // The flag makes the announcement happen once, while the record stays and its count is renewed
  // by later snapshots.
  if (pending.confirmations >= 2 && !pending.confirmed_announced) {
    pending.confirmed_announced = true;
    app.messages.notice = fmt::format(
        "Your mined block #{} is confirmed on the active chain with {} confirmation(s). Reward remains immature "
        "until coinbase maturity.",
        pending.height, pending.confirmations);
    app.messages.status = fmt::format("Your mined block #{} is confirmed on the active chain.", pending.height);
    if (app.prefs.sound_enabled) spawn_mined_sound(app.platform);
  }
  return true;
}

bool network_sound_due(const DesktopApp& app, const WalletSnapshot& snapshot) {
  if (snapshot.recent_blocks.empty() || !app.prefs.network_sound_enabled) return false;
  const RecentBlock& newest = snapshot.recent_blocks.front();
  // A block of our own is recognised by the wallet's mark or, below, by its miner being the payout
  // address, which need not belong to the wallet.
  if (newest.mined_by_wallet) return false;
  const std::string_view payout = trim_unicode(app.prefs.payout_address);
  if (!payout.empty() && payout == trim_unicode(newest.miner)) return false;
  return !app.mining.last_block_mined_at ||
         whole_secs_since(app, *app.mining.last_block_mined_at) >= kNetworkSoundQuietSecs;
}

}  // namespace

void start_wallet_sync(DesktopApp& app, bool manual) {
  // One sync at a time, even for a manual request: replacing the channel would lose the running
  // worker's result.
  if (app.flags.sync_running) return;
  if (!manual) {
    if (!app.prefs.auto_sync_wallet_balances) return;
    const std::uint64_t interval = sync_interval_secs(app.prefs);
    // With an interval of 30, 29.9 seconds count as 29 and nothing starts. The time is taken when
    // a sync starts, not when it ends.
    if (whole_secs_since(app, app.timers.last_sync_at) < static_cast<std::int64_t>(interval)) return;
  }
  auto [tx, rx] = make_channel<SnapshotResult>();
  app.channels.sync.emplace(std::move(rx));
  app.flags.sync_running = true;
  app.timers.last_sync_at = app.platform.clock.now();
  if (manual) app.messages.status = "Syncing wallet balances and chain state...";
  app.platform.threads.spawn(
      "dax-sync", [tx = std::move(tx), process = app.platform.process, wall = app.platform.wall_clock,
                   config = app.prefs.config_path, payout = app.prefs.payout_address, stop = app.jobs_stop]() mutable {
        run_wallet_sync_job(tx, *process, std::move(config), std::move(payout), *wall, stop);
      });
}

void start_snapshot_refresh(DesktopApp& app, bool force) {
  // Made once and then shared with each refresh worker, so that a build can compare with what the
  // previous one read. This is also why two refreshes must not overlap.
  if (!app.refresh_inputs) app.refresh_inputs = std::make_shared<RefreshInputs>();
  auto [tx, rx] = make_channel<SnapshotResult>();
  app.channels.refresh.emplace(std::move(rx));
  app.flags.refresh_running = true;
  app.timers.last_refresh_at = app.platform.clock.now();
  app.platform.threads.spawn(
      "dax-refresh", [tx = std::move(tx), process = app.platform.process, wall = app.platform.wall_clock,
                      config = app.prefs.config_path, payout = app.prefs.payout_address, inputs = app.refresh_inputs,
                      force] { run_snapshot_refresh_job(tx, *process, config, payout, *wall, *inputs, force); });
}

void request_wallet_snapshot(DesktopApp& app) {
  app.flags.snapshot_wanted = true;
  // Several asks during one build lead to a single follow-up: three clicks set the same flag three
  // times.
  if (app.flags.refresh_running) {
    // What the running build read may predate what this ask follows.
    app.flags.refresh_again = true;
    return;
  }
  start_snapshot_refresh(app, true);
}

void take_refresh_result(DesktopApp& app, SnapshotResult* result) {
  // Cleared first, because both a start of mining and the follow-up below may lead to a new
  // refresh.
  app.flags.refresh_running = false;
  if (result != nullptr) {
    if (auto* snapshot = std::get_if<WalletSnapshot>(result)) {
      apply_wallet_snapshot(app, std::move(*snapshot));
      // The exchange clears the wait whether or not mining starts, so only the first snapshot
      // applied can trigger it. A failed refresh leaves the wait in place.
      if (std::exchange(app.flags.mining_waits_for_snapshot, false) && !app.miner &&
          !trim_unicode(app.prefs.payout_address).empty())
        start_mining(app);
    } else {
      app.messages.alert = fmt::format("Refresh failed: {}", std::get<std::string>(*result));
    }
  }
  if (app.flags.refresh_again) {
    app.flags.refresh_again = false;
    start_snapshot_refresh(app, true);
    // Leaves snapshot_wanted set, since the snapshot that was asked for is the one now being
    // built.
    return;
  }
  app.flags.snapshot_wanted = false;
}

bool is_early_snapshot(const SnapshotResult& result) {
  const auto* snapshot = std::get_if<WalletSnapshot>(&result);
  return snapshot != nullptr && snapshot->activity_loading;
}

void apply_wallet_snapshot(DesktopApp& app, WalletSnapshot snapshot) {
  // Filled in before the rest because the sound decision and the identity text below both read the
  // payout address. An address already entered is never replaced.
  if (trim_unicode(app.prefs.payout_address).empty() && !snapshot.default_address.empty())
    app.prefs.payout_address = snapshot.default_address;
  // The first snapshot has no earlier tip to compare with, so it makes no sound and follows no
  // block.
  if (!app.last_seen.tip_hash.empty() && app.last_seen.tip_hash != snapshot.best_block_hash) {
    // The follow-up has to run first: when it finds our block on the chain, the network sound is
    // skipped.
    if (!follow_mined_block(app, snapshot) && network_sound_due(app, snapshot)) spawn_network_mined_sound(app.platform);
  }
  // The hash is copied before the next line moves the snapshot away.
  app.last_seen.tip_hash = snapshot.best_block_hash;
  app.snapshot = std::move(snapshot);
  clear_alert_once_read(app, app.platform.clock.now());
  // Written when it changed: a snapshot lands every few seconds.
  const std::string identity = app.prefs.config_path + '\n' + app.prefs.payout_address;
  // The line break in the joined text keeps the path and address apart, so "a" with "bc" differs
  // from "ab" with "c". A change in either one leads to a write.
  if (app.last_seen.identity_written != identity) {
    save_payout_as_miner_address(app);
    app.last_seen.identity_written = identity;
  }
}

}  // namespace dax::desktop

/*
 * Turns peer entries, recent blocks, the wallet snapshot and miner telemetry into display strings
 * and grid rows. The functions keep no state and take the clock as a value, so they can be called
 * in any order. Small texts feed larger ones: the peer status joins the node name and an age, the
 * block label rests on the ownership test, and the summary grid takes its peer line from the
 * function that decides between loading, disabled and counts.
 */
#include "model/live_chain_view.hpp"

#include <fmt/format.h>

#include "model/formatters.hpp"
#include "util/text.hpp"

namespace dax::desktop {

namespace {

constexpr std::uint64_t kMinute = 60;
constexpr std::uint64_t kHour = 3600;

// Whole-number division rounds down and hours are the largest unit: 59 gives "59s", 119 gives
// "1m", 90000 gives "25h".
std::string present_age(std::uint64_t seconds) {
  if (seconds < kMinute) return fmt::format("{}s", seconds);
  if (seconds < kHour) return fmt::format("{}m", seconds / kMinute);
  return fmt::format("{}h", seconds / kHour);
}

}  // namespace

std::string format_age(std::optional<std::uint64_t> seconds) {
  return seconds ? present_age(*seconds) : std::string("unknown");
}

// The role comes back trimmed, but the user agent comes back as stored, since trimming there only
// tests for blankness.
std::string node_display_name(const PeerListEntry& peer) {
  const std::string_view role = trim_unicode(peer.role);
  if (!role.empty()) return std::string(role);
  if (!trim_unicode(peer.user_agent).empty()) return peer.user_agent;
  return "DAX Doza";
}

// The emptiness test must come before front(), which is undefined on an empty list.
std::string peer_display_label(const PeerListEntry& peer) {
  if (!peer.kns_names.empty()) return peer.kns_names.front();
  const std::string_view miner = trim_unicode(peer.miner_address);
  if (!miner.empty()) return shorten_middle(miner);
  return "Guest";
}

// Direct reachability wins over the global flag, so a peer with both reads as "direct". The live
// case goes through format_age because its age may be absent; the last line can dereference
// because absence has just returned "offline".
std::string peer_status_text(const PeerListEntry& peer) {
  if (peer.reachable) return fmt::format("{} - direct", node_display_name(peer));
  if (peer.global_live) {
    return fmt::format("{} - online, seen {} ago", node_display_name(peer), format_age(peer.seen_age_secs));
  }
  if (!peer.seen_age_secs) return "offline";
  return fmt::format("last seen {} ago", present_age(*peer.seen_age_secs));
}

bool is_own_block(const RecentBlock& block, std::string_view payout_address) {
  if (block.mined_by_wallet) return true;
  const std::string_view payout = trim_unicode(payout_address);
  // Without the non-empty test a blank payout address would match a block whose miner text is
  // blank too.
  return !payout.empty() && payout == trim_unicode(block.miner);
}

std::string recent_block_miner_label(const RecentBlock& block, std::string_view payout_address) {
  if (is_own_block(block, payout_address)) return " you";
  if (!block.kns_names.empty()) return block.kns_names.front();
  // Blankness is judged on the trimmed text, yet the text passed on is untrimmed, unlike in
  // peer_display_label.
  if (!trim_unicode(block.miner).empty()) return shorten_middle(block.miner);
  return "Guest";
}

std::string recent_block_age_text(std::uint32_t now_unix, std::uint32_t block_time) {
  // Both times are unsigned, so the order is tested before subtracting: now 100 and block 105 give
  // "clock +5s" instead of a wrapped huge age.
  if (now_unix < block_time) return fmt::format("clock +{}s", block_time - now_unix);
  return fmt::format("{}s", now_unix - block_time);
}

std::string p2p_peers_text(const WalletSnapshot& snapshot) {
  // The survey flag counts only with peer-to-peer on; otherwise a disabled node could show as
  // loading.
  if (snapshot_loading(snapshot) || (snapshot.p2p_enabled && snapshot.peers_loading)) return kLoadingText;
  if (!snapshot.p2p_enabled) return "disabled";
  return fmt::format("{} global live / {} direct / {} known", snapshot.globally_live_peers,
                     snapshot.direct_reachable_peers, snapshot.known_peers);
}

namespace {

// The fourth initialiser marks an amount row, whose value carries no unit here; the other rows
// leave it false.
std::vector<GridRow> loaded_summary_rows(const WalletSnapshot& s) {
  return {
      {"network", "Network", s.network},
      {"height", "Height", std::to_string(s.tip_height)},
      {"best-block", "Best block", shorten_middle(s.best_block_hash)},
      {"mempool-tx", "Mempool tx", std::to_string(s.mempool_tx_count)},
      {"spendable", "Spendable", s.spendable, true},
      {"immature", "Immature", fmt::format("{} DAX", s.immature)},
      {"total-wallet", "Total wallet", s.total, true},
      {"wallet-keys", "Wallet keys", std::to_string(s.wallet_key_count)},
      {"coinbase-maturity", "Coinbase maturity", fmt::format("{} blocks", s.coinbase_maturity)},
      {"block-target", "Block target", fmt::format("{} seconds", s.target_spacing_secs)},
      {"next-reward", "Next reward", fmt::format("{} DAX", s.next_reward)},
      {"halving-interval", "Halving interval", fmt::format("{} blocks", format_thousands(s.halving_interval))},
      {"pow-bits", "PoW bits", s.pow_bits},
      {"p2p-peers", "P2P peers", p2p_peers_text(s)},
      {"kns", "KNS", fmt::format("{} names", s.kns_name_count)},
      {"data-dir", "Data dir", s.data_dir},
  };
}

}  // namespace

std::vector<GridRow> chain_summary_rows(const WalletSnapshot& s) {
  if (snapshot_loading(s)) {
    // Before the first build every figure would be a made-up zero.
    std::vector<GridRow> rows = loaded_summary_rows(s);
    // Building a fresh row also resets the amount flag, so the loading text is not drawn as a
    // balance. Icon and key are views of string literals and outlive the replaced row.
    for (GridRow& row : rows) row = GridRow{row.icon, row.key, kLoadingText};
    return rows;
  }
  return loaded_summary_rows(s);
}

std::vector<GridRow> miner_telemetry_rows(const MinerTelemetry& t) {
  // A zero batch decides the GPU rates, totals and workers together, so stale figures stay hidden;
  // the device name is shown regardless. Four rows share the "gpu" icon, so only the key tells
  // them apart.
  const bool gpu_active = t.gpu_batch != 0;
  return {
      {"hashrate", "CPU hashrate", format_hashrate(t.cpu_hash_rate)},
      {"gpu", "GPU hashrate", gpu_active ? format_hashrate(t.gpu_hash_rate) : std::string("off")},
      {"total-hashes", "CPU total hashes", format_thousands(t.cpu_total_hashes)},
      {"gpu", "GPU total hashes", gpu_active ? format_thousands(t.gpu_total_hashes) : std::string("-")},
      {"cpu-workers", "CPU workers", std::to_string(t.cpu_workers)},
      {"gpu", "GPU workers", gpu_active ? std::to_string(t.gpu_batch) : std::string("off")},
      {"gpu", "GPU device", t.gpu_device.empty() ? std::string("-") : t.gpu_device},
      {"duty", "Duty",
       t.mining_duty != 0 ? fmt::format("{}% CPU / {}% GPU", t.mining_duty, t.gpu_percent) : std::string("-")},
      {"target-block", "Target block", t.mining_height != 0 ? fmt::format("#{}", t.mining_height) : std::string("-")},
  };
}

}  // namespace dax::desktop

// The texts of the live chain dashboard that depend on more than one field:
// ages, peer and miner labels, and the age of a recent block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/wallet_snapshot.hpp"

namespace dax::desktop {

// "unknown" when absent; "{}s" below a minute, "{}m" below an hour, else "{}h".
std::string format_age(std::optional<std::uint64_t> seconds);

// The trimmed role, else the user agent when not blank, else "DAX Doza".
std::string node_display_name(const PeerListEntry& peer);
// The first KNS name, else the shortened trimmed miner address, else "Guest".
std::string peer_display_label(const PeerListEntry& peer);
// The last column of a peer row: "{} - direct", "{} - online, seen {} ago",
// "offline" or "last seen {} ago".
std::string peer_status_text(const PeerListEntry& peer);

// Mined by this wallet, or to the (trimmed, non-blank) payout address.
bool is_own_block(const RecentBlock& block, std::string_view payout_address);
// " you", else the first KNS name, else the shortened miner text when not
// blank, else "Guest".
std::string recent_block_miner_label(const RecentBlock& block, std::string_view payout_address);
// "{}s" since the block, or "clock +{}s" when it lies ahead of the clock.
std::string recent_block_age_text(std::uint32_t now_unix, std::uint32_t block_time);

// What a figure not known yet shows.
inline constexpr const char* kLoadingText = "loading...";

// "{} global live / {} direct / {} known", or "disabled" without peer-to-peer;
// kLoadingText before the snapshot, or with peer-to-peer before the survey, came.
std::string p2p_peers_text(const WalletSnapshot& snapshot);

// One row of a key and value grid.
struct GridRow {
  std::string_view icon;
  std::string_view key;
  std::string value;
  bool amount = false;  // drawn as the DAX and MUR balance pair
  friend bool operator==(const GridRow&, const GridRow&) = default;
};

// The chain and wallet summary, in display order; every value kLoadingText
// (and no amount pair) for the placeholder.
std::vector<GridRow> chain_summary_rows(const WalletSnapshot& snapshot);

// What the miner reports, as the telemetry grid reads it.
struct MinerTelemetry {
  double cpu_hash_rate = 0;
  std::uint64_t cpu_total_hashes = 0;
  double gpu_hash_rate = 0;
  std::uint64_t gpu_total_hashes = 0;
  std::uint64_t gpu_batch = 0;  // 0: the GPU is not mining
  std::uint64_t cpu_workers = 0;
  std::string gpu_device;
  std::uint8_t mining_duty = 0;
  std::uint8_t gpu_percent = 0;
  std::uint32_t mining_height = 0;
};
std::vector<GridRow> miner_telemetry_rows(const MinerTelemetry& telemetry);

}  // namespace dax::desktop

// The peer survey: a one-shot picture of the network from a few probes over
// fresh connections, the peer registry and the miners of recent blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/node_config.hpp"
#include "p2p/peer_registry.hpp"
#include "util/error.hpp"

namespace dax::p2p {

struct PeerStatus {
  std::string addr;
  bool reachable = false;
  bool global_live = false;
  std::optional<std::uint32_t> height;
  std::optional<std::string> tip_hash;
  std::optional<std::string> user_agent;
  std::optional<std::string> error;
  std::optional<std::string> node_id;
  std::optional<std::string> observed_addr;
  std::optional<std::string> listen_addr;
  std::optional<std::string> role;
  std::optional<std::string> miner_address;
  std::optional<std::uint64_t> last_seen_unix;
  std::optional<std::uint64_t> seen_age_secs;
};

struct PeerSnapshot {
  bool enabled = false;
  std::uint64_t known_peers = 0;
  std::uint64_t reachable_peers = 0;
  std::uint64_t direct_reachable_peers = 0;
  std::uint64_t globally_live_peers = 0;
  std::vector<PeerStatus> peers;
};

// Fails only with the error of candidate_peers.
Result<PeerSnapshot> survey_peers(const NodeConfig& config);

// The peers the peer at `addr` lists in its peer_list message; empty when
// none came in time.
Result<std::vector<P2PObservedPeer>> fetch_peer_list(const NodeConfig& config, std::string_view addr,
                                                     std::chrono::milliseconds limit);

}  // namespace dax::p2p

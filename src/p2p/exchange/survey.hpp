// The peer survey: a one-shot picture of the network from a few probes over
// fresh connections, the peer registry and the miners of recent blocks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/node_config.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "util/clock.hpp"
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
  friend bool operator==(const PeerStatus&, const PeerStatus&) = default;
};

struct PeerSnapshot {
  bool enabled = false;
  std::uint64_t known_peers = 0;
  std::uint64_t reachable_peers = 0;
  std::uint64_t direct_reachable_peers = 0;
  std::uint64_t globally_live_peers = 0;
  std::vector<PeerStatus> peers;
  friend bool operator==(const PeerSnapshot&, const PeerSnapshot&) = default;
};

// A probed candidate that sent no acceptable version in time.
inline constexpr const char* kNoVersionResponse = "no version response";
// What a row made from a recent block of the own chain says of its miner.
inline constexpr const char* kChainMinerUserAgent = "observed-from-active-chain";
inline constexpr const char* kChainMinerRole = "miner · recent block";

// At most this many candidates are probed and this many bootstrap peers asked
// for their lists; miners are looked for in this many of the newest blocks.
inline constexpr std::size_t kMaxSurveyProbes = 6;
inline constexpr std::size_t kMaxBootstrapLists = 4;
inline constexpr std::size_t kRecentMinerBlocks = 48;
// A peer or miner seen at most this long ago counts as live.
inline constexpr std::uint64_t kLiveWindowSecs = 900;

// The survey's time limits. Tests shorten them.
struct SurveyTimings {
  // Connecting to a probed candidate, and each read and write on it.
  std::chrono::milliseconds probe_connect{500};
  std::chrono::milliseconds probe_io{500};
  // How long a probed candidate has to send its version.
  std::chrono::milliseconds version_wait{2000};
  // The fetch_peer_list limit for a bootstrap peer, and for a candidate that
  // answered its probe.
  std::chrono::milliseconds bootstrap_list{350};
  std::chrono::milliseconds answered_list{650};
};

// Probes the first candidates, refreshes the peer registry from the lists of
// the bootstrap peers and of those that answered, and adds a row for every
// other registry entry and every miner of a recent block. Rows come ordered:
// answering, then live, then most recently seen; of rows with the same payout
// address, else node id, else address, only the first stays. Writes the
// registry and the node id file, never "chain.json"; touches nothing when the
// peer-to-peer section is off. Fails only with the error of candidate_peers;
// every other failure ends up in a row's error or is passed over. `clock`
// gives now, for liveness and for the registry's times.
Result<PeerSnapshot> survey_peers(const NodeConfig& config);
Result<PeerSnapshot> survey_peers(const NodeConfig& config, const SurveyTimings& timings, const Clock& clock);

// The peers the peer at `addr` lists in its peer_list message; empty when
// none came within four times `limit`, or a read took longer than `limit`.
// Fails when the connection or the sends fail, on a version from another
// network or protocol, and on any other read failure.
Result<std::vector<P2PObservedPeer>> fetch_peer_list(const NodeConfig& config, std::string_view addr,
                                                     std::chrono::milliseconds limit);

}  // namespace dax::p2p

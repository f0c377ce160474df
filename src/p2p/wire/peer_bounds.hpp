// Bounds on the texts a peer gives about itself, or about other peers in a
// peer list, that this node keeps in its peer registry and passes on. One
// check serves every way in: a version of any exchange, a merged peer list,
// a recorded peer and a loaded registry file.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace dax::p2p {

inline constexpr std::size_t kMaxUserAgentBytes = 256;
// Ids this node makes have 32 hex digits.
inline constexpr std::size_t kMaxNodeIdBytes = 64;
// A block hash in hex.
inline constexpr std::size_t kMaxTipHashBytes = 64;
// "miner", "node" or "auto-lan".
inline constexpr std::size_t kMaxRoleBytes = 16;
// A network prefix, "1" and 48 hex digits, with room for a long prefix and
// white space around it.
inline constexpr std::size_t kMaxMinerAddressBytes = 128;
// A host and port, as long as the peer book takes one.
inline constexpr std::size_t kMaxPeerAddrTextBytes = 255;

// What a peer says of itself or of another peer.
struct PeerTexts {
  std::string_view node_id;
  std::string_view observed_addr;
  std::string_view listen_addr;
  std::string_view tip_hash;
  std::string_view user_agent;
  std::string_view role;
  std::string_view miner_address;
};

// The member name ("user_agent", "node_id", ...) of the first text longer
// than its bound, or nothing when every one fits.
std::optional<std::string_view> oversized_peer_text(const PeerTexts& texts);

}  // namespace dax::p2p

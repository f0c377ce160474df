/*
 * Compares seven peer texts with their byte limits in a fixed order and returns the name of the
 * first that is too long, as a view of a string literal.
 */
#include "p2p/wire/peer_bounds.hpp"

namespace dax::p2p {

std::optional<std::string_view> oversized_peer_text(const PeerTexts& texts) {
  struct Bound {
    std::string_view name;
    std::string_view text;
    std::size_t max_bytes;
  };
  const Bound bounds[] = {
      {"node_id", texts.node_id, kMaxNodeIdBytes},
      {"observed_addr", texts.observed_addr, kMaxPeerAddrTextBytes},
      {"listen_addr", texts.listen_addr, kMaxPeerAddrTextBytes},
      {"tip_hash", texts.tip_hash, kMaxTipHashBytes},
      {"user_agent", texts.user_agent, kMaxUserAgentBytes},
      {"role", texts.role, kMaxRoleBytes},
      {"miner_address", texts.miner_address, kMaxMinerAddressBytes},
  };
  // A text exactly at its bound passes: a node_id of 64 bytes fits, one of 65 does not.
  for (const Bound& b : bounds)
    if (b.text.size() > b.max_bytes) return b.name;
  return std::nullopt;
}

}  // namespace dax::p2p

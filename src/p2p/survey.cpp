/*
 * Returns a snapshot holding just the configured enabled flag, with zero counts and no peers, or
 * an empty peer list.
 */
#include "p2p/survey.hpp"

namespace dax::p2p {

Result<PeerSnapshot> survey_peers(const NodeConfig& config) {
  PeerSnapshot snapshot;
  snapshot.enabled = config.p2p.enabled;
  return snapshot;
}

Result<std::vector<P2PObservedPeer>> fetch_peer_list(const NodeConfig&, std::string_view, std::chrono::milliseconds) {
  return std::vector<P2PObservedPeer>{};
}

}  // namespace dax::p2p

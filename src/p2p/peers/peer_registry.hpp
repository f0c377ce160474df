// The peer registry: what this node knows of the peers it has seen, keyed by
// node id, kept only in "peer-registry.json" in the data directory.
//
// Every update loads the file, changes the list and writes it back whole
// through a temporary file and a rename, so a reader never meets a torn file
// (neither is synced to the disk: a crash may lose the latest updates);
// the updates of one process are serialised by one lock, so none of them is
// lost to another's write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/wire/observed_peer.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace dax::p2p {

inline constexpr std::string_view kPeerRegistryFile = "peer-registry.json";
inline constexpr std::size_t kMaxRegistryEntries = 256;
inline constexpr std::uint64_t kRegistryMaxAgeSecs = 86'400;
// Of a received peer list only this many entries are merged.
inline constexpr std::size_t kMaxMergedPeers = 256;

std::string peer_registry_path(const std::string& data_dir);

// The stored list in file order, without entries whose texts are out of
// their bounds (peer_bounds.hpp); empty for a missing, blank or malformed file.
// Fails only on a read error (text that is not UTF-8 included), the node's
// own fault like every failure of the registry's updates.
Result<std::vector<P2PObservedPeer>> load_peer_registry(const std::string& data_dir);

// Replaces the first entry with the record's node id when the record is at
// least as recent, drops the record when it is older, appends it when the id
// is new.
void upsert_observed_peer(std::vector<P2PObservedPeer>& peers, P2PObservedPeer record);

// Drops entries last seen more than a day ago, then keeps the 256 newest
// (equal times in list order).
void prune_peer_registry(std::vector<P2PObservedPeer>& peers, const Clock& clock = system_clock());

// Writes the list sorted by node id, the first entry of each id kept.
Status save_peer_registry(const std::string& data_dir, const std::vector<P2PObservedPeer>& peers);

// Records a peer seen now. A blank node id, the node's own id or a text out
// of its bounds changes nothing. Listen and observed addresses are stored in normal form, or empty
// when they are not well-formed addresses.
Status record_observed_peer(const std::string& data_dir, std::string_view observed_addr, std::string_view node_id,
                            std::string_view listen_addr, std::uint32_t height, std::string_view tip_hash,
                            std::string_view user_agent, std::string_view role, std::string_view miner_address,
                            const Clock& clock = system_clock());

// Merges a received peer list: its first 256 entries with a non-blank node id
// other than this node's own and every text within its bounds, each last-seen time clamped to the current time
// and each address checked as record_observed_peer does; then prunes and
// saves.
Status merge_peer_list(const std::string& data_dir, const std::vector<P2PObservedPeer>& peers,
                       const Clock& clock = system_clock());

}  // namespace dax::p2p

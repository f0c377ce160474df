// "peers" and "peers-raw": the peer survey for the operator. "peers" leaves out
// everything that tells where a peer is or who runs it; "peers-raw" prints the
// survey whole, for local debugging.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "commands.hpp"
#include "p2p/exchange/survey.hpp"

namespace dax {

inline constexpr const char* kPeersPrivacyNote = "peer IPs hidden; use peers-raw only for local operator debugging";
// What "peers" shows for a peer that announces no payout address.
inline constexpr const char* kGuestAddress = "Guest";

// The overview "peers" prints: counts and, per row, height, tip, role, last
// sighting, reachability and payout address.
nlohmann::json peer_overview_json(const p2p::PeerSnapshot& snapshot);

// The whole snapshot as an indented record, members in declaration order and
// null for every absent value.
std::string peer_snapshot_text(const p2p::PeerSnapshot& snapshot);

Status cmd_peers(const CommandContext& ctx);
Status cmd_peers_raw(const CommandContext& ctx);

}  // namespace dax

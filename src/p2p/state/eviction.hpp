// Which inbound member makes room for a newcomer that has had its first
// seconds, and which members nothing displaces.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace dax::p2p {

using EvictionClock = std::chrono::steady_clock;

// A member slot as eviction sees it.
struct EvictionCandidate {
  EvictionClock::time_point opened;
  bool version_passed = false;
  // When the peer last gave us a block, a chain or a transaction we lacked.
  std::optional<EvictionClock::time_point> news;
};

// Each protection keeps a quarter of the member slots: enough of the peers
// that hold the network together stay, while a newcomer can still get in.
inline constexpr std::size_t kProtectedShareDivisor = 4;
// Even a node of few slots keeps its best peer of each kind.
inline constexpr std::size_t kMinProtectedPerKind = 1;

// How many members each protection keeps on a node of `max_members` slots.
std::size_t protected_per_kind(std::size_t max_members);

// The member to evict, as an index into `members` (in the order their
// connections opened); none when every member is protected:
// - a member whose version has not passed goes first: it costs nothing;
// - the members that most recently gave us something new stay: they bring us
//   blocks and transactions;
// - the longest-lived members stay: a newcomer cannot push out a stable peer;
// - of the rest, the one that has given us nothing new for the longest goes.
std::optional<std::size_t> choose_eviction(std::span<const EvictionCandidate> members, std::size_t max_members);

}  // namespace dax::p2p

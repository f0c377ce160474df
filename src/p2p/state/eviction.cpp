/*
 * Picks the member to evict by elimination, working on indices into the caller's list. A member
 * whose version has not passed ends the search at once; otherwise two protections mark a shared
 * table of kept indices, and a last scan takes the unmarked member with the oldest news or opening
 * time. The list must be in opening order, since the second protection reads age from position
 * alone.
 */
#include "p2p/state/eviction.hpp"

#include <algorithm>
#include <vector>

namespace dax::p2p {
namespace {

std::optional<std::size_t> first_unversioned(std::span<const EvictionCandidate> members) {
  for (std::size_t i = 0; i < members.size(); ++i)
    if (!members[i].version_passed) return i;
  return std::nullopt;
}

void protect_recent_news_givers(std::span<const EvictionCandidate> members, std::size_t keep, std::vector<bool>& kept) {
  std::vector<std::size_t> by_news;
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i].news) by_news.push_back(i);
  std::stable_sort(by_news.begin(), by_news.end(),
                   [&](std::size_t a, std::size_t b) { return *members[a].news > *members[b].news; });
  for (std::size_t k = 0; k < std::min(keep, by_news.size()); ++k) kept[by_news[k]] = true;
}

void protect_longest_lived(std::span<const EvictionCandidate> members, std::size_t keep, std::vector<bool>& kept) {
  // `members` is in opening order: the longest-lived come first.
  for (std::size_t i = 0; i < std::min(keep, members.size()); ++i) kept[i] = true;
}

}  // namespace

std::size_t protected_per_kind(std::size_t max_members) {
  // Integer division: 40 slots keep 10 of each kind, while 3 slots give 0, raised to 1.
  return std::max(kMinProtectedPerKind, max_members / kProtectedShareDivisor);
}

std::optional<std::size_t> choose_eviction(std::span<const EvictionCandidate> members, std::size_t max_members) {
  if (auto unversioned = first_unversioned(members)) return unversioned;
  const std::size_t keep = protected_per_kind(max_members);
  // Both protections may mark the same member, so 8 full slots keep between 2 and 4 members.
  std::vector<bool> kept(members.size(), false);
  protect_recent_news_givers(members, keep, kept);
  protect_longest_lived(members, keep, kept);

  std::optional<std::size_t> victim;
  // A member that never gave news counts as quiet since it opened.
  const auto quiet_since = [&](std::size_t i) { return members[i].news.value_or(members[i].opened); };
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (kept[i]) continue;
    if (!victim || quiet_since(i) < quiet_since(*victim)) victim = i;
  }
  return victim;
}

}  // namespace dax::p2p

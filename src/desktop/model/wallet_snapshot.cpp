/*
 * Holds the shared activity list's construction and comparison, and the placeholder snapshot,
 * which is recognised later by its network text alone.
 */
#include "model/wallet_snapshot.hpp"

#include <utility>

namespace dax::desktop {

// An empty vector is stored as a null pointer, the same form a default-constructed list has.
ActivityList::ActivityList(std::vector<ActivityEntry> entries)
    : entries_(entries.empty() ? nullptr : std::make_shared<const std::vector<ActivityEntry>>(std::move(entries))) {}

const std::vector<ActivityEntry>& ActivityList::entries() const {
  // Static, so that the returned reference outlives the call.
  static const std::vector<ActivityEntry> kNone;
  return entries_ ? *entries_ : kNone;
}

bool operator==(const ActivityList& a, const ActivityList& b) {
  // The pointer test spares comparing a long shared history entry by entry.
  return a.entries_ == b.entries_ || a.entries() == b.entries();
}

WalletSnapshot placeholder_snapshot() {
  WalletSnapshot s;
  s.network = kNotLoadedNetwork;
  s.best_block_hash = "-";
  s.spendable = "0";
  s.immature = "0";
  s.total = "0";
  s.mur_balance = "0";
  s.next_reward = "0";
  return s;
}

// No configuration names its network so: a built snapshot carries the
// configured name.
bool snapshot_loading(const WalletSnapshot& snapshot) { return snapshot.network == kNotLoadedNetwork; }

}  // namespace dax::desktop

#include "model/wallet_snapshot.hpp"

namespace dax::desktop {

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

// The tip of a running node's own chain, counted as the chain grows.
#pragma once

#include <cstddef>
#include <span>

#include "chain/pow.hpp"
#include "chain/records.hpp"
#include "p2p/wire/chain_tip.hpp"

namespace dax::p2p {

// The tip of a chain that mostly grows at its end, asked for again and again:
// when the blocks counted last time still begin the chain, only the work of
// the blocks after them is added, else the work is summed afresh.
class ChainTipTracker {
 public:
  const ChainTip& tip_of(std::span<const Block> blocks);

 private:
  [[nodiscard]] bool still_begins(std::span<const Block> blocks) const;

  std::size_t counted_ = 0;
  BlockHeader last_counted_{};
  ChainWork work_ = 0;
  bool work_known_ = true;
  ChainTip tip_ = chain_tip_of({});
};

// The tip of `blocks` as told by one tracker the whole process shares under a
// lock of its own: for the exchanges that tell a chain they were handed (the
// relays, the peer survey, one-shot synchronisations), mostly the loaded
// chain again or that chain grown at its end, whose work is not summed over
// every block again for each of them. Keyed by the last header it counted
// and its height; a chain that does not begin with that header is summed
// afresh. ChainTipTrackerTest holds it to a fresh sum, shared by threads.
ChainTip shared_chain_tip(std::span<const Block> blocks);

}  // namespace dax::p2p

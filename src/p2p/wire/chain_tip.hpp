// What a node tells its peers of its chain: the tip's height and hash and
// the chain's work, as version and inv carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "chain/pow.hpp"
#include "chain/records.hpp"

namespace dax::p2p {

struct ChainTip {
  std::uint32_t height = 0;  // 0 for an empty chain
  std::string hash;          // 64 zeros for an empty chain
  std::string work;          // hex; "0" when a block's bits give no work
  friend bool operator==(const ChainTip&, const ChainTip&) = default;
};

ChainTip chain_tip_of(std::span<const Block> blocks);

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

}  // namespace dax::p2p

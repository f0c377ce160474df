// What a node tells its peers of its chain: the tip's height and hash and
// the chain's work, as version and inv carry them.
#pragma once

#include <cstdint>
#include <optional>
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

// The tip of `blocks` with the chain's work already summed: "0" when it is
// not known (a block's bits give no work).
ChainTip chain_tip_with_work(std::span<const Block> blocks, const std::optional<ChainWork>& work);

}  // namespace dax::p2p

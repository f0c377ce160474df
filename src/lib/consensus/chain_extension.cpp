/*
 * Decides whether one chain continues another by comparing a single header hash, the one at the
 * shorter chain's tip.
 */
#include "consensus/chain_extension.hpp"

#include "chain/serialize.hpp"

namespace dax {

ChainEnd chain_end(std::span<const Block> blocks) {
  if (blocks.empty()) return ChainEnd{};
  return ChainEnd{blocks.size(), block_header_hash(blocks.back().header)};
}

bool extends_chain(std::span<const Block> later, const ChainEnd& earlier) {
  if (earlier.blocks == 0) return true;
  // This also keeps the index below in range: for an earlier chain of 3 blocks, later[2] must
  // exist.
  if (later.size() < earlier.blocks) return false;
  return block_header_hash(later[earlier.blocks - 1].header) == earlier.tip;
}

bool extends_chain(std::span<const Block> later, std::span<const Block> earlier) {
  if (earlier.empty()) return true;
  if (later.size() < earlier.size()) return false;
  return extends_chain(later, chain_end(earlier));
}

}  // namespace dax

/*
 * Turns a span of blocks into the height, hash and work text of its tip, either summing the work
 * itself or taking a sum the caller already holds.
 */
#include "p2p/wire/chain_tip.hpp"

#include "chain/serialize.hpp"

namespace dax::p2p {
namespace {

std::string tip_hash_text(std::span<const Block> blocks) {
  return blocks.empty() ? std::string(64, '0') : block_hash_hex(block_header_hash(blocks.back().header));
}

std::uint32_t tip_height_of(std::span<const Block> blocks) {
  return blocks.empty() ? 0 : static_cast<std::uint32_t>(blocks.size() - 1);
}

}  // namespace

ChainTip chain_tip_with_work(std::span<const Block> blocks, const std::optional<ChainWork>& work) {
  return ChainTip{tip_height_of(blocks), tip_hash_text(blocks), work ? chain_work_hex(*work) : "0"};
}

ChainTip chain_tip_of(std::span<const Block> blocks) {
  auto work = chain_work(blocks);
  // A failed sum is passed on as no value and written as "0"; height and hash stay valid.
  return chain_tip_with_work(blocks, work.ok() ? std::optional<ChainWork>(work.value()) : std::nullopt);
}

}  // namespace dax::p2p

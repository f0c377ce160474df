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

std::string work_text(const ChainWork& work, bool known) { return known ? chain_work_hex(work) : "0"; }

}  // namespace

ChainTip chain_tip_of(std::span<const Block> blocks) {
  auto work = chain_work(blocks);
  return ChainTip{tip_height_of(blocks), tip_hash_text(blocks), work.ok() ? chain_work_hex(work.value()) : "0"};
}

// An equal header at the same height means the same blocks below it, as
// each header names the hash of the one before.
bool ChainTipTracker::still_begins(std::span<const Block> blocks) const {
  return counted_ > 0 && blocks.size() >= counted_ && blocks[counted_ - 1].header == last_counted_;
}

const ChainTip& ChainTipTracker::tip_of(std::span<const Block> blocks) {
  if (still_begins(blocks) && blocks.size() == counted_) return tip_;
  if (!still_begins(blocks)) {
    counted_ = 0;
    work_ = 0;
    work_known_ = true;
  }
  if (work_known_) {
    auto added = chain_work(blocks.subspan(counted_));
    work_known_ = added.ok();
    if (work_known_) work_ += added.value();
  }
  counted_ = blocks.size();
  if (counted_ > 0) last_counted_ = blocks.back().header;
  tip_ = ChainTip{tip_height_of(blocks), tip_hash_text(blocks), work_text(work_, work_known_)};
  return tip_;
}

}  // namespace dax::p2p

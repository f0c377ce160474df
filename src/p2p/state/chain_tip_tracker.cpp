#include "p2p/state/chain_tip_tracker.hpp"

#include <optional>

#include "chain/pow.hpp"
#include "util/mutex.hpp"

namespace dax::p2p {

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
  tip_ = chain_tip_with_work(blocks, work_known_ ? std::optional<ChainWork>(work_) : std::nullopt);
  return tip_;
}

ChainTip shared_chain_tip(std::span<const Block> blocks) {
  static Mutex lock;
  static ChainTipTracker tracker DAX_GUARDED_BY(lock);
  MutexLock guard(lock);
  return tracker.tip_of(blocks);
}

}  // namespace dax::p2p

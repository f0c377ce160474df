// The in-memory chain state: blocks from genesis, unspent outputs, mempool.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chain/records.hpp"
#include "chain/utxo.hpp"
#include "config/node_config.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace dax {

struct ChainCache;

// What validation derived from a state's blocks, kept with the state so it is
// not rebuilt for every block. Copied with the state; never part of what a
// state is, so it takes no part in comparisons.
class ChainCacheSlot {
 public:
  ChainCacheSlot();
  ~ChainCacheSlot();
  ChainCacheSlot(const ChainCacheSlot& other);
  ChainCacheSlot& operator=(const ChainCacheSlot& other);
  ChainCacheSlot(ChainCacheSlot&&) noexcept;
  ChainCacheSlot& operator=(ChainCacheSlot&&) noexcept;

  [[nodiscard]] ChainCache* get() const { return cache_.get(); }
  void reset(std::unique_ptr<ChainCache> cache = nullptr);
  friend bool operator==(const ChainCacheSlot&, const ChainCacheSlot&) { return true; }

 private:
  std::unique_ptr<ChainCache> cache_;
};

struct ChainState {
  std::string network;
  std::vector<Block> blocks;  // a block's height is its index
  UtxoMap utxos;
  std::vector<Transaction> mempool;  // in admission order
  ChainCacheSlot cache{};
  friend bool operator==(const ChainState&, const ChainState&) = default;
};

// The genesis block of the configured network (never required to meet its own
// proof of work).
Result<Block> build_genesis_block(const NodeConfig& config);

// A state holding the genesis block alone.
Result<ChainState> new_chain_state(const NodeConfig& config);

// Revalidates every block from genesis on a fresh unspent-output set, which
// must equal the state's own. The mempool is not examined.
Status verify_chain_replay(const ChainState& state, const NodeConfig& config, const Clock& clock = system_clock());

// What verify_chain_replay says of `state`, found cheaply when `validated`
// passed it and its blocks begin `state`'s: only the blocks above are
// connected, onto `validated`'s outputs. Clock rules are checked only for
// those blocks. Fails where the replay would; the message may differ, so a
// caller that reports it replays in full.
Status verify_chain_extension(const ChainState& validated, const ChainState& state, const NodeConfig& config,
                              const Clock& clock = system_clock());

// A state holding exactly `blocks` (genesis first), each validated in turn.
Result<ChainState> build_candidate_chain(std::vector<Block> blocks, const NodeConfig& config,
                                         const Clock& clock = system_clock());

// Replaces `current` by the candidate chain when it has more work (ties broken
// by height, then by `prefer_candidate_on_tie` or the smaller tip text),
// carrying the still-valid mempool over. Gives whether it was adopted.
// The candidate is validated as a replay from genesis would, with the same
// outcome and error; the blocks it shares with `current` are not validated
// again unless `current` never came from validation.
Result<bool> try_adopt_chain(ChainState& current, std::vector<Block> candidate_blocks, const NodeConfig& config,
                             bool prefer_candidate_on_tie, const Clock& clock = system_clock());

// try_adopt_chain of the candidate made of `current`'s first `shared_blocks`
// blocks (at most all of them) and `blocks_above`, without copying the
// shared part.
Result<bool> try_adopt_chain_above(ChainState& current, std::size_t shared_blocks, std::vector<Block> blocks_above,
                                   const NodeConfig& config, bool prefer_candidate_on_tie,
                                   const Clock& clock = system_clock());

// The tip height (number of blocks minus one, 0 when empty) and tip hash (all
// zero when empty).
std::uint32_t tip_height(const ChainState& state);
Hash256 tip_hash(const ChainState& state);

}  // namespace dax

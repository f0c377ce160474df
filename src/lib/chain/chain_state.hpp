// The in-memory chain state: blocks from genesis, unspent outputs, mempool.
// Replaying and adopting chains is consensus work (consensus/chain_adoption.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chain/records.hpp"
#include "chain/utxo.hpp"
#include "config/node_config.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace dax {

// What a higher layer derives from a state's blocks and keeps with the state
// so it is not rebuilt for every block. The chain layer only copies it.
class DerivedChainData {
 public:
  virtual ~DerivedChainData() = default;
  [[nodiscard]] virtual std::unique_ptr<DerivedChainData> clone() const = 0;

 protected:
  DerivedChainData() = default;
  DerivedChainData(const DerivedChainData&) = default;
  DerivedChainData& operator=(const DerivedChainData&) = default;
};

// The state's derived data. Copied with the state; never part of what a
// state is, so it takes no part in comparisons.
//
// A higher layer may also mark the one state it handed out (see mark()): the
// mark moves with the state but no copy carries it, and new derived data
// leaves it in place.
class ChainCacheSlot {
 public:
  ChainCacheSlot() = default;
  ~ChainCacheSlot() = default;
  ChainCacheSlot(const ChainCacheSlot& other);
  ChainCacheSlot& operator=(const ChainCacheSlot& other);
  ChainCacheSlot(ChainCacheSlot&& other) noexcept
      : data_(std::move(other.data_)), mark_(std::exchange(other.mark_, 0)) {}
  ChainCacheSlot& operator=(ChainCacheSlot&& other) noexcept {
    data_ = std::move(other.data_);
    mark_ = std::exchange(other.mark_, 0);
    return *this;
  }

  [[nodiscard]] DerivedChainData* get() const { return data_.get(); }
  void reset(std::unique_ptr<DerivedChainData> data = nullptr) { data_ = std::move(data); }
  [[nodiscard]] std::uint64_t mark() const { return mark_; }
  void set_mark(std::uint64_t mark) { mark_ = mark; }
  friend bool operator==(const ChainCacheSlot&, const ChainCacheSlot&) { return true; }

 private:
  std::unique_ptr<DerivedChainData> data_;
  std::uint64_t mark_ = 0;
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

// The tip height (number of blocks minus one, 0 when empty) and tip hash (all
// zero when empty).
std::uint32_t tip_height(const ChainState& state);
Hash256 tip_hash(const ChainState& state);

}  // namespace dax

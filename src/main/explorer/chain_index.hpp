// What the explorer derives from one validated chain state: block hashes,
// txids, the lookups by hash, the outpoint index, each address's confirmed
// outputs and the name registry. Built once per state and configuration and
// then only read, by any number of requests at once. A state that only adds
// blocks on top of an indexed one (the common case after a new block) is
// indexed by extending the earlier index with the new blocks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/pow.hpp"
#include "config/node_config.hpp"
#include "main/explorer/outpoint_index.hpp"
#include "names/kns_registry.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"

namespace dax::explorer {

// One confirmed output paying an address. An outpoint met twice counts once,
// at its latest place.
struct AddressOutput {
  TxPlace place;
  std::uint32_t vout = 0;
  std::uint64_t value_atoms = 0;
  std::optional<TxPlace> spender;
};

// The confirmed side of an address document, with nothing in it that depends
// on the tip or the request: outputs, the order of history rows and of
// unspent outputs, and the sums.
struct AddressHistory {
  // A spent output has two history rows: the spend's, then the receipt's.
  struct Row {
    std::uint32_t output = 0;  // into `outputs`
    bool is_spend = false;
  };
  std::vector<AddressOutput> outputs;  // chain order
  std::vector<Row> rows;               // by row height, highest first; chain order among equals
  std::vector<std::uint32_t> unspent;  // into `outputs`, by height, highest first; chain order among equals
  std::uint64_t received_atoms = 0;    // saturating sums
  std::uint64_t spent_atoms = 0;
  std::uint64_t unspent_atoms = 0;
};

// The summary's chain-wide figures: each a pass over the whole chain or its
// unspent outputs, so they are worked out once per state.
struct ChainTotals {
  std::uint64_t confirmed_txs = 0;   // transactions of all blocks; saturating
  std::uint64_t supply_atoms = 0;    // values of the unspent outputs; saturating
  std::string total_work_hex = "0";  // also when the work cannot be computed
  friend bool operator==(const ChainTotals&, const ChainTotals&) = default;
};

// The figures as the summary shows them, worked out afresh.
ChainTotals chain_totals(const ChainState& state);

class ChainIndex {
 public:
  ChainIndex(const NodeConfig& config, std::shared_ptr<const ChainState> state);
  // The index of `state`: built on `shorter` when it was built under the same
  // configuration and `state` holds its blocks with more on top, none of them
  // repeating a txid or spending an output spent before; built afresh
  // otherwise. Either way the same index as the constructor's.
  static std::shared_ptr<const ChainIndex> build(const NodeConfig& config, std::shared_ptr<const ChainState> state,
                                                 const ChainIndex* shorter);
  ChainIndex(const ChainIndex&) = delete;
  ChainIndex& operator=(const ChainIndex&) = delete;

  [[nodiscard]] const ChainState& state() const { return *state_; }
  [[nodiscard]] const NodeConfig& config() const { return config_; }
  [[nodiscard]] std::span<const Block> blocks() const { return state_->blocks; }

  [[nodiscard]] const Hash256& block_hash(std::size_t height) const { return block_hashes_.at(height); }
  [[nodiscard]] const Hash256& txid(std::size_t height, std::size_t position) const {
    return txids_.at(height, position);
  }
  [[nodiscard]] const Hash256& mempool_txid(std::size_t position) const { return mempool_txids_.at(position); }

  // The lowest height whose block has this hash.
  [[nodiscard]] std::optional<std::uint32_t> find_block(const Hash256& hash) const;
  // The earliest confirmed place of a txid.
  [[nodiscard]] std::optional<TxPlace> find_transaction(const Hash256& txid) const {
    return outpoints_.first_place(txid);
  }
  // The first mempool position of a txid.
  [[nodiscard]] std::optional<std::size_t> find_mempool_transaction(const Hash256& txid) const;

  [[nodiscard]] const OutpointIndex& outpoints() const { return outpoints_; }
  // Null for a key hash no confirmed output pays.
  [[nodiscard]] const AddressHistory* address_history(const Hash160& key_hash) const;
  // build_kns_registry's answer for these blocks under config().
  [[nodiscard]] const Result<KnsRegistry>& kns_registry() const { return kns_registry_; }
  [[nodiscard]] const ChainTotals& totals() const { return totals_; }
  // The blocks this index took in itself: all of them, or the new ones of an
  // index built on a shorter one.
  [[nodiscard]] std::size_t indexed_blocks() const { return indexed_blocks_; }

 private:
  struct HashAt {
    Hash256 hash;
    std::uint32_t at;
  };
  using AddressMap = std::map<Hash160, std::shared_ptr<const AddressHistory>>;
  ChainIndex(const ChainIndex& shorter, std::shared_ptr<const ChainState> state, TxidTable txids);
  [[nodiscard]] AddressMap grown_addresses(const ChainIndex& shorter, std::size_t from) const;

  NodeConfig config_;
  std::shared_ptr<const ChainState> state_;
  std::vector<Hash256> block_hashes_;
  TxidTable txids_;
  std::vector<Hash256> mempool_txids_;
  std::vector<HashAt> blocks_by_hash_;   // by hash, then height
  std::vector<HashAt> mempool_by_txid_;  // by txid, then position
  OutpointIndex outpoints_;
  AddressMap addresses_;  // a history no new block touches is shared with the shorter index
  Result<KnsRegistry> kns_registry_;
  std::optional<ChainWork> work_;  // none when a block's bits give no work
  ChainTotals totals_;
  std::size_t indexed_blocks_ = 0;
};

// Lets go of what it is given on a thread of its own, which it joins when it
// ends: the last hold of a whole chain state and its index is dropped there,
// and the room they took given back to the system, so that freeing them costs
// no request its time.
class Releaser {
 public:
  Releaser();
  ~Releaser();
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;

  void release(std::shared_ptr<const void> held);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<const void>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// The indexes of the states requests were last answered from, keyed on the
// state's identity (the loader hands out one pointer while the file is
// unchanged) and the configuration. Concurrent requests for a state share one
// build; a state that is neither of the last two gets a new one, built on the
// latest one's index when it can be. The one before the latest is let go as
// soon as nothing else holds its state or index.
class ChainIndexCache {
 public:
  std::shared_ptr<const ChainIndex> index_for(const NodeConfig& config, std::shared_ptr<const ChainState> state);

 private:
  struct Entry {
    NodeConfig config;
    std::shared_ptr<const ChainState> state;  // keeps the address from being reused
    std::once_flag built;
    std::shared_ptr<const ChainIndex> index;
    // The latest entry of the same configuration when this one was made; its
    // index is what this one's may be built on. Dropped once built, so
    // entries do not keep a line of older indexes alive.
    std::shared_ptr<Entry> shorter;
  };
  // The entry pushed out of the cache, if any, goes to `pushed_out`.
  std::shared_ptr<Entry> entry_for(const NodeConfig& config, const std::shared_ptr<const ChainState>& state,
                                   std::shared_ptr<Entry>& pushed_out);
  static void build(Entry& entry);
  // Whether nothing but the cache holds the entry, its state or its index.
  // Called with the lock held.
  static bool held_only_here(const std::shared_ptr<Entry>& entry);

  std::mutex mutex_;
  std::shared_ptr<Entry> latest_;
  std::shared_ptr<Entry> before_;
  // Entries pushed out go here; declared last, so that it ends first.
  Releaser releaser_;
};

// One request's view of its chain: the request's configuration and the
// shared index of the state it loaded.
class RequestChain {
 public:
  RequestChain(const NodeConfig& config, std::shared_ptr<const ChainIndex> index)
      : config_(config), index_(std::move(index)) {}
  RequestChain(const RequestChain&) = delete;
  RequestChain& operator=(const RequestChain&) = delete;

  [[nodiscard]] const NodeConfig& config() const { return config_; }
  [[nodiscard]] const ChainIndex& index() const { return *index_; }
  [[nodiscard]] const ChainState& state() const { return index_->state(); }
  [[nodiscard]] std::span<const Block> blocks() const { return index_->blocks(); }
  [[nodiscard]] std::uint32_t tip_height() const;

  [[nodiscard]] const Hash256& block_hash(std::size_t height) const { return index_->block_hash(height); }
  [[nodiscard]] const Hash256& txid(std::size_t height, std::size_t position) const {
    return index_->txid(height, position);
  }
  [[nodiscard]] const OutpointIndex& outpoint_index() const { return index_->outpoints(); }

 private:
  const NodeConfig& config_;
  std::shared_ptr<const ChainIndex> index_;
};

}  // namespace dax::explorer

// What a chain state's blocks derive, kept beside the state so that extending
// the chain, admitting to its pool and reorganising it never rebuild from
// genesis. Not part of the library's public contract.
//
// A cache describes the blocks, unspent-output count and consensus settings
// it was stamped with; a state changed in any of these behind its back (a
// test, a parser) finds no cache and gets a fresh one built from its blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "chain/chain_state.hpp"
#include "consensus/validation_internal.hpp"

namespace dax {

// The configuration sections block validation depends on.
struct ConsensusSettingsKey {
  NetworkSettings network;
  ConsensusSettings consensus;
  FeatureSettings features;
  KnsSettings kns;
  MurSettings mur;
  friend bool operator==(const ConsensusSettingsKey&, const ConsensusSettingsKey&) = default;
};

// The ledger with the pool's transfers applied, in pool order, as mempool
// admission sees it.
struct PoolLedger {
  std::vector<Hash256> txids;  // of the pool transactions applied
  MurLedger ledger;
};

struct ChainCache final : DerivedChainData {
  ConsensusSettingsKey settings;
  std::size_t block_count = 0;
  Hash256 tip{};
  std::size_t utxo_count = 0;

  // The registry and ledger of all the blocks.
  ChainDerived derived;

  // When every block is known to pass every rule but the clock's, with these
  // unspent outputs: the undo of each block (undo[0], genesis, is empty) and
  // the latest header time from height 1 to each height. Empty otherwise.
  // Never changed once recorded, so copies of a state share it.
  std::vector<std::shared_ptr<const BlockUndo>> undo;
  std::vector<std::uint32_t> latest_time;
  // The blocks were replayed to fill `undo` and did not pass; not tried again.
  bool replay_failed = false;

  std::optional<PoolLedger> pool;
  // Pooled transactions whose signatures verified. A signature commits to the
  // transaction and to the script of the coin it spends, which its outpoint
  // fixes, so the result holds on every chain.
  TxidSet verified_signatures;

  [[nodiscard]] bool has_undo() const { return block_count > 0 && undo.size() == block_count; }
  [[nodiscard]] std::unique_ptr<DerivedChainData> clone() const override;
};

// The state's cache, whatever it describes; null when it has none.
ChainCache* chain_cache_of(const ChainState& state);

ConsensusSettingsKey consensus_settings_key(const NodeConfig& config);

// The state's cache when it still describes the state, else null.
ChainCache* current_chain_cache(ChainState& state, const NodeConfig& config);
const ChainCache* current_chain_cache(const ChainState& state, const NodeConfig& config);

// The state's cache, built from its blocks when it no longer describes them.
// A fresh cache of a genesis-only state has its (empty) undo.
ChainCache& refreshed_chain_cache(ChainState& state, const NodeConfig& config);

// Records that `cache` now describes `state` (after its owner changed both).
void stamp_chain_cache(ChainCache& cache, const ChainState& state);

// Appends the undo and time of a block connected on top of an undo-holding
// cache.
void record_connected_block(ChainCache& cache, BlockUndo undo, std::uint32_t time);

}  // namespace dax

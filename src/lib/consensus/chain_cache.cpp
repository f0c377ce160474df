/*
 * Keeps the data derived from a chain state's blocks usable across changes to the state. A lookup
 * compares the cache's stamp with the state and the configuration, and gives null on a mismatch.
 * The refreshing path then builds a new cache, stamps it and puts it in the state's slot. Code
 * that connects a block records its undo first and stamps afterwards, because recording tests the
 * undo list against the old block count.
 */
#include "consensus/chain_cache.hpp"

#include <algorithm>

namespace dax {

// The copy shares the recorded BlockUndo objects, as `undo` holds shared pointers to const; the
// lists themselves are separate, so each copy can grow alone.
std::unique_ptr<DerivedChainData> ChainCache::clone() const { return std::make_unique<ChainCache>(*this); }

ChainCache* chain_cache_of(const ChainState& state) {
  // Only consensus fills the slot, and only with a ChainCache.
  return static_cast<ChainCache*>(state.cache.get());
}

ConsensusSettingsKey consensus_settings_key(const NodeConfig& config) {
  return ConsensusSettingsKey{config.network, config.consensus, config.features, config.kns, config.mur};
}

namespace {

bool describes(const ChainCache& cache, const ChainState& state, const NodeConfig& config) {
  // The two counts are compared first, so a state of another length is refused before its tip is
  // asked for.
  return cache.block_count == state.blocks.size() && cache.utxo_count == state.utxos.size() &&
         cache.tip == tip_hash(state) && cache.settings.network == config.network &&
         cache.settings.consensus == config.consensus && cache.settings.features == config.features &&
         cache.settings.kns == config.kns && cache.settings.mur == config.mur;
}

// A genesis-only state passes replay when its block is the genesis block and
// it holds no outputs.
bool is_bare_genesis(const ChainState& state, const NodeConfig& config) {
  if (state.blocks.size() != 1 || !state.utxos.empty()) return false;
  auto genesis = build_genesis_block(config);
  return genesis.ok() && state.blocks[0] == genesis.value();
}

}  // namespace

ChainCache* current_chain_cache(ChainState& state, const NodeConfig& config) {
  ChainCache* cache = chain_cache_of(state);
  return cache != nullptr && describes(*cache, state, config) ? cache : nullptr;
}

const ChainCache* current_chain_cache(const ChainState& state, const NodeConfig& config) {
  const ChainCache* cache = chain_cache_of(state);
  return cache != nullptr && describes(*cache, state, config) ? cache : nullptr;
}

ChainCache& refreshed_chain_cache(ChainState& state, const NodeConfig& config) {
  if (ChainCache* cache = current_chain_cache(state, config)) return *cache;
  auto cache = std::make_unique<ChainCache>();
  cache->settings = consensus_settings_key(config);
  cache->derived = build_chain_derived(config, state.blocks);
  if (is_bare_genesis(state, config)) {
    cache->undo.push_back(std::make_shared<const BlockUndo>());
    cache->latest_time.assign(1, 0);
  }
  // Stamping sets block_count, which has_undo() compares with the undo list: 1 and 1 for a bare
  // genesis, but 5 and 0 for a longer chain.
  stamp_chain_cache(*cache, state);
  state.cache.reset(std::move(cache));
  return *chain_cache_of(state);
}

void stamp_chain_cache(ChainCache& cache, const ChainState& state) {
  cache.block_count = state.blocks.size();
  cache.tip = tip_hash(state);
  cache.utxo_count = state.utxos.size();
}

void record_connected_block(ChainCache& cache, BlockUndo undo, std::uint32_t time) {
  // With 5 blocks stamped and 5 undos this appends the sixth; had the cache been stamped with 6
  // already, the block would be dropped here.
  if (!cache.has_undo()) return;
  // A running maximum: header times 100, 130, 120 after genesis give 0, 100, 130, 130.
  cache.latest_time.push_back(std::max(cache.latest_time.back(), time));
  cache.undo.push_back(std::make_shared<const BlockUndo>(std::move(undo)));
}

}  // namespace dax

#include "consensus/chain_cache.hpp"

#include <algorithm>

namespace dax {

ChainCacheSlot::ChainCacheSlot() = default;
ChainCacheSlot::~ChainCacheSlot() = default;
ChainCacheSlot::ChainCacheSlot(ChainCacheSlot&&) noexcept = default;
ChainCacheSlot& ChainCacheSlot::operator=(ChainCacheSlot&&) noexcept = default;

ChainCacheSlot::ChainCacheSlot(const ChainCacheSlot& other)
    : cache_(other.cache_ ? std::make_unique<ChainCache>(*other.cache_) : nullptr) {}

ChainCacheSlot& ChainCacheSlot::operator=(const ChainCacheSlot& other) {
  if (this != &other) cache_ = other.cache_ ? std::make_unique<ChainCache>(*other.cache_) : nullptr;
  return *this;
}

void ChainCacheSlot::reset(std::unique_ptr<ChainCache> cache) { cache_ = std::move(cache); }

ConsensusSettingsKey consensus_settings_key(const NodeConfig& config) {
  return ConsensusSettingsKey{config.network, config.consensus, config.features, config.kns, config.mur};
}

namespace {

bool describes(const ChainCache& cache, const ChainState& state, const NodeConfig& config) {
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
  ChainCache* cache = state.cache.get();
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
  stamp_chain_cache(*cache, state);
  state.cache.reset(std::move(cache));
  return *state.cache.get();
}

void stamp_chain_cache(ChainCache& cache, const ChainState& state) {
  cache.block_count = state.blocks.size();
  cache.tip = tip_hash(state);
  cache.utxo_count = state.utxos.size();
}

void record_connected_block(ChainCache& cache, BlockUndo undo, std::uint32_t time) {
  if (!cache.has_undo()) return;
  cache.latest_time.push_back(std::max(cache.latest_time.back(), time));
  cache.undo.push_back(std::make_shared<const BlockUndo>(std::move(undo)));
}

}  // namespace dax

#include "store/chain_store_probe.hpp"

#include <memory>
#include <utility>

#include "chain/storage.hpp"
#include "store/chain_store_internal.hpp"

namespace dax {

namespace chain_store_detail {

ChainLoadRoad& last_load_road() {
  static ChainLoadRoad road;
  return road;
}

}  // namespace chain_store_detail

ChainLoadRoad last_chain_load_road() {
  const StorageLock guard;
  return chain_store_detail::last_load_road();
}

Result<ChainState> load_chain_state_unserved(const NodeConfig& config, const Clock& clock, ChainLoadRoad* road) {
  using chain_store_detail::ValidatedChainCache;
  const StorageLock guard;
  ValidatedChainCache& cache = chain_store_detail::validated_cache();
  ChainLoadRoad& last_road = chain_store_detail::last_load_road();
  ValidatedChainCache kept = std::move(cache);
  const ChainLoadRoad kept_road = last_road;
  cache = ValidatedChainCache();
  last_road = ChainLoadRoad();
  Result<std::shared_ptr<const ChainState>> loaded = chain_store_detail::load_locked(config, clock, nullptr);
  cache = std::move(kept);
  if (road != nullptr) *road = last_road;
  last_road = kept_road;
  if (!loaded.ok()) return std::move(loaded).error().as_own_fault();
  return ChainState(*loaded.value());
}

}  // namespace dax

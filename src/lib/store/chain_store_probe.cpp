/*
 * Reports the road of the last load, and loads the chain as a process with nothing cached would,
 * under the storage lock.
 */
#include "store/chain_store_probe.hpp"

#include <memory>
#include <utility>

#include "chain/storage.hpp"
#include "store/chain_store_internal.hpp"

namespace dax {

ChainLoadRoad last_chain_load_road() {
  const StorageLock guard;
  return chain_store_detail::chain_store_engine().last_road;
}

Result<ChainState> load_chain_state_unserved(const NodeConfig& config, const Clock& clock, ChainLoadRoad* road) {
  using chain_store_detail::ChainStoreEngine;
  const StorageLock guard;
  ChainStoreEngine& engine = chain_store_detail::chain_store_engine();
  // An empty engine makes the load start from the files; the cache set aside returns below even
  // when it fails.
  ChainStoreEngine kept = std::exchange(engine, ChainStoreEngine());
  Result<std::shared_ptr<const ChainState>> loaded = chain_store_detail::load_locked(config, clock, nullptr);
  // Read before the restore, which overwrites this load's road.
  if (road != nullptr) *road = engine.last_road;
  engine = std::move(kept);
  if (!loaded.ok()) return std::move(loaded).error().as_own_fault();
  return ChainState(*loaded.value());
}

}  // namespace dax

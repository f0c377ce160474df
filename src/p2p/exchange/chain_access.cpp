#include "p2p/exchange/chain_access.hpp"

#include <memory>
#include <vector>

#include "chain/storage.hpp"
#include "consensus/chain_store.hpp"
#include "p2p/exchange/relay.hpp"

namespace dax::p2p {

Result<ChainTip> SharedChainAccess::tip() { return chain_.tip(); }

Status SharedChainAccess::read(const Reader& reader) { return chain_.read(reader); }

Status SharedChainAccess::change(const Editor& editor) {
  const std::vector<Transaction> taken_in = DAX_TRY(chain_.change(config_, editor));
  for (const Transaction& tx : taken_in) (void)relay_transaction_to_peers(config_, tx);
  return success();
}

Result<ChainTip> StoredChainAccess::tip() {
  const std::shared_ptr<const ChainState> stored = DAX_TRY(load_chain_state_shared(config_));
  return tip_.tip_of(stored->blocks);
}

Status StoredChainAccess::read(const Reader& reader) {
  const std::shared_ptr<const ChainState> stored = DAX_TRY(load_chain_state_shared(config_));
  return reader(*stored);
}

Status StoredChainAccess::change(const Editor& editor) {
  const StorageHold hold = DAX_TRY(StorageHold::acquire(config_.node.data_dir));
  ChainState own = DAX_TRY(load_chain_state(hold, config_));
  Result<bool> changed = editor(own);
  if (!changed.ok() || !changed.value()) {
    (void)return_unchanged_chain_state(hold, std::move(own));
    if (!changed.ok()) return std::move(changed).error();
    return success();
  }
  DAX_TRY(save_chain_state(hold, config_, std::move(own)));
  return success();
}

}  // namespace dax::p2p

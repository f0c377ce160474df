#include "p2p/exchange/chain_access.hpp"

#include <chrono>
#include <memory>
#include <vector>

#include "chain/storage.hpp"
#include "p2p/exchange/relay.hpp"
#include "p2p/state/node_chain_file.hpp"
#include "store/chain_store.hpp"

namespace dax::p2p {

Result<ChainTip> SharedChainAccess::tip() { return chain_.tip(); }

Status SharedChainAccess::read(const Reader& reader) { return chain_.read(reader); }

Status SharedChainAccess::change(const Editor& editor) { return relay_taken_in(chain_.change(config_, editor)); }

Status SharedChainAccess::change_nothing() { return chain_.change_nothing(config_); }

Status SharedChainAccess::change_catching_up(const Editor& editor) {
  return relay_taken_in(chain_.change_catching_up(config_, editor, peer_blocks_));
}

Status SharedChainAccess::save_owed() { return relay_taken_in(chain_.save_owed(config_)); }

void SharedChainAccess::expect_page() { chain_.expect_page(std::chrono::steady_clock::now() + answer_limit_); }

Status SharedChainAccess::relay_taken_in(Result<std::vector<Transaction>> taken_in) {
  if (!taken_in.ok()) return std::move(taken_in).error();
  for (const Transaction& tx : taken_in.value()) (void)relay_transaction_to_peers(config_, tx);
  return success();
}

Result<ChainTip> StoredChainAccess::tip() {
  if (kept_) return shared_chain_tip(kept_->blocks);
  const std::shared_ptr<const ChainState> stored = DAX_TRY(load_chain_state_shared(config_));
  return shared_chain_tip(stored->blocks);
}

Status StoredChainAccess::read(const Reader& reader) {
  if (kept_) return reader(*kept_);
  const std::shared_ptr<const ChainState> stored = DAX_TRY(load_chain_state_shared(config_));
  return reader(*stored);
}

Status StoredChainAccess::change(const Editor& editor) {
  return kept_ ? change_kept(editor, false) : change_file(editor, false);
}

Status StoredChainAccess::change_catching_up(const Editor& editor) {
  return kept_ ? change_kept(editor, true) : change_file(editor, true);
}

Status StoredChainAccess::change_file(const Editor& editor, bool catching_up) {
  const StorageHold hold = DAX_TRY(StorageHold::acquire(config_.node.data_dir));
  ChainState own = DAX_TRY(load_chain_state(hold, config_));
  saved_blocks_ = own.blocks.size();
  Result<bool> changed = editor(own);
  if (!changed.ok() || !changed.value()) {
    (void)return_unchanged_chain_state(hold, std::move(own));
    if (!changed.ok()) return std::move(changed).error();
    return success();
  }
  if (catching_up && !catch_up_save_due(own.blocks.size(), saved_blocks_, peer_blocks_)) {
    kept_base_mark_ = written_chain_file_mark(hold, config_);
    kept_ = std::move(own);
    return success();
  }
  DAX_TRY(save_chain_state(hold, config_, std::move(own)));
  return success();
}

Status StoredChainAccess::change_kept(const Editor& editor, bool catching_up) {
  // Blocks an editor connected before it failed stay, as they would in the file.
  Result<bool> changed = editor(*kept_);
  if (!changed.ok()) return std::move(changed).error();
  if (catching_up && !catch_up_save_due(kept_->blocks.size(), saved_blocks_, peer_blocks_)) return success();
  return save_owed();
}

Status StoredChainAccess::save_owed() {
  if (!kept_) return success();
  ChainState own = std::move(*kept_);
  kept_.reset();
  const StorageHold hold = DAX_TRY(StorageHold::acquire(config_.node.data_dir));
  // What another process saved meanwhile is taken in, not written away.
  if (kept_base_mark_ == 0 || kept_base_mark_ != written_chain_file_mark(hold, config_))
    (void)merge_with_chain_file(hold, config_, own, true);
  kept_base_mark_ = 0;
  const std::size_t blocks = own.blocks.size();
  auto saved = save_chain_state(hold, config_, std::move(own));
  if (!saved.ok()) {
    kept_ = std::move(own);
    return std::move(saved).error();
  }
  saved_blocks_ = blocks;
  return success();
}

}  // namespace dax::p2p

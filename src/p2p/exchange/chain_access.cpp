/*
 * Gives a peer conversation two ways to reach the chain. The shared form hands its work to the
 * node's chain object and relays the transactions that a save took in. The stored form works on
 * the chain file, or on a changed state it keeps in memory while pages are still coming. While
 * such a state is kept, reads and edits go to it, until save_owed writes it out.
 */
#include "p2p/exchange/chain_access.hpp"

#include <chrono>
#include <memory>
#include <vector>

#include "chain/storage.hpp"
#include "p2p/exchange/relay.hpp"
#include "p2p/state/node_chain_file.hpp"
#include "store/chain_store.hpp"

namespace dax::p2p {

// Copies inside the reader, because the chain is guarded only while the reader runs.
Result<std::vector<Transaction>> ChainAccess::mempool() {
  std::vector<Transaction> txs;
  DAX_TRY_STATUS(read([&](const ChainState& own) {
    txs = own.mempool;
    return success();
  }));
  return txs;
}

Result<ChainTip> SharedChainAccess::tip() { return chain_.tip(); }

Result<std::vector<Transaction>> SharedChainAccess::mempool() { return *chain_.mempool(); }

Status SharedChainAccess::read(const Reader& reader) { return chain_.read(reader); }

Status SharedChainAccess::change(const Editor& editor) { return relay_taken_in(chain_.change(config_, editor)); }

Status SharedChainAccess::change_nothing() { return chain_.change_nothing(config_); }

Status SharedChainAccess::change_catching_up(const Editor& editor) {
  return relay_taken_in(chain_.change_catching_up(config_, editor, peer_blocks_));
}

Status SharedChainAccess::save_owed() { return relay_taken_in(chain_.save_owed(config_)); }

// The steady clock keeps the deadline unaffected by changes to the system time.
void SharedChainAccess::expect_page() { chain_.expect_page(std::chrono::steady_clock::now() + answer_limit_); }

Status SharedChainAccess::relay_taken_in(Result<std::vector<Transaction>> taken_in) {
  if (!taken_in.ok()) return std::move(taken_in).error();
  // The relay result is dropped on purpose: the change has already succeeded, and a peer that
  // cannot be reached must not turn it into a failure.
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
  // Taken before the load and held to the end of the method, so loading, editing and saving form
  // one step towards other holders.
  const StorageHold hold = DAX_TRY(StorageHold::acquire(config_.node.data_dir));
  ChainState own = DAX_TRY(load_chain_state(hold, config_));
  // Records the loaded length before the editor runs, so that save_due below judges growth from
  // the file's state.
  ahead_.level(own.blocks.size());
  Result<bool> changed = editor(own);
  if (!changed.ok() || !changed.value()) {
    (void)return_unchanged_chain_state(hold, std::move(own));
    if (!changed.ok()) return std::move(changed).error();
    return success();
  }
  if (catching_up && !ahead_.save_due(own.blocks.size(), peer_blocks_)) {
    // Loaded under this hold, the state is the file's own.
    ahead_.keep(hold, config_, true);
    // From here on `kept_` is set, so later calls use it and do not load the file again.
    kept_ = std::move(own);
    return success();
  }
  DAX_TRY(save_chain_state(hold, config_, std::move(own)));
  return success();
}

Status StoredChainAccess::change_kept(const Editor& editor, bool catching_up) {
  // Blocks an editor connected before it failed stay, as they would in the file.
  Result<bool> changed = editor(*kept_);
  // The kept state is not dropped on this path, so save_owed can still write it.
  if (!changed.ok()) return std::move(changed).error();
  // A page kept on the pages kept already: the file they were kept on stays
  // their base.
  if (catching_up && !ahead_.save_due(kept_->blocks.size(), peer_blocks_)) return success();
  // Reached by every plain change(), even when the editor reports no change, since earlier pages
  // may still be owed.
  return save_owed();
}

Status StoredChainAccess::save_owed() {
  if (!kept_) return success();
  ChainState own = std::move(*kept_);
  // Moving out of an optional leaves it engaged, so without the reset later reads would see an
  // emptied state.
  kept_.reset();
  Result<StorageHold> held = StorageHold::acquire(config_.node.data_dir);
  if (!held.ok()) {
    // Dropped with the state: the next access reads the file.
    ahead_.drop();
    return std::move(held).error();
  }
  const StorageHold& hold = held.value();
  // What another process saved meanwhile is taken in, not written away.
  if (!ahead_.file_is_base(hold, config_)) (void)merge_with_chain_file(hold, config_, own, true);
  // Counted before the state is moved into the save.
  const std::size_t blocks = own.blocks.size();
  auto saved = save_chain_state(hold, config_, std::move(own));
  if (!saved.ok()) {
    // Puts the state back so that a later save_owed can try again; this needs save_chain_state to
    // leave `own` intact when it fails.
    kept_ = std::move(own);
    ahead_.forget_base();
    return std::move(saved).error();
  }
  ahead_.level(blocks);
  return success();
}

}  // namespace dax::p2p

/*
 * Reconciles the node's in-memory chain with the state read from the chain file and works out
 * whether memory must then be written back. The chains are settled first, and the file's mempool
 * is then offered to whichever chain memory ended up with. Memory is edited in place, and the
 * caller acts on save_due. A separate rule spaces out saves during catch-up.
 */
#include "p2p/state/node_chain_file.hpp"

#include <memory>
#include <set>

#include "chain/serialize.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/chain_extension.hpp"
#include "consensus/mempool.hpp"
#include "store/chain_store.hpp"

namespace dax::p2p {

std::vector<Transaction> admit_new_transactions(ChainState& state, const std::vector<Transaction>& file_mempool,
                                                const NodeConfig& config) {
  std::set<Hash256> known;
  for (const Transaction& tx : state.mempool) known.insert(transaction_id(tx));
  std::vector<Transaction> admitted;
  std::size_t offered = 0;
  for (const Transaction& tx : file_mempool) {
    // Refused transactions use up the limit too, so a file full of invalid ones cannot cause
    // unbounded admission work.
    if (offered >= config.mempool.max_transactions) break;
    // The insert also skips a txid repeated within the file, at no cost to the limit.
    if (!known.insert(transaction_id(tx)).second) continue;
    ++offered;
    if (accept_to_mempool(state, tx, config).ok()) admitted.push_back(tx);
  }
  return admitted;
}

bool within_memory_chain(const ChainState& file, const ChainState& memory) {
  return extends_chain(memory.blocks, file.blocks);
}

ReloadReport merge_with_chain_file(const StorageHold& hold, const NodeConfig& config, ChainState& memory,
                                   bool memory_changed) {
  ReloadReport report;
  auto loaded = load_chain_state_shared(hold, config);
  if (!loaded.ok()) {
    report.save_due = memory_changed;
    return report;
  }
  return merge_with_loaded_file(config, memory, *loaded.value(), memory_changed);
}

ReloadReport merge_with_loaded_file(const NodeConfig& config, ChainState& memory, const ChainState& file,
                                    bool memory_changed) {
  ReloadReport report;
  report.file_loaded = true;
  const bool within = within_memory_chain(file, memory);
  if (!within) {
    auto adopted = try_adopt_chain(memory, file.blocks, config, false);
    report.adopted = adopted.ok() && adopted.value();
    // When memory had changes of its own, the merge goes on, so that they still reach the file.
    if (report.adopted && !memory_changed) return report;
  }
  // Memory goes over the file; a payment a one-shot command put in the file's
  // mempool must not go with it.
  report.admitted = admit_new_transactions(memory, file.mempool, config);
  const bool lost = !within && !report.adopted;
  // With the file's chain within memory's, equal sizes mean equal chains.
  const bool behind = file.blocks.size() < memory.blocks.size();
  report.save_due = memory_changed || lost || behind || !report.admitted.empty();
  return report;
}

bool catch_up_save_due(std::size_t blocks, std::size_t saved, std::size_t peer_blocks) {
  // With 100 blocks saved, 199 wait and 200 go on to the next test; with none saved, every size
  // does.
  if (blocks < 2 * saved) return false;
  // At 200 blocks a peer tip of 350 defers the save, being within 400, while 500 does not; nor
  // does 0 or a tip already reached.
  const bool tip_before_next_doubling = peer_blocks > blocks && peer_blocks <= 2 * blocks;
  return !tip_before_next_doubling;
}

}  // namespace dax::p2p

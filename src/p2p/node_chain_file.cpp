/*
 * Merges the stored chain into the one in memory before memory is written over it. One storage
 * hold spans load, merge and save, so no other holder can write in between. Blocks are settled
 * first, then the file's pending transactions are offered to the resulting state.
 */
#include "p2p/node_chain_file.hpp"

#include <memory>
#include <set>

#include "chain/serialize.hpp"
#include "chain/storage.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/chain_store.hpp"
#include "consensus/mempool.hpp"

namespace dax::p2p {

std::vector<Transaction> admit_new_transactions(ChainState& state, const std::vector<Transaction>& file_mempool,
                                                const NodeConfig& config) {
  std::set<Hash256> known;
  for (const Transaction& tx : state.mempool) known.insert(transaction_id(tx));
  std::vector<Transaction> admitted;
  std::size_t offered = 0;
  for (const Transaction& tx : file_mempool) {
    // Refused offers count, known ones do not: with a limit of 2, one known and three new
    // transactions, the third new one is not tried.
    if (offered >= config.mempool.max_transactions) break;
    if (!known.insert(transaction_id(tx)).second) continue;
    ++offered;
    if (accept_to_mempool(state, tx, config).ok()) admitted.push_back(tx);
  }
  return admitted;
}

bool within_memory_chain(const ChainState& file, const ChainState& memory) {
  const std::size_t n = file.blocks.size();
  if (n == 0) return true;
  if (n > memory.blocks.size()) return false;
  // Only one position is compared: 3 file blocks against 5 in memory check index 2.
  return block_header_hash(memory.blocks[n - 1].header) == tip_hash(file);
}

Result<std::vector<Transaction>> save_node_chain(const NodeConfig& config, ChainState& memory) {
  const StorageHold hold = DAX_TRY(StorageHold::acquire(config.node.data_dir));
  std::vector<Transaction> admitted;
  auto loaded = load_chain_state_shared(hold, config);
  if (loaded.ok()) {
    const ChainState& file = *loaded.value();
    // A chain that loses against memory is refused here and written over.
    if (!within_memory_chain(file, memory)) (void)try_adopt_chain(memory, file.blocks, config, false);
    // Runs after adoption, which may have changed the state that admission checks against.
    admitted = admit_new_transactions(memory, file.mempool, config);
  }
  DAX_TRY_STATUS(save_chain_state(hold, config, memory));
  return admitted;
}

}  // namespace dax::p2p

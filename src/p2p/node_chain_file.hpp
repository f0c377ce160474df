// The node's in-memory chain and "chain.json", which other processes on the
// same data directory (one-shot commands, a desktop program) write as well.
//
// Whatever the node writes to the file goes through one storage hold that
// first takes in what the file gained since the node last looked: a chain the
// file holds that chain adoption prefers, and the transactions of its mempool
// that memory lacks. So a payment or block another process has just saved is
// never written away by the node's own save. Called under the chain lock
// (chain lock, then storage lock).
#pragma once

#include <vector>

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "util/error.hpp"

namespace dax::p2p {

// Offers the transactions of `file_mempool` whose txids `state`'s mempool
// lacks, at most mempool.max_transactions of them in file order, to mempool
// admission; gives those admitted.
std::vector<Transaction> admit_new_transactions(ChainState& state, const std::vector<Transaction>& file_mempool,
                                                const NodeConfig& config);

// Whether the file's chain is memory's own chain or one of its beginnings:
// then the file has no block memory lacks.
bool within_memory_chain(const ChainState& file, const ChainState& memory);

// Saves `memory` over "chain.json" after taking in, under the same hold, what
// the file holds and memory lacks (a file that cannot be loaded is simply
// written over). Gives the transactions taken in, which the caller relays once
// it has released the chain lock.
Result<std::vector<Transaction>> save_node_chain(const NodeConfig& config, ChainState& memory);

}  // namespace dax::p2p

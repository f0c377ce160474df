// The node's in-memory chain and "chain.json", which other processes on the
// same data directory (one-shot commands, a desktop program) write as well.
//
// Whatever the node writes to the file first takes in, under the same storage
// hold, what the file gained since the node last looked: a chain the file
// holds that chain adoption prefers, and the transactions of its mempool that
// memory lacks. So a payment or block another process has just saved is never
// written away by the node's own save.
#pragma once

#include <cstddef>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/storage.hpp"
#include "config/node_config.hpp"

namespace dax::p2p {

// What one merge of memory with "chain.json" did.
struct ReloadReport {
  bool file_loaded = false;
  bool adopted = false;                    // memory took the file's chain
  bool saved = false;                      // memory was written over the file
  std::vector<Transaction> admitted = {};  // file transactions taken into memory's mempool
  // Memory holds what the file lacks and is to be written over it.
  bool save_due = false;
};

// Offers the transactions of `file_mempool` whose txids `state`'s mempool
// lacks, at most mempool.max_transactions of them in file order, to mempool
// admission; gives those admitted.
std::vector<Transaction> admit_new_transactions(ChainState& state, const std::vector<Transaction>& file_mempool,
                                                const NodeConfig& config);

// Whether the file's chain is memory's own chain or one of its beginnings:
// then the file has no block memory lacks.
bool within_memory_chain(const ChainState& file, const ChainState& memory);

// Takes into `memory` what "chain.json", loaded under `hold`, holds and memory
// lacks. A file chain with blocks memory lacks goes to chain adoption; when it
// was adopted into a memory that had not changed, memory is the file and
// nothing more is done. Otherwise the file's mempool transactions that memory
// lacks are admitted, and a save is due when memory changed, when the file's
// chain lost or is behind, or when a transaction was admitted. A file that
// cannot be loaded is left as it is unless memory changed. Saves nothing.
ReloadReport merge_with_chain_file(const StorageHold& hold, const NodeConfig& config, ChainState& memory,
                                   bool memory_changed);

// The same with the file's state the caller already loaded under its hold.
ReloadReport merge_with_loaded_file(const NodeConfig& config, ChainState& memory, const ChainState& file,
                                    bool memory_changed);

// Whether a chain of `blocks` that a peer's pages grew, with more pages
// coming, is saved now, `saved` being the blocks of the last save and
// `peer_blocks` those the peer said it holds (0 for none): once the chain has
// doubled since, so that catching up writes a small multiple of the final
// file where a save per page would write it over and over; but not when the
// peer's tip comes before the next doubling, as the save at the end of its
// pages then follows soon. A peer that told less than it sends is saved at
// every doubling all the same.
bool catch_up_save_due(std::size_t blocks, std::size_t saved, std::size_t peer_blocks);

}  // namespace dax::p2p

// Mempool admission: the only way a transaction enters a chain state's pool.
#pragma once

#include <vector>

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "util/error.hpp"

namespace dax {

// Appends `tx` to the mempool when it passes every admission check; gives its
// txid. On failure the state is unchanged.
Result<Hash256> accept_to_mempool(ChainState& state, Transaction tx, const NodeConfig& config);

// Empties the pool and fills it again from `offered`, in order: each
// transaction is admitted as accept_to_mempool would admit it behind those
// admitted before it (MUR they credit counts as pending), and so is one whose
// inputs are found in the chain and among the outputs of those admitted
// before it (a payment of abandoned blocks behind its parent); the others are
// dropped silently. Used whenever the chain under the pool changes.
void refill_mempool(ChainState& state, std::vector<Transaction> offered, const NodeConfig& config);

}  // namespace dax

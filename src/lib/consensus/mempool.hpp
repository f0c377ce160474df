// Mempool admission: the only way a transaction enters a chain state's pool.
#pragma once

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "util/error.hpp"

namespace dax {

// Appends `tx` to the mempool when it passes every admission check; gives its
// txid. On failure the state is unchanged.
Result<Hash256> accept_to_mempool(ChainState& state, Transaction tx, const NodeConfig& config);

}  // namespace dax

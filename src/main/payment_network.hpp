// The peer work of the commands that make transactions: synchronising before
// and after a payment and offering a transaction to peers. Each step has one
// entry here, so the peer-to-peer client plugs in at these points only.
#pragma once

#include <cstdint>

#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "util/error.hpp"

namespace dax {

struct SyncPlan {
  unsigned passes;
  std::uint32_t pause_ms;
};

// Before a transaction is built ("send", "send-mur", "kns-register").
inline constexpr SyncPlan kPreSendSync{3, 250};
// After "send" has offered its transaction.
inline constexpr SyncPlan kPostSendSync{2, 250};

// Synchronises "chain.json" with peers; callers only call it when
// `p2p.enabled` is set, and treat a failure as a warning.
Status sync_for_payment(const NodeConfig& config, SyncPlan plan);

// Offers an admitted and saved transaction to peers over fresh connections;
// gives the number of peers it was written to. With `p2p.enabled` false it
// contacts nobody and gives 0.
Result<std::uint64_t> broadcast_transaction_to_peers(const NodeConfig& config, const Transaction& tx);

}  // namespace dax

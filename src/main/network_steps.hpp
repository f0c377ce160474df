// The synchronisation steps of the one-shot commands: how many passes each
// runs and how far apart. The commands offer what they made through the
// relays of p2p/exchange/relay.hpp.
#pragma once

#include <cstdint>

#include "config/node_config.hpp"
#include "util/error.hpp"

namespace dax {

struct SyncPlan {
  unsigned passes;
  std::uint32_t pause_ms;
  // The peers' lists were taken by the synchronisation just before: a peer
  // that tells the own tip has nothing more to give.
  bool tip_only = false;
};

// Before a transaction is built ("send", "send-mur", "kns-register").
inline constexpr SyncPlan kPreSendSync{3, 250};
// After "send" has offered its transaction, which the peers may still be
// saving.
inline constexpr SyncPlan kPostSendSync{2, 250, true};
// Before each block "mine" searches for.
inline constexpr SyncPlan kMineSync{4, 350};

// Synchronises "chain.json" with peers; the report is not needed by any
// command, only whether it failed.
Status sync_step(const NodeConfig& config, SyncPlan plan);

}  // namespace dax

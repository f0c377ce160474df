// One-shot synchronisation with peers for programs that do not run a node:
// fresh connections to the candidate peers, one after another, working on
// "chain.json" only (every change is saved at once), never on a running
// node's memory.
#pragma once

#include <cstdint>
#include <string>

#include "config/node_config.hpp"
#include "util/error.hpp"

namespace dax::p2p {

struct SyncReport {
  std::uint64_t peers_contacted = 0;
  std::uint64_t peer_errors = 0;
  std::uint32_t best_peer_height = 0;
  std::uint64_t chains_adopted = 0;
  std::uint64_t blocks_connected = 0;
  std::uint64_t txs_accepted = 0;
  std::uint32_t height = 0;
  std::string tip_hash;
};

// Up to `passes` passes (at least 1), `pause_ms` (below 1000) after each; two
// quiet passes in a row end it early. The first error of a pass is returned.
Result<SyncReport> sync_with_peers(const NodeConfig& config, unsigned passes, std::uint32_t pause_ms);

// One pass over the candidate peers; height and tip from "chain.json" after it.
Result<SyncReport> sync_round(const NodeConfig& config);

// Sets height and tip_hash from "chain.json" as it is now.
Result<SyncReport> finish_sync_report(const NodeConfig& config, SyncReport report);

}  // namespace dax::p2p

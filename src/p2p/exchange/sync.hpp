// One-shot synchronisation with peers for programs that do not run a node:
// fresh connections to the candidate peers, one after another, working on
// "chain.json" only, never on a running node's memory. Every change is saved
// at once, except the pages of a chain still coming, saved as the chain
// doubles and once the peer has sent them all.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "config/node_config.hpp"
#include "p2p/exchange/exchange_stop.hpp"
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

// The time limits of a synchronisation and its pause between passes. Tests
// shorten them. An exchange with a peer ends before its limits once the peer
// has answered everything (see peer_answers.hpp); the limits bound a peer that
// never does.
struct SyncTimings {
  // Connecting to one candidate.
  std::chrono::milliseconds connect_limit{3000};
  // Receive and send limit of a peer's connection; a read that waits this long
  // ends the exchange with that peer.
  std::chrono::milliseconds io_limit{8000};
  // How long a peer's messages are read after the opening, or after the
  // latest page that brought blocks; tested before each read.
  std::chrono::milliseconds window{10000};
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // Set: once asked, no further candidate is dialled, no further pass runs,
  // and the exchange under way ends at its next read.
  std::shared_ptr<ExchangeStop> stop;
  // For a caller that took the peers' addresses, peer lists and mempools
  // moments before: an exchange ends as soon as the peer tells the own tip,
  // without waiting for the rest of its answers (a peer busy saving what it
  // was just given would keep them back until its save is done). A pass
  // after a quiet one is taken so anyway.
  bool tip_only = false;
};

// Up to `passes` passes (at least 1), `pause_ms` (below 1000) after each; two
// quiet passes in a row end it early, without the pause. With the
// peer-to-peer section off no pass runs and nothing is waited for. A pass is
// quiet when
// it neither adopted a chain nor connected a block and the tip stayed where it
// was before the pass and after the previous one; the pass after a quiet one
// takes only the tip (SyncTimings::tip_only). The counters are summed
// (saturating), best_peer_height is the largest of the passes; height and tip
// come from "chain.json" at the end. The first error of a pass is returned.
Result<SyncReport> sync_with_peers(const NodeConfig& config, unsigned passes, std::uint32_t pause_ms);
Result<SyncReport> sync_with_peers(const NodeConfig& config, unsigned passes, std::uint32_t pause_ms,
                                   const SyncTimings& timings);

// One pass over the first max(p2p.max_outbound_peers, 1) candidate peers,
// one after another; height and tip from "chain.json" after it. A candidate
// that is the node itself or cannot be connected is skipped, and so is one
// whose connection is closed, reset or stalls under a send, in the opening or
// later (counted in peer_errors). The error of a message's handling (a
// version of another network, a chain page that is too large or invalid, a
// file that cannot be read or written) ends it; a failed relay, a rejected
// transaction and a peer that leaves do not.
Result<SyncReport> sync_round(const NodeConfig& config);
Result<SyncReport> sync_round(const NodeConfig& config, const SyncTimings& timings);

// Sets height and tip_hash from "chain.json" as it is now.
Result<SyncReport> finish_sync_report(const NodeConfig& config, SyncReport report);

}  // namespace dax::p2p

// Node mode: one process as a long-running peer of the network.
//
// The start loads the chain and the peer book, binds the listener and starts
// the listener thread (and, on "regtest-lan", LAN discovery). Then every pass
// dials known peers that have no running connection, takes in what other
// processes on the same data directory wrote to "chain.json" (a longer chain,
// new mempool transactions) or writes the node's own chain back over a file
// that lost, and prints one status line.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "config/node_config.hpp"
#include "p2p/node/lan_discovery.hpp"
#include "p2p/state/node_chain_file.hpp"
#include "p2p/state/node_shared.hpp"
#include "util/error.hpp"

namespace dax::p2p {

inline constexpr const char* kNodeModeDisabled = "p2p.enabled=false in config; set it true for node mode";

// Tests shorten the pause between passes and point LAN discovery at a free
// port on 127.0.0.1; an embedding program learns when the node serves.
struct NodeOptions {
  // None: pass_pause of the configuration.
  std::optional<std::chrono::milliseconds> pass_pause;
  LanDiscoverySettings lan;
  // Called once on the node's thread after the chain is loaded, the listener
  // is bound and its thread runs, before the first pass.
  std::function<void()> on_listening = {};
};

// Runs the node on the calling thread until the process ends, printing to
// `out`. Returns only when the start fails: kNodeModeDisabled, the errors of
// loading the chain or the peer book, or "failed to bind p2p listener on {}".
Status run_p2p_node(NodeConfig config, std::ostream& out);

// The same on `shared` (fresh), until shared->request_stop(); the node's
// threads are left to the caller to wait for.
Status run_p2p_node_until_stopped(NodeConfig config, const std::shared_ptr<NodeShared>& shared, std::ostream& out,
                                  const NodeOptions& options = {});

// Ends a node asked to stop (or stops it): waits up to `limit` for its
// threads, each session saving the pages it kept back as it ends, then saves
// what memory still holds that "chain.json" lacks. Gives the failure of that
// save.
Status finish_stopped_node(const NodeConfig& config, NodeShared& shared, std::chrono::milliseconds limit);

// One pass without its pause: dialling, the save of a stalled run of pages,
// reload, status line.
void node_pass(const NodeConfig& config, const std::shared_ptr<NodeShared>& shared, std::ostream& out);

// Dials, in an order of its own, the known addresses that are not the
// node's own and have no running connection, and starts an outbound session
// for each that answers within 3 s, until p2p.max_outbound_peers of them have
// answered in this pass or p2p.max_outbound_peers outbound sessions are
// running. Gives the number of sessions started.
std::size_t dial_known_peers(const NodeConfig& config, const std::shared_ptr<NodeShared>& shared);

// Compares "chain.json" with memory (SharedChain::reload): a file with blocks
// memory lacks goes to chain adoption; when memory wins, the file's mempool
// transactions that memory lacks are admitted first and memory is written
// over the file. A file that is memory's chain or an earlier part of it has
// those transactions admitted; memory is saved when any was, or when the file
// is behind. An unloadable file is left as it is. Nothing is relayed here.
ReloadReport reload_chain_file(const NodeConfig& config, NodeShared& shared);

// "p2p status height={} tip={} peers={} active={}" (NodeShared::status).
std::string node_status_line(NodeShared& shared);

// p2p.connect_interval_secs clamped to 1 to 3 seconds.
std::chrono::seconds pass_pause(const NodeConfig& config);

}  // namespace dax::p2p

#include "p2p/node/node.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <ostream>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "chain/storage.hpp"
#include "p2p/exchange/relay.hpp"
#include "p2p/exchange/session.hpp"
#include "p2p/node/listener.hpp"
#include "p2p/peers/node_identity.hpp"
#include "p2p/peers/peer_book.hpp"
#include "platform/memory.hpp"
#include "platform/net.hpp"
#include "store/chain_store.hpp"

namespace dax::p2p {
namespace {

// A node that cannot start its threads cannot serve; nothing is left to
// recover, so the process ends.
[[noreturn]] void thread_start_failed(std::string_view thread) {
  fmt::print(stderr, "p2p node: failed to start the {} thread\n", thread);
  std::fflush(stderr);
  std::abort();
}

void print_line(std::ostream& out, const std::string& line) { out << line << '\n' << std::flush; }

// The peer book and the bootstrap entries become KnownPeers, and the merged
// set is written back.
Status load_known_peers(const NodeConfig& config, NodeShared& shared) {
  PeerAddrSet known = DAX_TRY(load_peer_book(config));
  const OwnAddrs own(config);
  for (const std::string& entry : bootstrap_peers(config))
    if (!own.contains(entry)) known.insert(normalize_peer_addr(entry));
  {
    MutexLock guard(shared.known.lock);
    shared.known.addrs = std::move(known);
  }
  return save_known_peers(config, shared.known);
}

Result<platform::TcpListener> bind_listener(const NodeConfig& config) {
  auto bound = platform::TcpListener::bind(config.p2p.bind);
  if (!bound.ok())
    return std::move(bound).error().context(fmt::format("failed to bind p2p listener on {}", config.p2p.bind));
  platform::TcpListener listener = std::move(bound).value();
  DAX_TRY_STATUS(listener.set_nonblocking(true));
  return listener;
}

void print_start_lines(const NodeConfig& config, std::ostream& out) {
  print_line(out, fmt::format("DAX P2P node listening on {}", config.p2p.bind));
  const bool lan = config.network.name == kLanDiscoveryNetwork;
  print_line(out, fmt::format("Network={} advertise_addr={} automatic_discovery={} public_seed_domains={}",
                              config.network.name, advertised_addr(config), lan ? "lan" : "dns",
                              bootstrap_peers(config).size()));
}

bool has_running_connection(NodeShared& shared, const std::string& addr) {
  MutexLock guard(shared.active.lock);
  return shared.active.addrs.contains(addr);
}

}  // namespace

Status run_p2p_node(NodeConfig config, std::ostream& out) {
  return run_p2p_node_until_stopped(std::move(config), std::make_shared<NodeShared>(), out);
}

Status run_p2p_node_until_stopped(NodeConfig config, const std::shared_ptr<NodeShared>& shared, std::ostream& out,
                                  const NodeOptions& options) {
  if (!config.p2p.enabled) return Error(kNodeModeDisabled);
  // Before the node's threads start, so that none of them has an arena of
  // its own.
  platform::bound_allocator_for_server();
  // A node rewrites the chain on every block: past the page cache, that
  // costs a fraction of the processor time (chain/storage.hpp).
  set_chain_document_caching(platform::Caching::Bulk);
  // Shared with the process's loaded chain: while memory is the file, one state.
  shared->chain.replace(DAX_TRY(load_chain_state_shared(config)));
  DAX_TRY_STATUS(load_known_peers(config, *shared));
  platform::TcpListener listener = DAX_TRY(bind_listener(config));

  if (config.network.name == kLanDiscoveryNetwork) {
    const bool started =
        shared->spawn("dax-lan", [config = clone_node_config(config), shared, lan = options.lan]() mutable {
          lan_discovery_thread(std::move(config), shared, std::move(lan));
        });
    if (!started) thread_start_failed("LAN discovery");
  }
  if (!start_p2p_listener(clone_node_config(config), std::move(listener), shared)) thread_start_failed("listener");
  print_start_lines(config, out);
  if (options.on_listening) options.on_listening();

  const std::chrono::milliseconds pause = options.pass_pause.value_or(pass_pause(config));
  while (!shared->stop_requested()) {
    // A pass that runs out of memory is let go; the next one tries again.
    try {
      node_pass(config, shared, out);
    } catch (const std::bad_alloc&) {
      std::fputs("p2p node pass skipped: out of memory\n", stderr);
    }
    shared->pause(pause);
  }
  return success();
}

void node_pass(const NodeConfig& config, const std::shared_ptr<NodeShared>& shared, std::ostream& out) {
  (void)dial_known_peers(config, shared);
  // Pages kept back by a run that stalled are written before the status line
  // tells their height again; a failed save is tried again next pass.
  if (auto stalled = shared->chain.save_stalled(config); stalled.ok())
    for (const Transaction& tx : stalled.value()) (void)relay_transaction_to_peers(config, tx);
  const ReloadReport reload = reload_chain_file(config, *shared);
  // Only the newly admitted ones: the rest of the mempool has been relayed
  // already by whoever admitted it.
  for (const Transaction& tx : reload.admitted) (void)relay_transaction_to_peers(config, tx);
  // What the sessions' relays and this pass built transiently goes back.
  if (shared->chain.take_changed()) platform::release_free_memory();
  print_line(out, node_status_line(*shared));
}

Status finish_stopped_node(const NodeConfig& config, NodeShared& shared, std::chrono::milliseconds limit) {
  shared.request_stop();
  (void)shared.wait_for_threads(limit);
  // Taken in from the file, they are in it already: nothing to relay.
  Result<std::vector<Transaction>> saved = shared.chain.save_owed(config);
  if (!saved.ok()) return std::move(saved).error();
  return success();
}

std::size_t dial_known_peers(const NodeConfig& config, const std::shared_ptr<NodeShared>& shared) {
  std::vector<std::string> snapshot;
  {
    MutexLock guard(shared->known.lock);
    snapshot.assign(shared->known.addrs.begin(), shared->known.addrs.end());
  }
  // In the set's text order every node would dial the same few first and
  // fill their slots while the rest go unasked.
  thread_local std::mt19937_64 shuffle_bits{std::random_device{}()};
  std::shuffle(snapshot.begin(), snapshot.end(), shuffle_bits);
  // Only this loop starts outbound sessions: below the cap a refused start is
  // a thread that could not be started.
  const std::size_t cap = std::min<std::size_t>(config.p2p.max_outbound_peers, kMaxOutboundSessions);
  std::size_t started = 0;
  for (const std::string& addr : snapshot) {
    if (started >= config.p2p.max_outbound_peers || shared->stop_requested()) break;
    if (shared->outbound_sessions.load() >= cap) break;
    if (is_self_addr(config, addr) || has_running_connection(*shared, addr)) continue;
    auto connected = connect_peer(addr, kOutboundConnectLimit);
    if (!connected.ok()) continue;
    if (!start_outbound_peer(std::move(connected).value(), addr, clone_node_config(config), shared))
      thread_start_failed("outbound connection");
    ++started;
  }
  return started;
}

ReloadReport reload_chain_file(const NodeConfig& config, NodeShared& shared) { return shared.chain.reload(config); }

std::string node_status_line(NodeShared& shared) {
  const NodeStatus status = shared.status();
  return fmt::format("p2p status height={} tip={} peers={} active={}", status.height, status.tip_hash,
                     status.known_peers, status.active_peers);
}

std::chrono::seconds pass_pause(const NodeConfig& config) {
  return std::chrono::seconds(std::clamp<std::uint64_t>(config.p2p.connect_interval_secs, 1, 3));
}

}  // namespace dax::p2p

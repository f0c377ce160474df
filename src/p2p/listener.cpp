/*
 * Accepts inbound peer connections and serves each on a thread of its own. The accept loop counts
 * a connection in inbound_sessions before its thread starts, and the thread gives the place back
 * when its session ends, so the count the loop compares with the limit includes sessions still
 * starting.
 */
#include "p2p/listener.hpp"

#include <fmt/format.h>

#include "p2p/framing.hpp"
#include "p2p/session.hpp"

namespace dax::p2p {

void run_inbound_peer(NodeConfig config, platform::Accepted connection, std::shared_ptr<NodeShared> shared) {
  const std::string addr = connection.remote.to_string();
  Status ended = serve_peer_connection(std::move(connection.socket), addr, false, config, *shared);
  if (!ended.ok() && !is_benign_disconnect(ended.error()))
    fmt::print(stderr, "{}\n", session_end_line("inbound", addr, ended.error()));
  // Reached after a clean end and after an error alike; returning earlier would keep the place
  // taken and slowly use up max_inbound_peers.
  shared->inbound_sessions.fetch_sub(1);
}

void run_p2p_listener(NodeConfig config, platform::TcpListener listener, std::shared_ptr<NodeShared> shared) {
  while (!shared->stop_requested()) {
    auto accepted = listener.accept();
    if (!accepted.ok()) {
      // No connection is waiting: the short pause keeps the loop from spinning and lets it look at
      // the stop request again.
      if (accepted.error().kind() == ErrorKind::WouldBlock) {
        shared->pause(shared->timings.accept_poll);
      } else {
        fmt::print(stderr, "p2p accept error: {}\n", accepted.error().message());
        shared->pause(shared->timings.accept_retry);
      }
      continue;
    }
    // Over the limit the connection is dropped here, unanswered.
    if (shared->inbound_sessions.load() >= config.p2p.max_inbound_peers) continue;
    // Counted before the spawn, since a short session could otherwise subtract its place before it
    // was added.
    shared->inbound_sessions.fetch_add(1);
    const bool started = shared->spawn(
        [config, connection = std::move(accepted).value(), shared]() mutable {
          run_inbound_peer(std::move(config), std::move(connection), shared);
        });
    // A thread that cannot start costs this one connection, not the node.
    if (!started) shared->inbound_sessions.fetch_sub(1);
  }
}

bool start_p2p_listener(const NodeConfig& config, platform::TcpListener listener,
                        const std::shared_ptr<NodeShared>& shared) {
  return shared->spawn([config, listener = std::move(listener), shared]() mutable {
    run_p2p_listener(std::move(config), std::move(listener), shared);
  });
}

}  // namespace dax::p2p

#include "p2p/node/listener.hpp"

#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "p2p/wire/framing.hpp"
#include "p2p/exchange/session.hpp"

namespace dax::p2p {

void run_inbound_peer(NodeConfig config, platform::Accepted connection, std::shared_ptr<NodeShared> shared,
                      std::uint64_t slot) {
  const std::string addr = connection.remote.to_string();
  const PeerEvents events{
      .version_passed = [&] { shared->inbound.version_passed(slot); },
      .gave_news = [&] { shared->inbound.gave_news(slot, InboundSlots::Clock::now()); },
  };
  Status ended = serve_peer_connection(std::move(connection.socket), addr, false, config, *shared, events);
  if (!ended.ok() && !is_benign_disconnect(ended.error()))
    fmt::print(stderr, "{}\n", session_end_line("inbound", addr, ended.error()));
  shared->inbound.release(slot);
  shared->inbound_sessions.fetch_sub(1);
}

namespace {

// A displaced session finishes the message under way before it ends; one slow
// to end costs the connection that displaced it this much at most.
constexpr std::chrono::milliseconds kDisplacedSessionWait{200};
// How often the session count is looked at meanwhile: an ended session is
// seen within a small share of the wait.
constexpr std::chrono::milliseconds kDisplacedSessionPoll{2};

// A connection that took the slot of another waits until that session has
// ended, so that the node does not serve more sessions than its slots.
void wait_for_displaced_sessions(const NodeConfig& config, NodeShared& shared) {
  const std::size_t slots = config.p2p.max_inbound_peers + shared.inbound_policy.extra_slots;
  constexpr auto polls = kDisplacedSessionWait / kDisplacedSessionPoll;
  for (std::int64_t i = 0; i < polls && shared.inbound_sessions.load() >= slots && !shared.stop_requested(); ++i)
    shared.pause(kDisplacedSessionPoll);
}

}  // namespace

void run_p2p_listener(NodeConfig config, platform::TcpListener listener, std::shared_ptr<NodeShared> shared) {
  // request_stop shuts the listening socket down, which ends a wait at once.
  if (!shared->track_connection(listener.socket())) return;
  while (!shared->stop_requested()) {
    // A connection that has not shown its version within the read limit
    // holds no slot: half-open connections cannot lock peers out.
    const InboundSlots::Clock::time_point now = InboundSlots::Clock::now();
    shared->inbound.close_unversioned(now, shared->timings.io_limit);
    shared->inbound.settle(config.p2p.max_inbound_peers, shared->inbound_policy, now);
    auto accepted = listener.accept();
    if (!accepted.ok()) {
      if (accepted.error().kind() == ErrorKind::WouldBlock) {
        // A connection is taken as soon as it is pending; the limit only
        // brings the unversioned check round again.
        if (!listener.wait_pending(shared->timings.accept_poll).ok()) shared->pause(shared->timings.accept_poll);
      } else if (!shared->stop_requested()) {
        fmt::print(stderr, "p2p accept error: {}\n", accepted.error().message());
        shared->pause(shared->timings.accept_retry);
      }
      continue;
    }
    // Without a slot the connection is dropped here, unanswered.
    const std::optional<std::uint64_t> slot = shared->inbound.claim(
        accepted.value().socket, config.p2p.max_inbound_peers, shared->inbound_policy, InboundSlots::Clock::now());
    if (!slot) continue;
    wait_for_displaced_sessions(config, *shared);
    shared->inbound_sessions.fetch_add(1);
    const bool started = shared->spawn(
        "dax-inbound", [config, connection = std::move(accepted).value(), shared, slot = *slot]() mutable {
          run_inbound_peer(std::move(config), std::move(connection), shared, slot);
        });
    // A thread that cannot start costs this one connection, not the node.
    if (!started) {
      shared->inbound.release(*slot);
      shared->inbound_sessions.fetch_sub(1);
    }
  }
  shared->untrack_connection(listener.socket());
}

bool start_p2p_listener(const NodeConfig& config, platform::TcpListener listener,
                        const std::shared_ptr<NodeShared>& shared) {
  return shared->spawn("dax-listener", [config, listener = std::move(listener), shared]() mutable {
    run_p2p_listener(std::move(config), std::move(listener), shared);
  });
}

}  // namespace dax::p2p

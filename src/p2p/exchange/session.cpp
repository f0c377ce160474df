/*
 * Carries a peer connection from its start to its close. An outbound one first takes a slot in a
 * shared count and gets its own thread; any connection then has its time limits set, its address
 * claimed and its handle tracked before a session runs on it. The session sends its opening
 * messages, then reads and handles one message at a time until the stream ends or an error comes
 * up. Claim and tracking are undone in reverse order on the way out, and only then is the
 * connection closed.
 */
#include "p2p/exchange/session.hpp"

#include <chrono>
#include <new>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "p2p/exchange/chain_access.hpp"
#include "p2p/wire/framing.hpp"
#include "p2p/peers/peer_addr.hpp"
#include "p2p/peers/peer_addresses.hpp"
#include "p2p/wire/peer_text.hpp"

namespace dax::p2p {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Holds references to the connection, config and shared state, so all of them must outlive it.
// Member order matters: `handler_` is built from `chain_` and `addresses_` and sends through
// `writer_`, so it stays declared after them. The send callback captures `this`, so a session must
// stay where it was built.
class Session {
 public:
  Session(const platform::Socket& connection, const std::string& addr, bool outbound, const NodeConfig& config,
          NodeShared& shared, const PeerEvents& events)
      : conn_(connection),
        writer_(connection),
        config_(config),
        shared_(shared),
        chain_(config, shared.chain, shared.timings.io_limit),
        addresses_(config, shared.known),
        handler_(
            config, addr, session_handling(outbound), chain_, addresses_,
            [this](const WireMessage& message) { return send(message); }, events) {}

  Status run() {
    DAX_TRY_STATUS(open());
    // The ending is kept rather than returned at once, so that the handler's finish runs after a
    // failed loop too. The result of finish is dropped: callers see why reading stopped.
    Status ended = read_loop();
    try {
      (void)handler_.finish();
    } catch (const std::bad_alloc&) {
      // The gathered fork is let go with the session.
    }
    return ended;
  }

 private:
  Status send(const WireMessage& message) { return send_wire_message(writer_, message); }

  Status open() {
    DAX_TRY_STATUS(handler_.open());
    // Reading goes through a second handle, made only after the opening messages have gone out.
    platform::Socket reading = DAX_TRY(conn_.try_clone());
    reader_.emplace(std::move(reading));
    last_refresh_ = SteadyClock::now();
    return success();
  }

  Status read_loop() {
    for (;;) {
      // A failed allocation while a message is read or handled is that
      // peer's error: its session ends, the node goes on.
      try {
        if (!DAX_TRY(read_and_handle())) return success();
      } catch (const std::bad_alloc&) {
        return Error(std::string(kOutOfMemory));
      }
    }
  }

  // One message read and handled (or a quiet wait); false once the peer's
  // stream has ended.
  Result<bool> read_and_handle() {
    auto message = read_wire_message(*reader_, config_.p2p.max_message_bytes, handled_list_limits(config_));
    if (!message.ok()) {
      Error e = std::move(message).error();
      // A read that times out is only a quiet wait. Refreshes happen here alone, so their timing
      // follows the read limit: with a 2 s limit and `refresh_after` at 5 s, quiet reads ending at
      // 2, 4 and 6 s give a refresh at 6 s.
      if (is_time_out(e)) {
        if (SteadyClock::now() - last_refresh_ >= shared_.timings.refresh_after) {
          DAX_TRY_STATUS(handler_.refresh());
          last_refresh_ = SteadyClock::now();
        }
        return true;
      }
      if (e.kind() == ErrorKind::EndOfStream) return false;
      return e;
    }
    DAX_TRY_STATUS(handler_.handle(std::move(message).value()));
    return true;
  }

  const platform::Socket& conn_;
  LineWriter writer_;
  const NodeConfig& config_;
  NodeShared& shared_;
  SharedChainAccess chain_;
  KnownPeerAddresses addresses_;
  PeerMessageHandler handler_;
  std::optional<LineReader> reader_;
  SteadyClock::time_point last_refresh_{};
};

}  // namespace

Status run_peer_session(const platform::Socket& connection, const std::string& session_addr, bool outbound,
                        const NodeConfig& config, NodeShared& shared, const PeerEvents& events) {
  Session session(connection, session_addr, outbound, config, shared, events);
  return session.run();
}

namespace {

// Undoes a step of a session's start when the session ends, however it ends.
template <class Undo>
class OnEnd {
 public:
  explicit OnEnd(Undo undo) : undo_(std::move(undo)) {}
  ~OnEnd() { undo_(); }
  OnEnd(const OnEnd&) = delete;
  OnEnd& operator=(const OnEnd&) = delete;

 private:
  Undo undo_;
};

Status serve_active_connection(const platform::Socket& connection, std::string_view addr, bool outbound,
                               const NodeConfig& config, NodeShared& shared, const PeerEvents& events) {
  const std::string session_addr = normalize_peer_addr(addr);
  {
    MutexLock guard(shared.active.lock);
    // A refused insert returns before the guard below exists, so the second session cannot erase
    // the first one's claim.
    if (!shared.active.addrs.insert(session_addr).second) return success();
  }
  // Made after the block above has released the lock, because the undo takes the same lock. From
  // here on each return frees the address.
  const OnEnd inactive([&] {
    MutexLock guard(shared.active.lock);
    shared.active.addrs.erase(session_addr);
  });
  if (!shared.track_connection(connection)) return success();
  const OnEnd untracked([&] { shared.untrack_connection(connection); });
  return run_peer_session(connection, session_addr, outbound, config, shared, events);
}

}  // namespace

Status serve_peer_connection(platform::Socket connection, std::string_view addr, bool outbound,
                             const NodeConfig& config, NodeShared& shared, const PeerEvents& events) {
  // Without the read limit, a silent peer would keep the read loop from coming round to its
  // refresh.
  DAX_TRY_STATUS(connection.set_read_timeout(shared.timings.io_limit));
  DAX_TRY_STATUS(connection.set_write_timeout(shared.timings.io_limit));
  Status result;
  // Beyond the read loop (the session's start and end) a failed allocation
  // ends the session too, its connection untracked and its address free.
  try {
    result = serve_active_connection(connection, addr, outbound, config, shared, events);
  } catch (const std::bad_alloc&) {
    result = Error(std::string(kOutOfMemory));
  }
  // Closed after the inner call has returned, so untracking still works on an open connection.
  connection.close();
  return result;
}

std::string session_end_line(std::string_view direction, std::string_view addr, const Error& error) {
  return fmt::format("p2p {} {} ended: {}", direction, printable_peer_text(addr), printable_peer_text(error.chain()));
}

// Config and shared state come by value because the thread may outlive the caller's copies.
void run_outbound_peer(platform::Socket connection, std::string addr, NodeConfig config,
                       std::shared_ptr<NodeShared> shared) {
  Status ended = serve_peer_connection(std::move(connection), addr, true, config, *shared);
  if (!ended.ok() && !is_benign_disconnect(ended.error()))
    fmt::print(stderr, "{}\n", session_end_line("outbound", addr, ended.error()));
}

bool start_outbound_peer(platform::Socket connection, std::string addr, const NodeConfig& config,
                         const std::shared_ptr<NodeShared>& shared) {
  // The slot is taken first and tested by the count before it, so racing callers cannot pass the
  // limit together. With a limit of 8, the eighth caller sees 7 and goes on; the ninth sees 8 and
  // gives its slot back.
  if (shared->outbound_sessions.fetch_add(1) >= kMaxOutboundSessions) {
    shared->outbound_sessions.fetch_sub(1);
    return false;
  }
  const bool started = shared->spawn(
      "dax-outbound", [connection = std::move(connection), addr = std::move(addr), config, shared]() mutable {
        run_outbound_peer(std::move(connection), std::move(addr), std::move(config), shared);
        shared->outbound_sessions.fetch_sub(1);
      });
  // The thread body, which otherwise gives the slot back, did not run.
  if (!started) shared->outbound_sessions.fetch_sub(1);
  return started;
}

}  // namespace dax::p2p

/*
 * Relays TCP connections from a loopback port to a target and counts the bytes each way. One
 * thread accepts and serves a single connection at a time, pumping toward the peer itself while a
 * second thread pumps back. The counters and the stop flag are shared with the owner's thread.
 */
#include "counting_proxy.hpp"

#include <array>
#include <cstdlib>
#include <span>

namespace dax::bench {
namespace {

using namespace std::chrono_literals;

// Each wait for bytes is short, so that a stop is seen soon.
constexpr std::chrono::milliseconds kPoll = 50ms;

bool timed_out(const Error& e) { return e.kind() == ErrorKind::WouldBlock || e.kind() == ErrorKind::TimedOut; }

}  // namespace

// Port 0 lets the system pick a free port, which is read back into `addr_`. The thread starts last
// because run uses the listener and target.
CountingProxy::CountingProxy(const std::string& target) {
  auto resolved = platform::resolve_socket_addrs(target);
  auto bound = platform::TcpListener::bind("127.0.0.1:0");
  if (!resolved.ok() || resolved->empty() || !bound.ok() || !bound->set_nonblocking(true).ok()) std::abort();
  target_ = resolved->front();
  listener_.emplace(std::move(bound).value());
  addr_ = listener_->local_addr().value().to_string();
  thread_ = std::thread([this] { run(); });
}

CountingProxy::~CountingProxy() {
  stop_ = true;
  thread_.join();
}

CountingProxy::SteadyClock::time_point CountingProxy::last_to_peer() const {
  return SteadyClock::time_point(SteadyClock::duration(last_to_peer_.load()));
}

void CountingProxy::reset() {
  to_peer_ = 0;
  from_peer_ = 0;
  last_to_peer_ = SteadyClock::now().time_since_epoch().count();
}

void CountingProxy::run() {
  while (!stop_) {
    auto pending = listener_->wait_pending(kPoll);
    if (!pending.ok() || !pending.value()) continue;
    auto accepted = listener_->accept();
    if (accepted.ok()) serve(std::move(accepted.value().socket));
  }
}

void CountingProxy::serve(platform::Socket client) {
  auto upstream = platform::connect_tcp(*target_, 2s);
  if (!upstream.ok()) return;
  const platform::Socket peer = std::move(upstream).value();
  // The read timeout makes an idle recv return after `kPoll`, so both pumps keep checking `stop_`.
  if (!client.set_nonblocking(false).ok() || !client.set_read_timeout(kPoll).ok() || !peer.set_read_timeout(kPoll).ok())
    return;
  std::thread back([&] { pump(peer, client, from_peer_, false); });
  pump(client, peer, to_peer_, true);
  // The second thread borrows both sockets by reference, so it must end before they go out of
  // scope.
  back.join();
}

void CountingProxy::pump(const platform::Socket& from, const platform::Socket& to, std::atomic<std::uint64_t>& count,
                         bool toward_peer) {
  std::array<std::uint8_t, 64 * 1024> buffer{};
  while (!stop_) {
    auto got = from.recv(buffer);
    if (!got.ok() && timed_out(got.error())) continue;
    if (!got.ok() || got.value() == 0) break;
    std::span<const std::uint8_t> rest(buffer.data(), got.value());
    while (!rest.empty()) {
      auto sent = to.send(rest);
      if (!sent.ok() || sent.value() == 0) return;
      rest = rest.subspan(sent.value());
    }
    // Counted once the whole chunk is passed on; a chunk whose send fails midway adds nothing.
    count += got.value();
    if (toward_peer) last_to_peer_ = SteadyClock::now().time_since_epoch().count();
  }
  (void)to.shutdown(platform::Shutdown::Write);
}

}  // namespace dax::bench

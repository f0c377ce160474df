// A forwarder on 127.0.0.1 that stands between a client and one listening
// peer and counts the bytes each way: what a conversation costs on the wire.
// Connections are served one after the other; the forwarder's threads are
// joined when it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "platform/net.hpp"

namespace dax::bench {

class CountingProxy {
 public:
  using SteadyClock = std::chrono::steady_clock;

  explicit CountingProxy(const std::string& target);
  ~CountingProxy();
  CountingProxy(const CountingProxy&) = delete;
  CountingProxy& operator=(const CountingProxy&) = delete;

  [[nodiscard]] const std::string& addr() const { return addr_; }

  // Bytes from the clients to the peer, and back, since the last reset.
  [[nodiscard]] std::uint64_t to_peer() const { return to_peer_.load(); }
  [[nodiscard]] std::uint64_t from_peer() const { return from_peer_.load(); }
  // When the last bytes toward the peer were passed on.
  [[nodiscard]] SteadyClock::time_point last_to_peer() const;
  void reset();

 private:
  void run();
  void serve(platform::Socket client);
  // Copies from `from` to `to` until `from` ends, then ends `to`'s sending side.
  void pump(const platform::Socket& from, const platform::Socket& to, std::atomic<std::uint64_t>& count,
            bool toward_peer);

  std::optional<platform::SocketAddress> target_;
  std::optional<platform::TcpListener> listener_;
  std::string addr_;
  std::atomic<std::uint64_t> to_peer_{0};
  std::atomic<std::uint64_t> from_peer_{0};
  std::atomic<SteadyClock::rep> last_to_peer_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace dax::bench

// A scripted peer for session transcripts: it holds one end of a TCP
// connection on 127.0.0.1, sends the messages or raw lines a test gives it and
// records what it receives.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "p2p/wire/framing.hpp"
#include "p2p/exchange/relay.hpp"
#include "p2p/wire/wire_message.hpp"
#include "platform/net.hpp"
#include "support/socket_pair.hpp"

namespace dax::test {

using namespace std::chrono_literals;

class FakePeer {
 public:
  FakePeer() = default;
  explicit FakePeer(platform::Socket socket) : socket_(std::move(socket)) {
    EXPECT_TRUE(socket_.set_read_timeout(20ms).ok());
    EXPECT_TRUE(socket_.set_write_timeout(2000ms).ok());
    auto reading = socket_.try_clone();
    EXPECT_TRUE(reading.ok());
    reader_.emplace(std::move(reading).value());
  }

  // Dials a listener on 127.0.0.1.
  static FakePeer dial(const platform::SocketAddress& addr) {
    auto socket = platform::connect_tcp(addr, 2000ms);
    EXPECT_TRUE(socket.ok()) << socket.error().message();
    return FakePeer(std::move(socket).value());
  }

  // A writer of its own for each message: unlike a node, the fake may write
  // on after a failed write.
  void send(const p2p::WireMessage& message) {
    p2p::LineWriter writer(socket_);
    auto sent = p2p::send_wire_message(writer, message);
    EXPECT_TRUE(sent.ok()) << sent.error().message();
  }
  void send_raw(std::string_view bytes) { send_all(socket_, bytes); }
  // For a message the other side may no longer be there to take.
  bool try_send(const p2p::WireMessage& message) {
    p2p::LineWriter writer(socket_);
    return p2p::send_wire_message(writer, message).ok();
  }

  // The next message within `limit`; nothing when none came or the
  // connection ended (then closed() tells).
  std::optional<p2p::WireMessage> next(std::chrono::milliseconds limit = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed_) {
      auto message = p2p::read_wire_message(*reader_, 1 << 24);
      if (message.ok()) return std::move(message).value();
      const Error& e = message.error();
      if (e.kind() == ErrorKind::WouldBlock || e.kind() == ErrorKind::TimedOut) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        continue;
      }
      closed_ = true;
      close_error_ = e.message();
      close_kind_ = e.kind();
    }
    return std::nullopt;
  }

  // The tags of the next `count` messages (fewer when they stop coming).
  std::vector<std::string> take(std::size_t count, std::chrono::milliseconds limit = 3000ms) {
    std::vector<std::string> out;
    while (out.size() < count) {
      auto m = next(limit);
      if (!m) break;
      out.emplace_back(p2p::wire_message_tag(*m));
    }
    return out;
  }

  // Sends a ping and gives the tags of what arrives before its pong: since a
  // session handles messages in order, everything the earlier ones caused.
  std::vector<std::string> drain(std::chrono::milliseconds limit = 3000ms) {
    const std::uint64_t nonce = ++pings_;
    send(p2p::wire::Ping{nonce});
    std::vector<std::string> out;
    while (auto m = next(limit)) {
      if (const auto* pong = std::get_if<p2p::wire::Pong>(&*m); pong && pong->nonce == nonce) return out;
      out.emplace_back(p2p::wire_message_tag(*m));
    }
    ADD_FAILURE() << "no pong";
    return out;
  }

  // The tags of the messages that arrive until nothing comes for `quiet`.
  std::vector<std::string> tags(std::chrono::milliseconds quiet = 150ms) {
    std::vector<std::string> out;
    while (auto m = next(quiet)) out.emplace_back(p2p::wire_message_tag(*m));
    return out;
  }

  // Reads until a message of type T arrives (others are skipped); fails the
  // test when none comes within `limit`.
  template <typename T>
  T expect(std::chrono::milliseconds limit = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto m = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!m) break;
      if (auto* hit = std::get_if<T>(&*m)) return std::move(*hit);
    }
    ADD_FAILURE() << "expected message did not come";
    return T{};
  }

  // Whether the other side ended the connection (waits up to `limit`).
  bool wait_closed(std::chrono::milliseconds limit = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed_ && std::chrono::steady_clock::now() < deadline) (void)next(20ms);
    return closed_;
  }
  [[nodiscard]] bool closed() const { return closed_; }
  [[nodiscard]] const std::string& close_error() const { return close_error_; }
  [[nodiscard]] ErrorKind close_kind() const { return close_kind_; }

  void close() {
    reader_.reset();
    socket_.close();
  }
  // Closes with a reset, as a peer that drops the connection at once does.
  void reset() {
    const ::linger abort{1, 0};
    (void)::setsockopt(socket_.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
  }

 private:
  platform::Socket socket_;
  std::optional<p2p::LineReader> reader_;
  bool closed_ = false;
  std::string close_error_;
  ErrorKind close_kind_ = ErrorKind::Other;
  std::uint64_t pings_ = 1'000'000;
};

// A listener on 127.0.0.1 whose connections, one after another, are played by
// a script on the listener's thread; the script is told when the listener is
// being dropped.
class ScriptedPeer {
 public:
  using Script = std::function<void(FakePeer&, const std::atomic<bool>& stop)>;

  explicit ScriptedPeer(Script script) : script_(std::move(script)) {
    auto bound = platform::TcpListener::bind("127.0.0.1:0");
    EXPECT_TRUE(bound.ok());
    listener_.emplace(std::move(bound).value());
    EXPECT_TRUE(listener_->set_nonblocking(true).ok());
    addr_ = listener_->local_addr().value().to_string();
    thread_ = std::thread([this] { run(); });
  }
  explicit ScriptedPeer(const std::function<void(FakePeer&)>& script)
      : ScriptedPeer(Script([script](FakePeer& peer, const std::atomic<bool>&) { script(peer); })) {}
  ~ScriptedPeer() { stop(); }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  [[nodiscard]] const std::string& addr() const { return addr_; }
  [[nodiscard]] std::size_t connections() const { return connections_.load(); }

  // Waits for the script of a connection in progress, then closes the listener.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    while (!stop_) {
      auto accepted = listener_->accept();
      if (!accepted.ok()) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      ++connections_;
      FakePeer peer(std::move(accepted.value().socket));
      script_(peer, stop_);
      peer.close();
    }
  }

  Script script_;
  std::optional<platform::TcpListener> listener_;
  std::string addr_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread thread_;
};

// A listener on 127.0.0.1 that takes one connection after the other and
// records every message of each until its peer closes it, answering nothing.
class RecordingListener {
 public:
  RecordingListener()
      : peer_([this](FakePeer& peer, const std::atomic<bool>& stop) {
          std::vector<p2p::WireMessage> got;
          while (!stop && !peer.closed())
            if (auto m = peer.next(50ms)) got.push_back(std::move(*m));
          std::lock_guard<std::mutex> guard(lock_);
          done_.push_back(std::move(got));
        }) {}

  [[nodiscard]] const std::string& addr() const { return peer_.addr(); }

  // The messages of every connection closed so far, once at least `count`
  // have closed or `limit` has passed.
  std::vector<std::vector<p2p::WireMessage>> connections(std::size_t count = 0,
                                                         std::chrono::milliseconds limit = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (done_.size() >= count || std::chrono::steady_clock::now() >= deadline) return done_;
      }
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  std::mutex lock_;
  std::vector<std::vector<p2p::WireMessage>> done_;
  ScriptedPeer peer_;  // last: its thread stops before the records go
};

inline std::vector<std::string> tags_of(const std::vector<p2p::WireMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.emplace_back(p2p::wire_message_tag(m));
  return out;
}

}  // namespace dax::test

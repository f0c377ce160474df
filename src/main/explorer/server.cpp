#include "main/explorer/server.hpp"

#include <poll.h>

#include <condition_variable>
#include <deque>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "consensus/chain_store.hpp"
#include "main/explorer/http.hpp"
#include "main/explorer/router.hpp"
#include "util/bytes.hpp"

namespace dax::explorer {
namespace {

Status write_all(const platform::Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = DAX_TRY(socket.send(as_bytes(bytes)));
    if (n == 0) return Error("failed to write whole buffer", ErrorKind::Io);
    bytes.remove_prefix(n);
  }
  return success();
}

// Closing with unread bytes makes the system reset the connection, which can
// destroy the response before the client has read it; so the write side is
// shut first and what the client still sends is read away, for a short while.
void close_after_response(platform::Socket socket) {
  (void)socket.shutdown(platform::Shutdown::Write);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  std::uint8_t sink[4096];
  for (std::size_t drained = 0; drained < (1u << 20);) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{socket.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    auto n = socket.recv(sink);
    if (!n.ok() || n.value() == 0) break;
    drained += n.value();
  }
}

// Connections handed to threads that wait for them: a thread that has served
// one waits for the next instead of ending, so a busy server does not start a
// thread for every request.
class ConnectionQueue {
 public:
  // Connections being served, or handed over and not yet taken.
  std::size_t busy() {
    std::lock_guard<std::mutex> guard(mutex_);
    return threads_ - idle_ + waiting_.size();
  }
  // Hands the connection to a waiting thread; false, with the connection left
  // in `socket`, when none waits.
  bool hand_over(platform::Socket& socket) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (idle_ <= waiting_.size()) return false;
    waiting_.push_back(std::move(socket));
    wake_.notify_one();
    return true;
  }
  // Around the start of a thread that serves a connection of its own first.
  void count_new_thread() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++threads_;
  }
  void uncount_failed_thread() {
    std::lock_guard<std::mutex> guard(mutex_);
    --threads_;
  }
  // The calling thread's next connection; waits for one.
  platform::Socket next() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++idle_;
    wake_.wait(lock, [&] { return !waiting_.empty(); });
    --idle_;
    platform::Socket socket = std::move(waiting_.front());
    waiting_.pop_front();
    return socket;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<platform::Socket> waiting_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

struct ServerShared {
  ServerShared(const NodeConfig& c, std::ostream& err) : config(clone_node_config(c)), log(err) {}
  const NodeConfig config;
  LineLog log;
  SurveyGate survey;
  ChainIndexCache indexes;
  ConnectionQueue connections;
};

void serve_connections(const std::shared_ptr<ServerShared>& shared, platform::Socket socket) {
  for (;;) {
    handle_explorer_request(std::move(socket), shared->config, shared->survey, shared->log, &shared->indexes);
    socket = shared->connections.next();
  }
}

}  // namespace

void LineLog::line(std::string_view text) {
  std::string whole(text);
  whole.push_back('\n');
  std::lock_guard<std::mutex> guard(mutex_);
  out_ << whole << std::flush;
}

void handle_explorer_request(platform::Socket socket, const NodeConfig& config, SurveyGate& survey, LineLog& log,
                             ChainIndexCache* indexes) {
  std::uint8_t buffer[kRequestBufferBytes];
  auto received = socket.recv(buffer);
  if (!received.ok()) {
    // A connection shut down counts as one that sent nothing.
    if (received.error().kind() != ErrorKind::EndOfStream)
      log.line(fmt::format("explorer api request error: {}", received.error().chain()));
    return;
  }
  if (received.value() == 0) return;

  const ExplorerContext context{
      config,
      [](const NodeConfig& c) { return load_chain_state_shared(c); },
      [&survey](const NodeConfig& c) { return survey.run(c); },
      indexes,
  };
  const std::string response = explorer_response(as_text(ByteView(buffer, received.value())), context);
  const Status written = write_all(socket, response);
  close_after_response(std::move(socket));
  if (!written.ok()) log.line(fmt::format("explorer api request error: {}", written.error().chain()));
}

Status run_explorer_api(const NodeConfig& config, std::string_view bind, std::ostream& out, std::ostream& err,
                        const ServerLimits& limits) {
  auto bound = platform::TcpListener::bind(bind);
  if (!bound.ok()) return std::move(bound).error().context(fmt::format("failed to bind explorer API on {}", bind));
  const platform::TcpListener listener = std::move(bound).value();

  out << fmt::format("DAX Explorer API listening on http://{}\n", bind)
      << fmt::format("Network={} data_dir={}\n", config.network.name, config.node.data_dir)
      << "Read-only mode: every request reloads chain.json; no explorer database is used.\n"
      << std::flush;

  // Connection threads are detached and may outlive any frame of this loop.
  auto shared = std::make_shared<ServerShared>(config, err);
  for (;;) {
    auto accepted = listener.accept();
    if (!accepted.ok()) {
      shared->log.line(fmt::format("explorer api accept error: {}", accepted.error().message()));
      std::this_thread::sleep_for(limits.accept_retry_pause);
      continue;
    }
    platform::Socket connection = std::move(accepted.value().socket);
    if (shared->connections.busy() >= limits.max_connections) continue;
    Status timed = connection.set_read_timeout(limits.receive_timeout);
    if (timed.ok()) timed = connection.set_write_timeout(limits.send_timeout);
    if (!timed.ok()) {
      shared->log.line(fmt::format("explorer api request error: {}", timed.error().chain()));
      continue;
    }
    if (shared->connections.hand_over(connection)) continue;
    shared->connections.count_new_thread();
    try {
      // When the thread cannot start, the callable dies with the socket and
      // closes that one connection.
      std::thread([shared, socket = std::move(connection)]() mutable {
        serve_connections(shared, std::move(socket));
      }).detach();
    } catch (const std::system_error& e) {
      shared->connections.uncount_failed_thread();
      shared->log.line(fmt::format("explorer api request error: failed to start connection thread: {}", e.what()));
    }
  }
}

}  // namespace dax::explorer

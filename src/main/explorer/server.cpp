#include "main/explorer/server.hpp"

#include <poll.h>

#include <atomic>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "chain/chain_store.hpp"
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

struct ServerShared {
  explicit ServerShared(std::ostream& err) : log(err) {}
  LineLog log;
  SurveyGate survey;
  ChainIndexCache indexes;
  std::atomic<std::size_t> active{0};
};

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
  auto shared = std::make_shared<ServerShared>(err);
  for (;;) {
    auto accepted = listener.accept();
    if (!accepted.ok()) {
      shared->log.line(fmt::format("explorer api accept error: {}", accepted.error().message()));
      std::this_thread::sleep_for(limits.accept_retry_pause);
      continue;
    }
    platform::Socket connection = std::move(accepted.value().socket);
    if (shared->active.load() >= limits.max_connections) continue;
    Status timed = connection.set_read_timeout(limits.receive_timeout);
    if (timed.ok()) timed = connection.set_write_timeout(limits.send_timeout);
    if (!timed.ok()) {
      shared->log.line(fmt::format("explorer api request error: {}", timed.error().chain()));
      continue;
    }
    shared->active.fetch_add(1);
    try {
      // When the thread cannot start, the callable dies with the socket and
      // closes that one connection.
      std::thread([shared, copy = clone_node_config(config), socket = std::move(connection)]() mutable {
        handle_explorer_request(std::move(socket), copy, shared->survey, shared->log, &shared->indexes);
        shared->active.fetch_sub(1);
      }).detach();
    } catch (const std::system_error& e) {
      shared->active.fetch_sub(1);
      shared->log.line(fmt::format("explorer api request error: failed to start connection thread: {}", e.what()));
    }
  }
}

Status cmd_explorer_api(const CommandContext& ctx) {
  return run_explorer_api(ctx.config, ctx.args.at(0).value_or("127.0.0.1:18765"), ctx.out, ctx.err);
}

}  // namespace dax::explorer

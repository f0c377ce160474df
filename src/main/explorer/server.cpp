#include "main/explorer/server.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "chain/chain_store.hpp"
#include "main/explorer/http.hpp"
#include "main/explorer/router.hpp"
#include "util/integer.hpp"
#include "util/os_error.hpp"

namespace dax::explorer {
namespace {

// Owns a descriptor until it is released or the value goes.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Result<Socket> bind_listener(const addrinfo& address) {
  Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol));
  if (socket.fd() < 0) return os_error(errno);
  const int on = 1;
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return os_error(errno);
  if (::bind(socket.fd(), address.ai_addr, address.ai_addrlen) != 0) return os_error(errno);
  if (::listen(socket.fd(), 128) != 0) return os_error(errno);
  return socket;
}

// "host:port", the host possibly in brackets; the first address that binds.
Result<Socket> listen_on(std::string_view bind) {
  const auto colon = bind.rfind(':');
  if (colon == std::string_view::npos) return Error("invalid socket address");
  std::string host(bind.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto port = parse_uint<std::uint16_t>(bind.substr(colon + 1));
  if (!port.ok()) return Error("invalid port value");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port.value());
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return Error(::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  Error last("could not resolve to any addresses");
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    auto socket = bind_listener(*a);
    if (socket.ok()) return std::move(socket).value();
    last = std::move(socket).error();
  }
  return last;
}

timeval to_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return Error("failed to write whole buffer", ErrorKind::Io);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return success();
}

// Closing with unread bytes makes the system reset the connection, which can
// destroy the response before the client has read it; so the write side is
// shut first and what the client still sends is read away, for a short while.
void close_after_response(Socket socket) {
  ::shutdown(socket.fd(), SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  char sink[4096];
  for (std::size_t drained = 0; drained < (1u << 20);) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{socket.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(socket.fd(), sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

struct ServerShared {
  ServerShared(std::ostream& err, ServerLimits server_limits) : log(err), limits(server_limits) {}
  LineLog log;
  SurveyGate survey;
  ServerLimits limits;
  std::atomic<std::size_t> active{0};
};

}  // namespace

void LineLog::line(std::string_view text) {
  std::string whole(text);
  whole.push_back('\n');
  std::lock_guard<std::mutex> guard(mutex_);
  out_ << whole << std::flush;
}

Status set_socket_timeouts(int fd, std::chrono::milliseconds receive, std::chrono::milliseconds send) {
  const timeval rcv = to_timeval(receive);
  const timeval snd = to_timeval(send);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) != 0) return os_error(errno);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) != 0) return os_error(errno);
  return success();
}

void handle_explorer_request(int fd, const NodeConfig& config, SurveyGate& survey, LineLog& log) {
  Socket socket(fd);
  char buffer[kRequestBufferBytes];
  ssize_t n = 0;
  do {
    n = ::recv(fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno != ESHUTDOWN) {
    log.line(fmt::format("explorer api request error: {}", os_error(errno).chain()));
    return;
  }
  if (n <= 0) return;

  const ExplorerContext context{
      config,
      [](const NodeConfig& c) { return load_chain_state(c); },
      [&survey](const NodeConfig& c) { return survey.run(c); },
  };
  const std::string response = explorer_response(std::string_view(buffer, static_cast<std::size_t>(n)), context);
  const Status written = write_all(fd, response);
  close_after_response(std::move(socket));
  if (!written.ok()) log.line(fmt::format("explorer api request error: {}", written.error().chain()));
}

Status run_explorer_api(const NodeConfig& config, std::string_view bind, std::ostream& out, std::ostream& err,
                        const ServerLimits& limits) {
  auto bound = listen_on(bind);
  if (!bound.ok()) return std::move(bound).error().context(fmt::format("failed to bind explorer API on {}", bind));
  const Socket listener = std::move(bound).value();

  out << fmt::format("DAX Explorer API listening on http://{}\n", bind)
      << fmt::format("Network={} data_dir={}\n", config.network.name, config.node.data_dir)
      << "Read-only mode: every request reloads chain.json; no explorer database is used.\n"
      << std::flush;

  // Connection threads are detached and may outlive any frame of this loop.
  auto shared = std::make_shared<ServerShared>(err, limits);
  for (;;) {
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      shared->log.line(fmt::format("explorer api accept error: {}", os_error_text(errno)));
      std::this_thread::sleep_for(limits.accept_retry_pause);
      continue;
    }
    Socket connection(fd);
    if (shared->active.load() >= limits.max_connections) continue;
    if (const Status timed = set_socket_timeouts(fd, limits.receive_timeout, limits.send_timeout); !timed.ok()) {
      shared->log.line(fmt::format("explorer api request error: {}", timed.error().chain()));
      continue;
    }
    shared->active.fetch_add(1);
    try {
      // When the thread cannot start, the callable dies with the socket and
      // closes that one connection.
      std::thread([shared, copy = clone_node_config(config), socket = std::move(connection)]() mutable {
        handle_explorer_request(socket.release(), copy, shared->survey, shared->log);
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

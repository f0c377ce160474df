#include "main/explorer/server.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "main/explorer/chain_index.hpp"
#include "main/explorer/http.hpp"
#include "main/explorer/router.hpp"
#include "main/explorer/summary_document.hpp"
#include "platform/descriptors.hpp"
#include "platform/memory.hpp"
#include "platform/net.hpp"
#include "store/chain_store.hpp"
#include "util/bytes.hpp"

namespace dax::explorer {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// What is read away from a client after its answer, and for how long: closing
// with unread bytes makes the system reset the connection, which can destroy
// the answer before the client has read it.
constexpr std::size_t kDrainBytes = 1u << 20;
constexpr std::chrono::milliseconds kDrainTime{500};
constexpr std::size_t kDrainChunkBytes = 4096;

std::string answer_request(std::string_view request, const NodeConfig& config, SurveyGate& survey,
                           ChainIndexCache* indexes) {
  const ExplorerContext context{
      config,
      [](const NodeConfig& c) { return load_chain_state_shared(c); },
      [&survey](const NodeConfig& c) { return survey.run(c); },
      indexes,
  };
  return explorer_response(request, context);
}

Error error_of(const error_code& ec) {
  if (ec.category() == asio::error::get_system_category()) return platform::socket_error(ec.value());
  return Error(ec.message(), ErrorKind::Io);
}

// A stalled client is logged as a socket's own time limit reports itself.
Error timed_out() { return platform::socket_error(EAGAIN); }

Result<tcp::endpoint> endpoint_of(const platform::SocketAddress& addr) {
  tcp::endpoint endpoint;
  if (addr.raw_len() > endpoint.capacity()) return platform::socket_error(EAFNOSUPPORT);
  std::memcpy(endpoint.data(), addr.raw(), addr.raw_len());
  endpoint.resize(addr.raw_len());
  return endpoint;
}

Status listen_on(tcp::acceptor& acceptor, const platform::SocketAddress& addr) {
  const tcp::endpoint endpoint = DAX_TRY(endpoint_of(addr));
  error_code ec;
  if (acceptor.open(endpoint.protocol(), ec)) return error_of(ec);
  platform::set_close_on_exec(acceptor.native_handle());
  // The kernel caps the backlog at its own maximum (net.core.somaxconn), so
  // a burst of connections waits to be accepted instead of being reset.
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec) || acceptor.bind(endpoint, ec) ||
      acceptor.listen(INT_MAX, ec)) {
    const Error failed = error_of(ec);
    acceptor.close(ec);
    return failed;
  }
  return success();
}

// Whole lines to a stream shared by the server's threads.
class LineLog {
 public:
  explicit LineLog(std::ostream& out) : out_(out) {}
  void line(std::string_view text) {
    std::string whole(text);
    whole.push_back('\n');
    std::lock_guard<std::mutex> guard(mutex_);
    out_ << whole << std::flush;
  }

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

}  // namespace

// One I/O thread with the sockets it drives; every handler of a connection
// runs on its lane's thread, so a connection needs no lock.
struct IoLane {
  asio::io_context io{1};
  // A lane with no connection yet waits for one instead of ending its run.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running = asio::make_work_guard(io);
  // Shared by the lane's connections: a request is read in one call that
  // does not wait, and copied out before the lane runs anything else.
  std::array<std::uint8_t, kRequestBufferBytes> request_buffer{};
  std::thread thread;
};

struct ExplorerServer::State {
  State(const NodeConfig& c, std::ostream& err, const ServerLimits& l)
      : config(clone_node_config(c)), limits(l), log(err) {
    for (std::size_t k = 0; k < std::max<std::size_t>(l.io_threads, 1); ++k)
      lanes.push_back(std::make_unique<IoLane>());
    acceptor.emplace(lanes.front()->io);
    accept_pause.emplace(lanes.front()->io);
    answers.emplace(std::max<std::size_t>(l.answer_threads, 1));
  }

  void accept_next();
  void stop();

  const NodeConfig config;
  const ServerLimits limits;
  LineLog log;
  SurveyGate survey;
  ChainIndexCache indexes;

  // Sockets and timers live on the lanes, the listener on the first; the
  // answer threads only build response bytes and hand them back.
  std::vector<std::unique_ptr<IoLane>> lanes;
  std::size_t next_lane = 0;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> accept_pause;
  std::optional<asio::thread_pool> answers;
  std::uint16_t port = 0;

  std::mutex stop_mutex;
  std::condition_variable stopped_signal;
  bool stopping = false;
  bool stopped = false;
};

namespace {

// One connection from accept to close, driven on the I/O thread: wait for
// the request, read it once, have it answered, write the answer, read away
// what the client still sends, close. Every pending operation holds it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ExplorerServer::State& server, IoLane& lane, tcp::socket socket)
      : server_(server), lane_(lane), socket_(std::move(socket)), timer_(lane.io) {}

  void start() {
    error_code ec;
    if (socket_.non_blocking(true, ec)) return fail(error_of(ec));
    platform::set_close_on_exec(socket_.native_handle());
    phase_ = Phase::Waiting;
    arm_timer(server_.limits.receive_timeout);
    // The system reports a socket's readiness once, when it changes, and it
    // may have done so before this connection waited: read first, and wait
    // only when nothing is there.
    read_request();
  }

 private:
  enum class Phase { Accepted, Waiting, Answering, Writing, Draining, Closed };

  // A limit on the phase now begun, or a fresh one for the same phase; a
  // time-out that was already due when the limit was renewed is stale.
  void arm_timer(std::chrono::milliseconds limit) {
    timer_.expires_after(limit);
    const std::uint64_t armed = ++timer_generation_;
    timer_.async_wait([self = shared_from_this(), armed](const error_code& ec) {
      if (ec || armed != self->timer_generation_ || self->phase_ == Phase::Closed) return;
      if (self->phase_ == Phase::Draining) return self->close();
      self->fail(timed_out());
    });
  }

  void wait_for_request() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
      if (self->phase_ != Phase::Waiting) return;
      if (ec) return self->fail(error_of(ec));
      self->read_request();
    });
  }

  // The one read whose bytes count.
  void read_request() {
    error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(lane_.request_buffer), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return wait_for_request();
    if (ec == asio::error::eof) return close();
    if (ec) {
      Error failed = error_of(ec);
      // A connection shut down counts as one that sent nothing.
      if (failed.kind() == ErrorKind::EndOfStream) return close();
      return fail(std::move(failed));
    }
    if (n == 0) return close();
    stop_timer();
    phase_ = Phase::Answering;
    std::string request(as_text(ByteView(lane_.request_buffer.data(), n)));
    // The answer thread touches nothing of the connection but its own copy of
    // the request; the bytes come back to the I/O thread.
    asio::post(*server_.answers, [self = shared_from_this(), io = socket_.get_executor(),
                                  request = std::move(request)] {
      ExplorerServer::State& server = self->server_;
      std::string response = answer_request(request, server.config, server.survey, &server.indexes);
      asio::post(io, [self, response = std::move(response)]() mutable { self->write_response(std::move(response)); });
    });
  }

  void write_response(std::string response) {
    if (phase_ != Phase::Answering) return;
    response_ = std::move(response);
    phase_ = Phase::Writing;
    write_rest();
  }

  // Each write that gets somewhere gives the client the whole time limit again.
  void write_rest() {
    arm_timer(server_.limits.send_timeout);
    socket_.async_write_some(asio::buffer(response_.data() + written_, response_.size() - written_),
                             [self = shared_from_this()](const error_code& ec, std::size_t n) {
                               if (self->phase_ != Phase::Writing) return;
                               if (ec) return self->fail(error_of(ec));
                               self->written_ += n;
                               if (self->written_ < self->response_.size()) return self->write_rest();
                               self->drain();
                             });
  }

  void drain() {
    stop_timer();
    response_ = std::string();
    // The connection's own: a read waiting for the system writes into it
    // whenever bytes arrive. Only a draining connection has one.
    drain_sink_ = std::make_unique<std::array<std::uint8_t, kDrainChunkBytes>>();
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    phase_ = Phase::Draining;
    arm_timer(kDrainTime);
    drain_more();
  }

  void drain_more() {
    socket_.async_read_some(asio::buffer(*drain_sink_),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                              if (self->phase_ != Phase::Draining) return;
                              self->drained_ += n;
                              if (ec || n == 0 || self->drained_ >= kDrainBytes) return self->close();
                              self->drain_more();
                            });
  }

  void fail(const Error& error) {
    server_.log.line(fmt::format("explorer api request error: {}", error.chain()));
    close();
  }

  void stop_timer() {
    ++timer_generation_;
    timer_.cancel();
  }

  void close() {
    phase_ = Phase::Closed;
    stop_timer();
    error_code ec;
    socket_.close(ec);
  }

  ExplorerServer::State& server_;
  IoLane& lane_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  Phase phase_ = Phase::Accepted;
  std::uint64_t timer_generation_ = 0;
  std::string response_;
  std::unique_ptr<std::array<std::uint8_t, kDrainChunkBytes>> drain_sink_;
  std::size_t written_ = 0;
  std::size_t drained_ = 0;
};

}  // namespace

void ExplorerServer::State::accept_next() {
  IoLane& lane = *lanes[next_lane++ % lanes.size()];
  acceptor->async_accept(lane.io.get_executor(), [this, &lane](const error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      log.line(fmt::format("explorer api accept error: {}", error_of(ec).message()));
      accept_pause->expires_after(limits.accept_retry_pause);
      accept_pause->async_wait([this](const error_code& paused) {
        if (!paused) accept_next();
      });
      return;
    }
    asio::post(lane.io,
               [connection = std::make_shared<Connection>(*this, lane, std::move(socket))] { connection->start(); });
    accept_next();
  });
}

void ExplorerServer::State::stop() {
  {
    std::unique_lock<std::mutex> lock(stop_mutex);
    if (stopping) {
      stopped_signal.wait(lock, [&] { return stopped; });
      return;
    }
    stopping = true;
  }
  for (auto& lane : lanes) lane->io.stop();
  for (auto& lane : lanes)
    if (lane->thread.joinable()) lane->thread.join();
  answers->stop();
  answers->join();
  // Pending jobs and handlers hold connections whose sockets belong to a
  // lane: they go first, the lanes last, the listener's lane first of them.
  answers.reset();
  accept_pause.reset();
  acceptor.reset();
  for (auto& lane : lanes) lane.reset();
  {
    std::lock_guard<std::mutex> guard(stop_mutex);
    stopped = true;
  }
  stopped_signal.notify_all();
}

Result<std::unique_ptr<ExplorerServer>> ExplorerServer::start(const NodeConfig& config, std::string_view bind,
                                                              std::ostream& err, const ServerLimits& limits) {
  auto state = std::make_unique<State>(config, err, limits);
  auto listened = [&]() -> Status {
    const std::vector<platform::SocketAddress> addrs = DAX_TRY(platform::resolve_socket_addrs(bind));
    std::optional<Error> last;
    for (const platform::SocketAddress& addr : addrs) {
      Status bound = listen_on(*state->acceptor, addr);
      if (bound.ok()) return success();
      last = std::move(bound).error();
    }
    if (last) return *last;
    return Error("could not resolve to any addresses", ErrorKind::InvalidData);
  }();
  if (!listened.ok())
    return std::move(listened).error().context(fmt::format("failed to bind explorer API on {}", bind));
  error_code ec;
  state->port = state->acceptor->local_endpoint(ec).port();
  state->accept_next();
  for (auto& lane : state->lanes) lane->thread = std::thread([io = &lane->io] { io->run(); });
  return std::unique_ptr<ExplorerServer>(new ExplorerServer(std::move(state)));
}

ExplorerServer::ExplorerServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

ExplorerServer::~ExplorerServer() { stop(); }

std::uint16_t ExplorerServer::port() const { return state_->port; }

void ExplorerServer::stop() { state_->stop(); }

void ExplorerServer::wait() {
  std::unique_lock<std::mutex> lock(state_->stop_mutex);
  state_->stopped_signal.wait(lock, [&] { return state_->stopped; });
}

Status run_explorer_api(const NodeConfig& config, std::string_view bind, std::ostream& out, std::ostream& err,
                        const ServerLimits& limits) {
  // Idle sockets are cheap here, but each is a descriptor.
  platform::raise_descriptor_limit();
  // Each change of the file makes a state and an index of the chain's size.
  platform::bound_allocator_for_reader();
  std::unique_ptr<ExplorerServer> server = DAX_TRY(ExplorerServer::start(config, bind, err, limits));
  out << fmt::format("DAX Explorer API listening on http://{}\n", bind)
      << fmt::format("Network={} data_dir={}\n", config.network.name, config.node.data_dir)
      << "Read-only mode: every request reloads chain.json; no explorer database is used.\n"
      << std::flush;
  server->wait();  // nothing stops it from inside
  return success();
}

}  // namespace dax::explorer

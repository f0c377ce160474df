// The explorer's HTTP server: a few I/O threads wait on every socket at once,
// so a client that sends nothing, or reads its answer slowly, holds a socket
// and no thread; answers are built on a small pool of threads, since loading
// the chain and the summary's peer survey can block. One request per
// connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string_view>

#include "config/node_config.hpp"
#include "main/explorer/chain_index.hpp"
#include "main/explorer/summary_document.hpp"
#include "platform/net.hpp"
#include "util/error.hpp"

namespace dax::explorer {

struct ServerLimits {
  // A client that sends nothing, or takes none of its answer, for this long
  // is dropped through the read or write failure path.
  std::chrono::milliseconds receive_timeout{10'000};
  std::chrono::milliseconds send_timeout{10'000};
  // Threads that drive the sockets, each a share of the connections.
  std::size_t io_threads = 4;
  // Threads that build answers; requests beyond them wait in arrival order.
  std::size_t answer_threads = 16;
  // After a failed accept, so a lack of descriptors does not spin.
  std::chrono::milliseconds accept_retry_pause{100};
};

// Whole lines to a stream shared by the server's threads.
class LineLog {
 public:
  explicit LineLog(std::ostream& out) : out_(out) {}
  void line(std::string_view text);

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

// A running server and the threads it owns.
class ExplorerServer {
 public:
  // Binds to the first address of `bind` that takes a listener and serves
  // from there on; fails with "failed to bind explorer API on {}". Failures
  // of single connections go to `err`.
  static Result<std::unique_ptr<ExplorerServer>> start(const NodeConfig& config, std::string_view bind,
                                                       std::ostream& err, const ServerLimits& limits = {});
  ExplorerServer(const ExplorerServer&) = delete;
  ExplorerServer& operator=(const ExplorerServer&) = delete;
  // Stops as stop() does.
  ~ExplorerServer();

  [[nodiscard]] std::uint16_t port() const;
  // Closes the listener and every connection, lets the answers being built
  // finish and joins every thread of the server.
  void stop();
  // Returns once stop() has been called from another thread.
  void wait();

  struct State;

 private:
  explicit ExplorerServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Binds as ExplorerServer::start does, prints the banner to `out` and serves
// until the process ends; returns only the error "failed to bind explorer API
// on {}".
Status run_explorer_api(const NodeConfig& config, std::string_view bind, std::ostream& out, std::ostream& err,
                        const ServerLimits& limits = {});

// Serves one accepted connection on the calling thread, blocking, and closes
// it; failures go to `log`.
void handle_explorer_request(platform::Socket socket, const NodeConfig& config, SurveyGate& survey, LineLog& log,
                             ChainIndexCache* indexes = nullptr);

}  // namespace dax::explorer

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
#include <string_view>

#include "config/node_config.hpp"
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

}  // namespace dax::explorer

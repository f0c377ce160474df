// The explorer's HTTP server: the listener, detached connection threads that
// each serve one connection at a time and then wait for the next, one request
// per connection, and the chain index its requests share.
#pragma once

#include <chrono>
#include <cstddef>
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
  // A client that stalls is dropped after these, through the read or write
  // failure path.
  std::chrono::milliseconds receive_timeout{10'000};
  std::chrono::milliseconds send_timeout{10'000};
  // Connections served at once; further ones are closed when accepted.
  std::size_t max_connections = 64;
  // After a failed accept, so a lack of descriptors does not spin.
  std::chrono::milliseconds accept_retry_pause{100};
};

// Whole lines to a stream shared by the connection threads.
class LineLog {
 public:
  explicit LineLog(std::ostream& out) : out_(out) {}
  void line(std::string_view text);

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

// Binds to the first address of `bind` that takes a listener, prints the
// banner to `out` and serves until the process ends; returns only the error
// "failed to bind explorer API on {}".
Status run_explorer_api(const NodeConfig& config, std::string_view bind, std::ostream& out, std::ostream& err,
                        const ServerLimits& limits = {});

// Serves one accepted connection and closes it; failures go to `log`.
void handle_explorer_request(platform::Socket socket, const NodeConfig& config, SurveyGate& survey, LineLog& log,
                             ChainIndexCache* indexes = nullptr);

}  // namespace dax::explorer

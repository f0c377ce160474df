// The updater's transport over libcurl: https only (redirects too, at most
// five), with a connect time limit and a low-speed limit so that a stalled
// server cannot hold a check for ever.
#pragma once

#include <chrono>
#include <string>

#include "updater/transport.hpp"

namespace dax::desktop {

struct CurlTransportOptions {
  // Certificates to trust instead of the system's store; empty in the program.
  std::string ca_file;
  std::chrono::seconds connect_timeout{20};
  // A transfer slower than this many bytes a second for `low_speed_time` fails.
  long low_speed_bytes = 16;
  std::chrono::seconds low_speed_time{60};
};

// Failures read "HTTP request failed: {}" with the reason: curl's own text,
// "status {}", "response larger than {} bytes" or "only https addresses are
// fetched" (an http address fails before any connection).
class CurlTransport final : public UpdateTransport {
 public:
  explicit CurlTransport(CurlTransportOptions options = {});
  Result<std::string> get_text(const std::string& url, std::size_t limit) override;
  Result<ReleaseHeaders> head(const std::string& url) override;
  Status download(const std::string& url, const std::string& path, std::uint64_t limit) override;

 private:
  CurlTransportOptions options_;
};

}  // namespace dax::desktop

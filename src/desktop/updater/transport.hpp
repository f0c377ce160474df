// The updater's network access, one seam so that tests hand in their own:
// a text GET, a HEAD for the release headers, and a GET into a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "updater/identity.hpp"
#include "util/error.hpp"

namespace dax::desktop {

class UpdateTransport {
 public:
  virtual ~UpdateTransport() = default;
  // The body; an error when the server answers 404 (NotFound), with another
  // failure status, or with more than `limit` bytes.
  virtual Result<std::string> get_text(const std::string& url, std::size_t limit) = 0;
  virtual Result<ReleaseHeaders> head(const std::string& url) = 0;
  // The body into `path` (created or truncated, readable by the owner only).
  virtual Status download(const std::string& url, const std::string& path, std::uint64_t limit) = 0;
};

// The release headers among the header lines of one response ("Name: value",
// names in any case, values trimmed); absent ones are empty, a blank
// Content-Length reads "0".
ReleaseHeaders read_release_headers(const std::vector<std::string>& header_lines);

}  // namespace dax::desktop

/*
 * Picks three headers out of raw response lines, skipping lines without a colon, such as the
 * status line.
 */
#include "updater/transport.hpp"

#include "util/text.hpp"

namespace dax::desktop {

ReleaseHeaders read_release_headers(const std::vector<std::string>& header_lines) {
  ReleaseHeaders headers;
  for (const auto& line : header_lines) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = ascii_lower(trim_unicode(std::string_view(line).substr(0, colon)));
    // Only the first colon splits, so the times in Last-Modified stay whole. If a name repeats,
    // its last line wins.
    const std::string value(trim_unicode(std::string_view(line).substr(colon + 1)));
    if (name == "etag") headers.etag = value;
    if (name == "last-modified") headers.last_modified = value;
    if (name == "content-length") headers.content_length = value;
  }
  if (headers.content_length.empty()) headers.content_length.push_back('0');
  return headers;
}

}  // namespace dax::desktop

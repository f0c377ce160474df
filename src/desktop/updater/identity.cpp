/*
 * Joins release details with "|" in a fixed order into keys meant for comparison; changing the
 * order or separator would make an earlier key stop matching.
 */
#include "updater/identity.hpp"

#include <fmt/format.h>

namespace dax::desktop {

std::string manifest_identity_key(const UpdateManifest& manifest) {
  return fmt::format("manifest|{}|{}|{}|{}", manifest.channel, manifest.version, manifest.sha256,
                     manifest.published_at);
}

std::string header_identity_key(const ReleaseHeaders& headers) {
  if (headers.etag.empty() && headers.last_modified.empty()) return {};
  return fmt::format("{}|{}|{}", headers.etag, headers.last_modified, headers.content_length);
}

}  // namespace dax::desktop

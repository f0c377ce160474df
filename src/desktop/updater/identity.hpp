// Identity keys: one text that names a release, so a check can tell whether
// the server still offers what it offered last time.
#pragma once

#include <string>

#include "updater/manifest.hpp"

namespace dax::desktop {

// What a HEAD of the installer address tells about the file.
struct ReleaseHeaders {
  std::string etag;
  std::string last_modified;
  std::string content_length;  // "0" when the server sends none

  friend bool operator==(const ReleaseHeaders&, const ReleaseHeaders&) = default;
};

// "manifest|{channel}|{version}|{sha256}|{published_at}".
std::string manifest_identity_key(const UpdateManifest& manifest);

// "{etag}|{last_modified}|{length}"; empty when the server sends neither an
// ETag nor a Last-Modified, since the length alone would match every release
// of the same size.
std::string header_identity_key(const ReleaseHeaders& headers);

}  // namespace dax::desktop

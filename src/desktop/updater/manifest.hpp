// The release manifest: which installer the server offers, for which channel
// and network, and its SHA-256.
#pragma once

#include <string>
#include <string_view>

#include "json/json_value.hpp"
#include "util/error.hpp"

namespace dax::desktop {

inline constexpr const char* kExpectedNetwork = "mainnet";
inline constexpr const char* kExpectedChannel = "mainnet-linux-x64";

struct UpdateManifest {
  std::string version;
  std::string url;
  std::string sha256;  // lower case
  std::string published_at;
  std::string channel;
  std::string network;

  friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

// True when the address, lower-cased, ends in ".json": it names a manifest;
// any other address names the installer itself.
bool is_manifest_address(std::string_view address);

// The six members of an object, each trimmed; an absent member, one that is
// not a string, or a document that is not an object, reads as empty.
UpdateManifest read_update_manifest(const json::Value& document);

// Version and url are required; a channel or network, when given, must be
// the expected one exactly.
Status check_update_manifest(const UpdateManifest& manifest);

}  // namespace dax::desktop

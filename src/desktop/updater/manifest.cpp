/*
 * Turns a parsed JSON document into an UpdateManifest and judges it in a separate step. Reading
 * never fails: whatever is absent or of the wrong type becomes an empty string, and
 * check_update_manifest then decides which empty members matter. Callers must therefore run the
 * check before using the version or url.
 */
#include "updater/manifest.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace dax::desktop {

namespace {

std::string member_text(const json::Value& document, std::string_view key) {
  const json::Value* value = document.find(key);
  if (value == nullptr || value->kind() != json::Value::Kind::String) return {};
  return std::string(trim_unicode(value->as_string()));
}

}  // namespace

bool is_manifest_address(std::string_view address) { return ascii_lower(address).ends_with(".json"); }

UpdateManifest read_update_manifest(const json::Value& document) {
  UpdateManifest manifest;
  if (document.kind() != json::Value::Kind::Object) return manifest;
  manifest.version = member_text(document, "version");
  manifest.url = member_text(document, "url");
  // Lower-cased to match the hex that sha256_file_hex produces, because the two are compared as
  // plain text.
  manifest.sha256 = ascii_lower(member_text(document, "sha256"));
  manifest.published_at = member_text(document, "published_at");
  manifest.channel = member_text(document, "channel");
  manifest.network = member_text(document, "network");
  return manifest;
}

Status check_update_manifest(const UpdateManifest& manifest) {
  if (manifest.version.empty()) return Error("Update manifest is missing version");
  if (manifest.url.empty()) return Error("Update manifest is missing installer URL");
  // An empty channel passes, and so does an empty network below; neither is compared without
  // regard to case.
  if (!manifest.channel.empty() && manifest.channel != kExpectedChannel) {
    return Error(fmt::format("Update manifest channel mismatch: {}, expected {}", manifest.channel, kExpectedChannel));
  }
  if (!manifest.network.empty() && manifest.network != kExpectedNetwork) {
    return Error(fmt::format("Update manifest network mismatch: {}, expected {}", manifest.network, kExpectedNetwork));
  }
  return success();
}

}  // namespace dax::desktop

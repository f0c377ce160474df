#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/fast_digest.hpp"
#include "crypto/hash.hpp"
#include "platform/files.hpp"
#include "store/chain_store_internal.hpp"
#include "util/bytes.hpp"
#include "util/hex.hpp"

// The replay record "chain.checked" kept beside "chain.json": its text, the
// status line that names the file, its read, and the write that leaves it
// and the image beside the file.
namespace dax::chain_store_detail {
namespace {

// The record beside "chain.json" that the bytes it names passed a whole
// replay under the consensus settings it names: a later process that reads
// the same bytes under the same settings checks only the clock rule. Keyed by
// digests of both, so a changed, replaced or damaged file on either side
// names nothing and costs just the replay it would have cost anyway.
constexpr std::string_view kCheckedHeader = "dax chain checked 1";

std::string consensus_settings_text(const NodeConfig& config) {
  NodeConfig key;
  key.network = config.network;
  key.consensus = config.consensus;
  key.features = config.features;
  key.kns = config.kns;
  key.mur = config.mur;
  return write_node_config_toml(key);
}

}  // namespace

std::string checked_record(const FastDigest& chain_digest, const NodeConfig& config) {
  return fmt::format("{}\n{}\n{}\n", kCheckedHeader, fast_digest_hex(chain_digest),
                     hex_encode(sha256(as_bytes(consensus_settings_text(config)))));
}

// The record as kept beside the file; empty when there is none to read.
std::string read_kept_record(const std::string& path) {
  std::string kept;
  if (!platform::read_file_with_status(path, kept).ok()) kept.clear();
  return kept;
}

// A last line of the record naming the file by its status, so that a later
// process knows the file's digest without reading it (see chain_store.hpp
// for when a status names the bytes).
std::string status_line(const platform::FileStatus& s) {
  return fmt::format("file {} {} {} {} {}\n", s.device, s.inode, s.size, s.modified_ns, s.changed_ns);
}

// The digest the kept record names under these settings, whatever file it
// was written for.
std::optional<FastDigest> digest_recorded_in(const std::string& kept, const NodeConfig& config) {
  const std::size_t line = kept.find('\n');
  if (line == std::string::npos) return std::nullopt;
  FastDigest digest;
  Result<Bytes> bytes = hex_decode(std::string_view(kept).substr(line + 1, 2 * digest.bytes.size()));
  if (!bytes.ok() || bytes.value().size() != digest.bytes.size()) return std::nullopt;
  std::copy(bytes.value().begin(), bytes.value().end(), digest.bytes.begin());
  if (!kept.starts_with(checked_record(digest, config))) return std::nullopt;
  return digest;
}

// The digest of the file's bytes, when the kept record names the file with
// status `now` under these settings.
std::optional<FastDigest> digest_named_by(const std::string& kept, const platform::FileStatus& now,
                                          const NodeConfig& config) {
  const std::optional<FastDigest> digest = digest_recorded_in(kept, config);
  if (!digest || kept != checked_record(*digest, config) + status_line(now)) return std::nullopt;
  return digest;
}

Status DerivedFiles::write(const std::string& path, std::string_view text) const {
  return platform::replace_file(path, path + ".tmp", text, 0644, platform::Durability::Unsynced);
}

}  // namespace dax::chain_store_detail

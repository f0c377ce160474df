/*
 * Decides which peer addresses the node keeps, reads and writes them as a JSON document on disk,
 * and lists the addresses to contact first. An address passes learned_peer_addr and is_self_addr
 * on its way into a set, both when the book is loaded and when a peer reports it. Saving drops the
 * node's own addresses again, then sorts and removes duplicates. The set in KnownPeers is changed
 * and saved here under its lock; the other functions work on what the caller passes in and take no
 * lock.
 */
#include "p2p/peer_book.hpp"

#include <algorithm>

#include "build_settings.hpp"
#include "chain/storage.hpp"
#include "json/json.hpp"
#include "platform/files.hpp"
#include "util/text.hpp"

namespace dax::p2p {
namespace {

constexpr std::string_view kBookFields[] = {"peers"};
constexpr json::RecordShape kBookShape{"struct PeerBook", kBookFields};

Result<std::vector<std::string>> read_book_json(json::Reader& r) {
  std::vector<std::string> peers;
  // The index argument goes unused because the shape names a single field. One entry that is not a
  // string ends the read with an error, so a list is taken whole or not at all.
  auto field = [&](json::Reader& in, std::size_t) -> Status {
    return in.read_seq([&](json::Reader& item) -> Status {
      peers.push_back(DAX_TRY(item.read_string()));
      return success();
    });
  };
  DAX_TRY_STATUS(r.read_record(kBookShape, field));
  return peers;
}

std::string book_document(const std::vector<std::string>& addrs) {
  std::string out;
  json::Writer w(out, json::Layout::Indented);
  w.begin_object();
  w.key("peers");
  w.begin_array();
  for (const std::string& a : addrs) w.string(a);
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace

bool is_self_addr(const NodeConfig& config, std::string_view addr, const RouteProbe& route) {
  const std::string normal = normalize_peer_addr(addr);
  // An empty text counts as the node's own, so callers that drop own addresses drop it as well.
  if (normal.empty()) return true;
  const std::string bind = normalize_peer_addr(config.p2p.bind);
  if (normal == bind) return true;
  const std::string advertised = advertised_addr(config, route);
  // advertised_addr can hand back the bind text as it was configured, so it is normalised before
  // the comparison.
  if (!advertised.empty() && normalize_peer_addr(advertised) == normal) return true;
  auto literal = platform::parse_socket_addr(normal);
  if (!literal) return false;
  auto bind_literal = platform::parse_socket_addr(bind);
  if (!bind_literal) return false;
  if (literal->port() != bind_literal->port()) return false;
  if (literal->is_loopback() || literal->is_unspecified()) return true;
  auto local = detect_local_ip(config.p2p.bootnodes, route);
  return local && literal->is_v4() && literal->v4_ip() == *local;
}

std::string peer_book_path(const NodeConfig& config) {
  std::string_view name = trim_unicode(config.p2p.peer_file);
  if (name.empty()) name = kDefaultPeerFile;
  // An absolute name is used as it stands; any other is placed in the data directory. front()
  // needs a non-empty name, hence the default above.
  if (name.front() == '/') return std::string(name);
  return data_file_path(config.node.data_dir, name);
}

Result<PeerAddrSet> load_peer_book(const NodeConfig& config, const RouteProbe& route) {
  const std::string path = peer_book_path(config);
  auto exists = platform::path_exists(path);
  if (!exists.ok() || !exists.value()) return PeerAddrSet{};
  std::string text = DAX_TRY(platform::read_file(path));
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8", ErrorKind::InvalidData, Fault::Own);
  if (trim_unicode(text).empty()) return PeerAddrSet{};
  auto listed = json::read_document<std::vector<std::string>>(text, read_book_json);
  // Text that does not parse as a book counts as an empty book, while a failed read or invalid
  // UTF-8 above is returned as an error.
  if (!listed.ok()) return PeerAddrSet{};
  PeerAddrSet out;
  for (const std::string& entry : listed.value()) {
    if (out.size() >= kMaxKnownPeers) break;
    // The book holds addresses learned from peers: one that is not well formed
    // (an older book, or one edited by hand) is never dialled.
    auto addr = learned_peer_addr(entry);
    if (!addr || is_self_addr(config, *addr, route)) continue;
    out.insert(std::move(*addr));
  }
  return out;
}

Status save_peer_book(const NodeConfig& config, const PeerAddrSet& addrs, const RouteProbe& route) {
  const std::string path = peer_book_path(config);
  const std::string dir = platform::parent_directory(path);
  if (!dir.empty()) DAX_TRY_STATUS(platform::create_directories(dir));
  std::vector<std::string> kept;
  for (const std::string& entry : addrs) {
    std::string addr = normalize_peer_addr(entry);
    if (!is_self_addr(config, addr, route)) kept.push_back(std::move(addr));
  }
  // std::unique removes only neighbouring duplicates, so the sort has to come first. Duplicates
  // can arise here because two different entries may normalise to the same text.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  if (kept.size() > kMaxKnownPeers) kept.resize(kMaxKnownPeers);
  return write_file_atomic(path, book_document(kept));
}

bool add_learned_peer(const NodeConfig& config, PeerAddrSet& book, std::string_view addr, const RouteProbe& route) {
  auto learned = learned_peer_addr(addr);
  if (!learned || is_self_addr(config, *learned, route)) return false;
  // An address already in the book answers true even when the book is full; the size limit applies
  // to new ones alone.
  if (book.contains(*learned)) return true;
  if (book.size() >= kMaxKnownPeers) return false;
  book.insert(std::move(*learned));
  return true;
}

Status remember_peer(const NodeConfig& config, KnownPeers& known, std::string_view addr, const RouteProbe& route) {
  // The lock is held through the save as well, so of two callers the one that changes the set
  // later also writes the file later.
  MutexLock guard(known.lock);
  if (!add_learned_peer(config, known.addrs, addr, route)) return success();
  return save_peer_book(config, known.addrs, route);
}

std::optional<std::string> official_seed_entry(const NodeConfig& config) {
  if (config.network.name == "mainnet")
    return normalize_peer_addr(std::string(build::kMainnetSeedHost) + ":" + std::to_string(kMainnetSeedPort));
  if (config.network.name == "testnet")
    return normalize_peer_addr(std::string(build::kTestnetSeedHost) + ":" + std::to_string(kTestnetSeedPort));
  return std::nullopt;
}

std::vector<std::string> bootstrap_peers(const NodeConfig& config) {
  std::vector<std::string> out;
  for (const std::string& entry : config.p2p.bootnodes) {
    std::string addr = normalize_peer_addr(entry);
    if (!trim_unicode(addr).empty()) out.push_back(std::move(addr));
  }
  // The seed goes after the configured entries, which keep their order, and is left out if one of
  // them already names it.
  if (auto seed = official_seed_entry(config)) {
    if (std::find(out.begin(), out.end(), *seed) == out.end()) out.push_back(std::move(*seed));
  }
  return out;
}

}  // namespace dax::p2p

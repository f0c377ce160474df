/*
 * Keeps the node's list of peer addresses, in memory and as a JSON book on disk, and lists the
 * peers to contact first. OwnAddrs holds what is needed to recognise the node's own addresses, so
 * a loop over many entries pays for that work once. Learned addresses are normalised, checked and
 * filtered before known.lock is taken, then added to the shared set, which save_known_peers copies
 * and writes out. Two locks are involved: save_lock is taken before known.lock, and the file is
 * written with only save_lock held.
 */
#include "p2p/peers/peer_book.hpp"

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

// Unless an address is configured or the bind is a specific one, this can run the local address
// detection, which may resolve the bootstrap names. Build one instance for a batch of addresses.
OwnAddrs::OwnAddrs(const NodeConfig& config, const RouteProbe& route)
    : config_(config), route_(route), bind_(normalize_peer_addr(config.p2p.bind)) {
  // Stays empty when the bind is not a literal address; contains then has only its text
  // comparisons to go by.
  bind_literal_ = platform::parse_socket_addr(bind_);
  // The rule of advertised_addr, sharing one detection of the local address.
  const std::string configured = normalize_peer_addr(config.p2p.advertise_addr);
  const auto raw_bind = platform::parse_socket_addr(config.p2p.bind);
  if (!configured.empty()) {
    advertised_ = configured;
  } else if (raw_bind && !raw_bind->is_loopback()) {
    if (!raw_bind->is_unspecified()) {
      advertised_ = normalize_peer_addr(config.p2p.bind);
    } else if (auto ip = local_ip()) {
      advertised_ = normalize_peer_addr(ip->to_string() + ":" + std::to_string(raw_bind->port()));
    }
  }
}

// Detects the address on first use and answers from the stored result afterwards. It writes that
// result although it is const, so threads should not share an instance without a lock.
std::optional<platform::Ipv4Addr> OwnAddrs::local_ip() const {
  if (!local_ip_) local_ip_ = detect_local_ip(config_.p2p.bootnodes, route_);
  return *local_ip_;
}

bool OwnAddrs::contains(std::string_view addr) const {
  const std::string normal = normalize_peer_addr(addr);
  // Empty text is reported as own so that callers filter it out along with the rest.
  if (normal.empty()) return true;
  if (normal == bind_) return true;
  if (!advertised_.empty() && advertised_ == normal) return true;
  auto literal = platform::parse_socket_addr(normal);
  if (!literal || !bind_literal_) return false;
  // A different port means a different listener, even on this machine. The test also comes before
  // local_ip, so most foreign addresses never trigger a detection.
  if (literal->port() != bind_literal_->port()) return false;
  if (literal->is_loopback() || literal->is_unspecified()) return true;
  auto local = local_ip();
  return local && literal->is_v4() && literal->v4_ip() == *local;
}

// Builds a fresh OwnAddrs for a single question; loops should hold one and call contains.
bool is_self_addr(const NodeConfig& config, std::string_view addr, const RouteProbe& route) {
  return OwnAddrs(config, route).contains(addr);
}

std::string peer_book_path(const NodeConfig& config) {
  std::string_view name = trim_unicode(config.p2p.peer_file);
  if (name.empty()) name = kDefaultPeerFile;
  if (name.front() == '/') return std::string(name);
  return data_file_path(config.node.data_dir, name);
}

Result<PeerAddrSet> load_peer_book(const NodeConfig& config, const RouteProbe& route) {
  const std::string path = peer_book_path(config);
  auto exists = platform::path_exists(path);
  // A book that does not exist yet is the normal first start and gives an empty set, as does a
  // failed existence test.
  if (!exists.ok() || !exists.value()) return PeerAddrSet{};
  std::string text = DAX_TRY(platform::read_file(path));
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8", ErrorKind::InvalidData, Fault::Own);
  if (trim_unicode(text).empty()) return PeerAddrSet{};
  auto listed = json::read_document<std::vector<std::string>>(text, read_book_json);
  // A book that does not parse is treated as empty, so the node can still start from its bootstrap
  // peers.
  if (!listed.ok()) return PeerAddrSet{};
  const OwnAddrs own(config, route);
  PeerAddrSet out;
  for (const std::string& entry : listed.value()) {
    // The limit counts accepted entries, so rejected ones do not use up places.
    if (out.size() >= kMaxKnownPeers) break;
    // The book holds addresses learned from peers: one that is not well formed
    // (an older book, or one edited by hand) is never dialled.
    auto addr = learned_peer_addr(entry);
    if (!addr || own.contains(*addr)) continue;
    out.insert(std::move(*addr));
  }
  return out;
}

Status save_peer_book(const NodeConfig& config, const PeerAddrSet& addrs, const RouteProbe& route) {
  const std::string path = peer_book_path(config);
  const std::string dir = platform::parent_directory(path);
  if (!dir.empty()) DAX_TRY_STATUS(platform::create_directories(dir));
  const OwnAddrs own(config, route);
  std::vector<std::string> kept;
  for (const std::string& entry : addrs) {
    std::string addr = normalize_peer_addr(entry);
    if (!own.contains(addr)) kept.push_back(std::move(addr));
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  // When there are too many, the addresses that sort first are the ones kept.
  if (kept.size() > kMaxKnownPeers) kept.resize(kMaxKnownPeers);
  // Every pass saves the book, which mostly holds what it held.
  return write_side_file_atomic_if_changed(path, book_document(kept));
}

Status save_known_peers(const NodeConfig& config, KnownPeers& known, const RouteProbe& route) {
  // Whoever copies later writes later, so no save puts back an older set.
  MutexLock save_guard(known.save_lock);
  PeerAddrSet copy;
  {
    MutexLock guard(known.lock);
    // Copying under known.lock and writing after its release keeps users of the set from waiting
    // for the disk.
    copy = known.addrs;
  }
  return save_peer_book(config, copy, route);
}

// True means the book holds the address afterwards, whether it was added now or was there before;
// false means it was malformed, the node's own, or new to a full book.
bool add_learned_peer(const OwnAddrs& own, PeerAddrSet& book, std::string_view addr) {
  auto learned = learned_peer_addr(addr);
  if (!learned || own.contains(*learned)) return false;
  if (book.contains(*learned)) return true;
  if (book.size() >= kMaxKnownPeers) return false;
  book.insert(std::move(*learned));
  return true;
}

bool add_learned_peer(const NodeConfig& config, PeerAddrSet& book, std::string_view addr, const RouteProbe& route) {
  return add_learned_peer(OwnAddrs(config, route), book, addr);
}

Status remember_peers(const NodeConfig& config, KnownPeers& known, std::span<const std::string> addrs,
                      const RouteProbe& route) {
  // Which addresses are the node's own is worked out before the lock is taken.
  const OwnAddrs own(config, route);
  std::vector<std::string> learned;
  for (const std::string& addr : addrs) {
    auto normal = learned_peer_addr(addr);
    if (normal && !own.contains(*normal)) learned.push_back(std::move(*normal));
  }
  // With nothing usable in the batch, neither lock is taken and the file is left alone.
  if (learned.empty()) return success();
  bool kept = false;
  {
    MutexLock guard(known.lock);
    for (std::string& addr : learned) {
      if (known.addrs.contains(addr)) {
        // An address already held still leads to a save, even if the set did not change.
        kept = true;
      } else if (known.addrs.size() < kMaxKnownPeers) {
        known.addrs.insert(std::move(addr));
        kept = true;
      }
    }
  }
  if (!kept) return success();
  // known.lock is released by now, as it must be: save_known_peers takes save_lock first and then
  // known.lock, and calling it with known.lock held would reverse that order.
  return save_known_peers(config, known, route);
}

Status remember_peer(const NodeConfig& config, KnownPeers& known, std::string_view addr, const RouteProbe& route) {
  // remember_peers takes a span of std::string, so the view is copied into an array of one.
  const std::string one[] = {std::string(addr)};
  return remember_peers(config, known, one, route);
}

std::optional<std::string> official_seed_entry(const NodeConfig& config) {
  if (config.network.name == "mainnet")
    return normalize_peer_addr(std::string(build::kMainnetSeedHost) + ":" + std::to_string(kMainnetSeedPort));
  if (config.network.name == "testnet")
    return normalize_peer_addr(std::string(build::kTestnetSeedHost) + ":" + std::to_string(kTestnetSeedPort));
  // Other networks have no built-in seed and depend on the configured bootnodes.
  return std::nullopt;
}

std::vector<std::string> bootstrap_peers(const NodeConfig& config) {
  std::vector<std::string> out;
  for (const std::string& entry : config.p2p.bootnodes) {
    std::string addr = normalize_peer_addr(entry);
    if (!trim_unicode(addr).empty()) out.push_back(std::move(addr));
  }
  if (auto seed = official_seed_entry(config)) {
    if (std::find(out.begin(), out.end(), *seed) == out.end()) out.push_back(std::move(*seed));
  }
  return out;
}

}  // namespace dax::p2p

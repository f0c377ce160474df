/*
 * Works out what the node says about itself from the configuration, small files in the data
 * directory and the machine's routes. The node id is read or created under a process-wide lock.
 * The advertised address comes from the configuration where possible, and otherwise combines the
 * bind port with an address found by detect_local_ip, which runs the given RouteProbe against the
 * bootstrap entries. The payout address falls back from the configuration to the identity file.
 */
#include "p2p/peers/node_identity.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdlib>

#include "chain/storage.hpp"
#include "json/json.hpp"
#include "p2p/peers/peer_addr.hpp"
#include "platform/files.hpp"
#include "util/hex.hpp"
#include "util/mutex.hpp"
#include "util/text.hpp"

namespace dax::p2p {
namespace {

constexpr std::string_view kIdentityFields[] = {"miner_address"};
constexpr json::RecordShape kIdentity{"struct RuntimeIdentity", kIdentityFields};

constexpr std::size_t kMinNodeIdChars = 16;

bool is_valid_node_id(std::string_view id) {
  if (id.size() < kMinNodeIdChars) return false;
  for (char c : id) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Threads that all find no valid id would each write one of their own.
Mutex& node_id_lock() {
  static Mutex lock;
  return lock;
}

}  // namespace

Result<RuntimeIdentity> read_runtime_identity_json(std::string_view text) {
  return json::read_document<RuntimeIdentity>(text, [](json::Reader& r) -> Result<RuntimeIdentity> {
    RuntimeIdentity out;
    auto field = [&](json::Reader& in, std::size_t) -> Status {
      out.miner_address = DAX_TRY(in.read_string());
      return success();
    };
    DAX_TRY_STATUS(r.read_record(kIdentity, field));
    return out;
  });
}

std::optional<platform::Ipv4Addr> probe_local_ip(const platform::SocketAddress& target) {
  auto local = platform::udp_local_addr_toward(target);
  if (!local.ok() || !local->is_v4()) return std::nullopt;
  platform::Ipv4Addr ip = local->v4_ip();
  // Neither kind of address would lead another host to this machine.
  if (ip.is_loopback() || ip.is_unspecified()) return std::nullopt;
  return ip;
}

const RouteProbe& system_route_probe() {
  static const RouteProbe probe;
  return probe;
}

Result<std::string> load_or_create_node_id(const std::string& data_dir) {
  // Held from the read to the write, so a second thread waits and then reads the id the first one
  // stored.
  MutexLock guard(node_id_lock());
  const std::string path = data_file_path(data_dir, kNodeIdFile);
  auto text = platform::read_file(path);
  // A missing, unreadable or malformed file is not an error here; each leads on to a new id.
  if (text.ok() && is_valid_utf8(text.value())) {
    std::string_view id = trim_unicode(text.value());
    if (is_valid_node_id(id)) return std::string(id);
  }
  const std::string dir = platform::parent_directory(path);
  if (!dir.empty()) DAX_TRY_STATUS(platform::create_directories(dir));
  std::array<std::uint8_t, 16> random{};
  // Without random bytes the array would still be all zeros and nodes would share one id, so the
  // process stops instead.
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) std::abort();
  std::string id = hex_encode(random);
  // Replaced in one step, so another process never reads a half-written id.
  DAX_TRY_STATUS(write_side_file_atomic(path, id));
  return id;
}

std::optional<platform::Ipv4Addr> detect_local_ip(const std::vector<std::string>& bootnodes, const RouteProbe& route) {
  for (const std::string& entry : bootnodes) {
    auto addrs = platform::resolve_socket_addrs(normalize_peer_addr(entry));
    // An entry that does not resolve is skipped, so one bad name does not hide the entries after
    // it.
    if (!addrs.ok()) continue;
    for (const platform::SocketAddress& addr : addrs.value())
      if (auto ip = route.probe(addr)) return ip;
  }
  auto fallback = platform::parse_socket_addr(route.fallback_target);
  if (!fallback) return std::nullopt;
  return route.probe(*fallback);
}

std::string advertised_addr(const NodeConfig& config, const RouteProbe& route) {
  std::string advertised = normalize_peer_addr(config.p2p.advertise_addr);
  if (!advertised.empty()) return advertised;
  auto bind = platform::parse_socket_addr(config.p2p.bind);
  // A bind that is not a literal socket address, or is loopback, gives peers nothing to dial.
  if (!bind || bind->is_loopback()) return "";
  if (bind->is_unspecified()) {
    auto ip = detect_local_ip(config.p2p.bootnodes, route);
    if (!ip) return "";
    return ip->to_string() + ":" + std::to_string(bind->port());
  }
  // Returned as configured, not normalised, so whoever compares it has to normalise it first.
  return config.p2p.bind;
}

std::optional<std::string> effective_miner_address(const NodeConfig& config) {
  std::string_view configured = trim_unicode(config.mining.miner_address);
  if (!configured.empty()) return std::string(configured);
  auto text = platform::read_file(data_file_path(config.node.data_dir, kNodeIdentityFile));
  // From here on each failure means that no address is known, and the caller cannot tell the
  // causes apart.
  if (!text.ok() || !is_valid_utf8(text.value())) return std::nullopt;
  auto identity = read_runtime_identity_json(text.value());
  if (!identity.ok()) return std::nullopt;
  std::string_view address = trim_unicode(identity->miner_address);
  if (address.empty()) return std::nullopt;
  return std::string(address);
}

}  // namespace dax::p2p

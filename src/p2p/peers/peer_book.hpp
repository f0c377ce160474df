// The peer book: the addresses a node has heard of, kept in a JSON file in its
// data directory, and the bootstrap list it starts from.
//
// Addresses are compared as exact texts in normal form (normalize_peer_addr).
// The book and KnownPeers hold at most kMaxKnownPeers addresses, so a peer
// that passes on addresses cannot make them grow without bound.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/node_config.hpp"
#include "p2p/peers/node_identity.hpp"
#include "p2p/peers/peer_addr.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"

namespace dax::p2p {

inline constexpr std::size_t kMaxKnownPeers = 1024;
inline constexpr std::string_view kDefaultPeerFile = "peers.json";
inline constexpr std::uint16_t kMainnetSeedPort = 17444;
inline constexpr std::uint16_t kTestnetSeedPort = 18444;

using PeerAddrSet = std::set<std::string>;

// The node's set of known addresses behind the peer lock. The book is written
// from a copy taken under `save_lock`, never under the peer lock: saves follow
// one another in the order of their copies, so the newest set is the last one
// written.
struct KnownPeers {
  Mutex save_lock DAX_ACQUIRED_BEFORE(lock);
  Mutex lock;
  PeerAddrSet addrs DAX_GUARDED_BY(lock);
};

// The node's own addresses, worked out for one pass over many entries: the
// bind and advertised addresses at once, the detected local address (a route
// probe and a host-name lookup per bootstrap entry) when first needed. For one
// thread; a new one sees configuration or interfaces that have changed.
class OwnAddrs {
 public:
  OwnAddrs(const NodeConfig& config, const RouteProbe& route = system_route_probe());

  // Whether `addr` names this node: empty, equal to the bind or advertised
  // address as text, or a literal on the bind port whose IP is loopback,
  // unspecified or the detected local address.
  bool contains(std::string_view addr) const;

 private:
  std::optional<platform::Ipv4Addr> local_ip() const;

  const NodeConfig& config_;
  const RouteProbe& route_;
  std::string bind_;
  std::optional<platform::SocketAddress> bind_literal_;
  std::string advertised_;
  mutable std::optional<std::optional<platform::Ipv4Addr>> local_ip_;
};

// One entry checked against OwnAddrs of its own.
bool is_self_addr(const NodeConfig& config, std::string_view addr, const RouteProbe& route = system_route_probe());

std::string peer_book_path(const NodeConfig& config);

// The remembered addresses in normal form, without the node's own or any that
// is not well formed, at most kMaxKnownPeers of them. A missing, blank or malformed book is empty; only a
// read error (text that is not UTF-8 included) fails, as the node's own fault.
Result<PeerAddrSet> load_peer_book(const NodeConfig& config, const RouteProbe& route = system_route_probe());

// Writes the set's addresses in normal form, sorted, without duplicates or the
// node's own, at most kMaxKnownPeers of them. Never given the shared set: see
// save_known_peers.
Status save_peer_book(const NodeConfig& config, const PeerAddrSet& addrs,
                      const RouteProbe& route = system_route_probe());

// Writes KnownPeers to the book from a copy taken under the peer lock.
Status save_known_peers(const NodeConfig& config, KnownPeers& known, const RouteProbe& route = system_route_probe())
    DAX_EXCLUDES(known.lock, known.save_lock);

// Of a received addr message only this many entries are used.
inline constexpr std::size_t kMaxAddrsTaken = 128;

// Adds an address learned from a peer to `book`: one that is not well formed,
// the node's own, or a new one while the book holds kMaxKnownPeers is left
// out. Gives whether the address is in the book afterwards.
bool add_learned_peer(const NodeConfig& config, PeerAddrSet& book, std::string_view addr,
                      const RouteProbe& route = system_route_probe());
bool add_learned_peer(const OwnAddrs& own, PeerAddrSet& book, std::string_view addr);

// Adds addresses learned from peers to KnownPeers and saves the book when any
// is in it afterwards. The node's own address, one that is not well formed, or
// a new one while KnownPeers is full is left out.
Status remember_peers(const NodeConfig& config, KnownPeers& known, std::span<const std::string> addrs,
                      const RouteProbe& route = system_route_probe()) DAX_EXCLUDES(known.lock, known.save_lock);

// remember_peers of one address.
Status remember_peer(const NodeConfig& config, KnownPeers& known, std::string_view addr,
                     const RouteProbe& route = system_route_probe()) DAX_EXCLUDES(known.lock, known.save_lock);

// The built-in seed entry of "mainnet" or "testnet" (the official seed host and
// the network's port); nothing on any other network.
std::optional<std::string> official_seed_entry(const NodeConfig& config);

// The configured bootstrap entries in normal form (blank ones left out), then
// the network's built-in seed unless already listed.
std::vector<std::string> bootstrap_peers(const NodeConfig& config);

}  // namespace dax::p2p

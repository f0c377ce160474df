// The LAN discovery beacon: the one UDP datagram a node broadcasts on a local
// test network to say where it listens, and the tests a received one must
// pass before its sender is remembered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/node_config.hpp"
#include "p2p/peers/node_identity.hpp"
#include "util/error.hpp"

namespace dax::p2p {

inline constexpr std::string_view kLanBeaconMarker = "dax-lan-discovery-v1";

struct LanDiscoveryBeacon {
  std::string marker;
  std::uint32_t protocol = 0;
  std::string network;
  std::string magic;
  std::string genesis_hash;
  std::string listen_addr;
  std::string node_id;
  std::string miner_address;
  std::uint32_t height = 0;
  std::string tip_hash;
  std::string user_agent;
  friend bool operator==(const LanDiscoveryBeacon&, const LanDiscoveryBeacon&) = default;
};

// Compact JSON, members in declaration order: the whole datagram.
std::string write_lan_beacon_json(const LanDiscoveryBeacon& beacon);

// One JSON object holding all eleven members with their types, in any order;
// other members are skipped, and only white space may follow it.
Result<LanDiscoveryBeacon> read_lan_beacon_json(std::string_view text);

// What a received beacon is compared with: this node's network and identity.
struct BeaconExpectations {
  std::string network;
  std::string magic;
  std::string genesis_hash;
  std::string node_id;
};

// The sender's listen address in normal form when the beacon passes every
// test, in this order: marker, protocol, network, magic and genesis hash equal
// to ours, a node id that is not blank and not ours, a listen address that is
// well formed and not one of this node's own. Nothing otherwise.
std::optional<std::string> accepted_listen_addr(const LanDiscoveryBeacon& beacon, const BeaconExpectations& ours,
                                                const NodeConfig& config,
                                                const RouteProbe& route = system_route_probe());

}  // namespace dax::p2p

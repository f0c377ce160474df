// The LAN discovery beacon: the one UDP datagram a node broadcasts on a local
// test network to say where it listens, and what a received one is compared
// with (lan_discovery.hpp holds the tests it must pass).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace dax::p2p

// LAN discovery: on the network "regtest-lan" nodes find each other without
// configured addresses. One thread broadcasts this node's beacon over UDP every
// 2 s and listens for the beacons of others; the listen address of an accepted
// one goes to KnownPeers and the peer book (the main loop dials it), and its
// sender to the peer registry with the role "auto-lan".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/node_config.hpp"
#include "p2p/wire/chain_tip.hpp"
#include "p2p/wire/lan_beacon.hpp"
#include "p2p/peers/node_identity.hpp"
#include "p2p/state/node_shared.hpp"
#include "platform/net.hpp"
#include "util/error.hpp"

namespace dax::p2p {

inline constexpr std::string_view kLanDiscoveryNetwork = "regtest-lan";
inline constexpr std::string_view kLanPeerRole = "auto-lan";
// A longer datagram is never a beacon and is dropped unread.
inline constexpr std::size_t kLanReceiveBufferBytes = 8192;

// The network's default port plus one, 65535 at most.
std::uint16_t lan_discovery_port(const NodeConfig& config);

// The socket and timing of discovery. Tests use a free port, send to
// 127.0.0.1 only and shorten the times.
struct LanDiscoverySettings {
  // The port bound on 0.0.0.0; none: lan_discovery_port.
  std::optional<std::uint16_t> port;
  // Where beacons go; none: 255.255.255.255 on the discovery port.
  std::optional<platform::SocketAddress> destination;
  std::chrono::milliseconds beacon_interval{2000};
  std::chrono::milliseconds receive_limit{650};
  RouteProbe route = system_route_probe();
};

// The sender's listen address in normal form when the beacon passes every
// test, in this order: marker, protocol, network, magic and genesis hash equal
// to ours, a node id that is not blank and not ours, a listen address that is
// well formed and not one of this node's own. Nothing otherwise.
std::optional<std::string> accepted_listen_addr(const LanDiscoveryBeacon& beacon, const BeaconExpectations& ours,
                                                const NodeConfig& config,
                                                const RouteProbe& route = system_route_probe());

// What received beacons are compared with: the network's texts, the genesis
// hash and this node's id ("" when it cannot be read or created). Fails only
// when the genesis block cannot be built.
Result<BeaconExpectations> lan_beacon_expectations(const NodeConfig& config);

// This node's beacon for a chain with tip `tip`; none when the advertised
// address is blank, since nobody could dial it.
std::optional<LanDiscoveryBeacon> own_lan_beacon(const NodeConfig& config, const ChainTip& tip,
                                                 const BeaconExpectations& ours,
                                                 const RouteProbe& route = system_route_probe());

// Sends one datagram.
using BeaconSend = std::function<void(std::string_view datagram)>;

// Builds the beacon for the shared chain's tip as it is now and hands it to
// `send` with the chain lock free again; sends nothing when there is no
// beacon (own_lan_beacon).
void send_lan_beacon(const NodeConfig& config, NodeShared& shared, const BeaconExpectations& ours,
                     const BeaconSend& send, const RouteProbe& route = system_route_probe());

// One received datagram from `source`: when it reads as a beacon that passes
// accepted_listen_addr, remembers the listen address and records the sender
// in the registry (failures of either ignored). True when it was accepted.
bool take_lan_datagram(const NodeConfig& config, KnownPeers& known, const BeaconExpectations& ours,
                       std::string_view datagram, const platform::SocketAddress& source,
                       const RouteProbe& route = system_route_probe());

// Binds the discovery socket and runs until a receive fails or the node is
// asked to stop (then success). Errors: "failed to bind LAN discovery UDP port
// {}" and "LAN discovery receive failed", each over the system's error.
Status run_lan_discovery(const NodeConfig& config, NodeShared& shared, const LanDiscoverySettings& settings = {});

// Thread body: run_lan_discovery; its error is printed on standard error as
// "lan discovery stopped: {error chain}". The node runs on without it.
void lan_discovery_thread(NodeConfig config, std::shared_ptr<NodeShared> shared, LanDiscoverySettings settings);

}  // namespace dax::p2p

/*
 * Finds peers on the local network by broadcasting a UDP beacon and listening for those of others
 * on the same port. One loop does both: it sends when a beacon is due, then waits a limited time
 * for a datagram. A received beacon must pass the checks on network, genesis, node id and address
 * before its listen address goes into the known peers and the peer registry. The expectations are
 * built once before the loop, while the tip is read anew for each beacon.
 */
#include "p2p/node/lan_discovery.hpp"

#include <array>

#include <fmt/format.h>

#include "chain/serialize.hpp"
#include "p2p/peers/peer_book.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "p2p/wire/version_messages.hpp"
#include "util/bytes.hpp"
#include "util/text.hpp"

namespace dax::p2p {
namespace {

using SteadyClock = std::chrono::steady_clock;

const platform::Ipv4Addr kBroadcast{{255, 255, 255, 255}};

Result<platform::UdpSocket> open_discovery_socket(std::uint16_t port, std::chrono::milliseconds receive_limit) {
  auto bound = platform::UdpSocket::bind(platform::SocketAddress::v4(platform::Ipv4Addr{}, port));
  if (!bound.ok())
    return std::move(bound).error().context(fmt::format("failed to bind LAN discovery UDP port {}", port));
  platform::UdpSocket socket = std::move(bound).value();
  DAX_TRY_STATUS(socket.set_broadcast(true));
  // Bounds each wait in the receive loop, which would otherwise notice neither a stop request nor
  // a due beacon while the network is silent.
  DAX_TRY_STATUS(socket.set_read_timeout(receive_limit));
  return socket;
}

}  // namespace

// Gives the address in the form learned_peer_addr returns it, not as the beacon spelled it;
// nullopt means the beacon is to be ignored.
std::optional<std::string> accepted_listen_addr(const LanDiscoveryBeacon& beacon, const BeaconExpectations& ours,
                                                const NodeConfig& config, const RouteProbe& route) {
  if (beacon.marker != kLanBeaconMarker || beacon.protocol != kProtocolVersion) return std::nullopt;
  if (beacon.network != ours.network || beacon.magic != ours.magic || beacon.genesis_hash != ours.genesis_hash)
    return std::nullopt;
  // A broadcast can come back to its sender, so a beacon with our own node id is dropped.
  if (trim_unicode(beacon.node_id).empty() || beacon.node_id == ours.node_id) return std::nullopt;
  // The same check as an address a peer passes on in addr.
  auto listen = learned_peer_addr(beacon.listen_addr);
  if (!listen || is_self_addr(config, *listen, route)) return std::nullopt;
  return listen;
}

std::uint16_t lan_discovery_port(const NodeConfig& config) {
  const std::uint16_t port = config.network.default_port;
  // Port 7000 gives 7001; 65535 is kept, because adding one would wrap to 0 in 16 bits.
  return port == 65535 ? port : static_cast<std::uint16_t>(port + 1);
}

// Fails only when the genesis block cannot be built; an unavailable node id leaves that field
// empty.
Result<BeaconExpectations> lan_beacon_expectations(const NodeConfig& config) {
  const Block genesis = DAX_TRY(build_genesis_block(config));
  auto node_id = load_or_create_node_id(config.node.data_dir);
  // Without an id our beacons carry "" and every receiver refuses them.
  return BeaconExpectations{config.network.name, config.network.magic,
                            block_hash_hex(block_header_hash(genesis.header)),
                            node_id.ok() ? node_id.value() : std::string()};
}

std::optional<LanDiscoveryBeacon> own_lan_beacon(const NodeConfig& config, const ChainTip& tip,
                                                 const BeaconExpectations& ours, const RouteProbe& route) {
  std::string listen = advertised_addr(config, route);
  // Without an address to advertise there is nothing a receiver could connect to, so no beacon is
  // made.
  if (trim_unicode(listen).empty()) return std::nullopt;
  LanDiscoveryBeacon beacon;
  beacon.marker = std::string(kLanBeaconMarker);
  beacon.protocol = kProtocolVersion;
  beacon.network = config.network.name;
  beacon.magic = config.network.magic;
  beacon.genesis_hash = ours.genesis_hash;
  beacon.listen_addr = std::move(listen);
  beacon.node_id = ours.node_id;
  beacon.miner_address = effective_miner_address(config).value_or("");
  beacon.height = tip.height;
  beacon.tip_hash = tip.hash;
  beacon.user_agent = std::string(kUserAgent);
  return beacon;
}

void send_lan_beacon(const NodeConfig& config, NodeShared& shared, const BeaconExpectations& ours,
                     const BeaconSend& send, const RouteProbe& route) {
  auto beacon = own_lan_beacon(config, shared.chain.tip(), ours, route);
  if (beacon) send(write_lan_beacon_json(*beacon));
}

// True means the beacon was accepted, not that it was stored: failures to remember or record the
// peer are ignored.
bool take_lan_datagram(const NodeConfig& config, KnownPeers& known, const BeaconExpectations& ours,
                       std::string_view datagram, const platform::SocketAddress& source, const RouteProbe& route) {
  auto beacon = read_lan_beacon_json(datagram);
  if (!beacon.ok()) return false;
  auto listen = accepted_listen_addr(beacon.value(), ours, config, route);
  if (!listen) return false;
  (void)remember_peer(config, known, *listen, route);
  // The registry gets both the address the datagram came from and the checked listen address,
  // which may differ.
  const LanDiscoveryBeacon& b = beacon.value();
  (void)record_observed_peer(config.node.data_dir, source.to_string(), b.node_id, *listen, b.height, b.tip_hash,
                             b.user_agent, kLanPeerRole, b.miner_address);
  return true;
}

Status run_lan_discovery(const NodeConfig& config, NodeShared& shared, const LanDiscoverySettings& settings) {
  const std::uint16_t port = settings.port.value_or(lan_discovery_port(config));
  const platform::UdpSocket socket = DAX_TRY(open_discovery_socket(port, settings.receive_limit));
  const BeaconExpectations ours = DAX_TRY(lan_beacon_expectations(config));
  // The default destination uses the port bound above, so nodes hear each other only when they
  // agree on it.
  const platform::SocketAddress destination =
      settings.destination.value_or(platform::SocketAddress::v4(kBroadcast, port));

  std::array<std::uint8_t, kLanReceiveBufferBytes> buffer{};
  // Due at once, so the first beacon goes out before the first wait.
  auto beacon_due = SteadyClock::now();
  while (!shared.stop_requested()) {
    if (SteadyClock::now() >= beacon_due) {
      // A lost beacon is made good by the next one.
      send_lan_beacon(
          config, shared, ours,
          [&](std::string_view datagram) { (void)socket.send_to(as_bytes(datagram), destination); }, settings.route);
      // Counted from after the send, so a delayed loop sends one beacon rather than a burst to
      // catch up. With an interval of 5 s and a receive limit of 1 s, a quiet network sees one
      // about every 5 to 6 s.
      beacon_due = SteadyClock::now() + settings.beacon_interval;
    }
    auto received = socket.recv_from(buffer);
    if (!received.ok()) {
      // A timeout just means nobody spoke; any other receive error ends discovery.
      if (is_time_out(received.error())) continue;
      return std::move(received).error().context("LAN discovery receive failed");
    }
    const platform::Datagram& datagram = received.value();
    // A cut datagram holds only part of its JSON, so it is dropped unread.
    if (datagram.truncated) continue;
    (void)take_lan_datagram(config, shared.known, ours, as_text(ByteView(buffer.data(), datagram.size)),
                            datagram.source, settings.route);
  }
  return success();
}

// Takes its arguments by value, so the config and shared state outlive the caller that started the
// thread. An error ends discovery with a line on stderr and goes no further.
void lan_discovery_thread(NodeConfig config, std::shared_ptr<NodeShared> shared, LanDiscoverySettings settings) {
  Status ended = run_lan_discovery(config, *shared, settings);
  if (!ended.ok()) fmt::print(stderr, "lan discovery stopped: {}\n", ended.error().chain());
}

}  // namespace dax::p2p

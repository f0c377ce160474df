// What a node tells its peers about itself: its persistent node id, the
// address at which it can be reached, and the payout address it announces.
// Nothing is cached: each call reads the files and the configuration again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/node_config.hpp"
#include "platform/net.hpp"
#include "util/error.hpp"

namespace dax::p2p {

inline constexpr std::string_view kNodeIdFile = "node_id";
inline constexpr std::string_view kNodeIdentityFile = "node-identity.json";

// "node-identity.json": the payout address announced when the configuration
// names none. Written by the desktop program.
struct RuntimeIdentity {
  std::string miner_address;
  friend bool operator==(const RuntimeIdentity&, const RuntimeIdentity&) = default;
};

Result<RuntimeIdentity> read_runtime_identity_json(std::string_view text);

// The local IPv4 address of a UDP socket connected to `target` (nothing is
// sent); none for a loopback or unspecified result, an IPv6 target or any
// failure.
std::optional<platform::Ipv4Addr> probe_local_ip(const platform::SocketAddress& target);

// How the local address is found: the probe, and the target it is pointed at
// when no bootstrap entry yields an address. Tests substitute both, so that
// nothing is aimed beyond this machine.
struct RouteProbe {
  std::function<std::optional<platform::Ipv4Addr>(const platform::SocketAddress&)> probe = probe_local_ip;
  std::string fallback_target = "8.8.8.8:80";
};

const RouteProbe& system_route_probe();

// The trimmed id in "node_id" when it has at least 16 characters, all hex
// digits; otherwise a new id of 32 lower-case hex digits replaces the file.
Result<std::string> load_or_create_node_id(const std::string& data_dir);

// The local IPv4 address used to reach the first bootstrap entry that yields
// one, else the one toward the fallback target.
std::optional<platform::Ipv4Addr> detect_local_ip(const std::vector<std::string>& bootnodes,
                                                  const RouteProbe& route = system_route_probe());

// The address peers are told to dial, or the empty text.
std::string advertised_addr(const NodeConfig& config, const RouteProbe& route = system_route_probe());

// The configured payout address, else the identity file's; none when both are
// blank or the file does not read.
std::optional<std::string> effective_miner_address(const NodeConfig& config);

}  // namespace dax::p2p

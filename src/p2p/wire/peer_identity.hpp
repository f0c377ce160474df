// Whether a peer belongs to this node's network, judged from its version.
#pragma once

#include <string_view>

#include "config/node_config.hpp"
#include "p2p/wire/wire_message.hpp"
#include "util/error.hpp"

namespace dax::p2p {

// Network name and magic compared as exact texts, then the genesis hash text
// with the lower-case hex of the genesis block this configuration builds.
// Fails with "network mismatch", "magic mismatch" or "genesis hash mismatch",
// the first that applies, or with the error of building the genesis block.
Status check_peer_identity(const NodeConfig& config, std::string_view network, std::string_view magic,
                           std::string_view genesis_hash);

// A received version: "unsupported protocol {}" for a protocol other than 2,
// then check_peer_identity, then "oversized {} in version" naming the first
// text about the peer longer than its bound (peer_bounds.hpp).
Status check_peer_version(const NodeConfig& config, const wire::Version& version);

}  // namespace dax::p2p

// This node's version message, the handshake (sent again on every idle
// refresh): built from the configuration, the chain's tip and the node's id
// and payout identity, which it reads from the data directory.
#pragma once

#include <span>

#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "p2p/peers/node_identity.hpp"
#include "p2p/wire/chain_tip.hpp"
#include "p2p/wire/framing.hpp"
#include "p2p/wire/wire_message.hpp"
#include "util/error.hpp"

namespace dax::p2p {

// Fails when the genesis block cannot be built or the node id cannot be read
// or created.
Result<wire::Version> build_version_message(const NodeConfig& config, std::span<const Block> blocks,
                                            const RouteProbe& route = system_route_probe());
Result<wire::Version> build_version_message_for_tip(const NodeConfig& config, const ChainTip& tip,
                                                    const RouteProbe& route = system_route_probe());

// Nothing is sent when the version cannot be built.
Status send_version(LineWriter& writer, const NodeConfig& config, std::span<const Block> blocks,
                    const RouteProbe& route = system_route_probe());
Status send_version_for_tip(LineWriter& writer, const NodeConfig& config, const ChainTip& tip,
                            const RouteProbe& route = system_route_probe());

}  // namespace dax::p2p

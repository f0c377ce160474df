// The messages that tell a peer about this node's chain: version (the
// handshake, sent again on every idle refresh), inv (the current tip),
// headers (a page of block headers) and chain (a page of blocks), built for a chain given by its blocks,
// genesis first, or for its tip alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "p2p/wire/chain_tip.hpp"
#include "p2p/peers/node_identity.hpp"
#include "p2p/wire/wire_message.hpp"
#include "platform/net.hpp"
#include "util/error.hpp"

namespace dax::p2p {

inline constexpr std::uint32_t kProtocolVersion = 2;
inline constexpr std::string_view kUserAgent = "/DAX Doza:1.2.0/";

// Fails when the genesis block cannot be built or the node id cannot be read
// or created.
Result<wire::Version> build_version_message(const NodeConfig& config, std::span<const Block> blocks,
                                            const RouteProbe& route = system_route_probe());
Result<wire::Version> build_version_message_for_tip(const NodeConfig& config, const ChainTip& tip,
                                                    const RouteProbe& route = system_route_probe());
wire::Inv build_inv_message(std::span<const Block> blocks);
wire::Inv build_inv_message_for_tip(const ChainTip& tip);
// Blocks from `from_height` on, at most `limit` of them; none past the tip.
wire::Headers build_headers_message(std::size_t limit, std::span<const Block> blocks, std::uint32_t from_height);
// The same page of whole blocks.
wire::Chain build_chain_message(std::size_t limit, std::span<const Block> blocks, std::uint32_t from_height);

// Nothing is sent when the version cannot be built.
Status send_version(const platform::Socket& socket, const NodeConfig& config, std::span<const Block> blocks,
                    const RouteProbe& route = system_route_probe());
Status send_version_for_tip(const platform::Socket& socket, const NodeConfig& config, const ChainTip& tip,
                            const RouteProbe& route = system_route_probe());
Status send_inv(const platform::Socket& socket, std::span<const Block> blocks);
Status send_inv_for_tip(const platform::Socket& socket, const ChainTip& tip);
Status send_headers(const platform::Socket& socket, std::size_t limit, std::span<const Block> blocks,
                    std::uint32_t from_height);

}  // namespace dax::p2p

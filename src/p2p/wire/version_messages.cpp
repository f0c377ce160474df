#include "p2p/wire/version_messages.hpp"

#include <algorithm>
#include <cstddef>

#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "p2p/wire/framing.hpp"

namespace dax::p2p {

Result<wire::Version> build_version_message(const NodeConfig& config, std::span<const Block> blocks,
                                            const RouteProbe& route) {
  return build_version_message_for_tip(config, chain_tip_of(blocks), route);
}

Result<wire::Version> build_version_message_for_tip(const NodeConfig& config, const ChainTip& tip,
                                                    const RouteProbe& route) {
  Block genesis = DAX_TRY(build_genesis_block(config));
  std::string node_id = DAX_TRY(load_or_create_node_id(config.node.data_dir));
  wire::Version v;
  v.protocol = kProtocolVersion;
  v.network = config.network.name;
  v.magic = config.network.magic;
  v.user_agent = std::string(kUserAgent);
  v.height = tip.height;
  v.tip_hash = tip.hash;
  v.work = tip.work;
  v.genesis_hash = block_hash_hex(block_header_hash(genesis.header));
  v.listen_addr = advertised_addr(config, route);
  v.node_id = std::move(node_id);
  v.role = config.mining.enabled ? "miner" : "node";
  v.miner_address = effective_miner_address(config).value_or(config.mining.miner_address);
  return v;
}

wire::Inv build_inv_message(std::span<const Block> blocks) { return build_inv_message_for_tip(chain_tip_of(blocks)); }

wire::Inv build_inv_message_for_tip(const ChainTip& tip) { return wire::Inv{tip.height, tip.hash, tip.work}; }

wire::Headers build_headers_message(std::size_t limit, std::span<const Block> blocks, std::uint32_t from_height) {
  wire::Headers out;
  if (from_height >= blocks.size()) return out;
  std::size_t end = from_height + std::min(limit, blocks.size() - from_height);
  for (std::size_t h = from_height; h < end; ++h) {
    const BlockHeader& header = blocks[h].header;
    out.headers.push_back(
        IndexedHeader{static_cast<std::uint32_t>(h), block_hash_hex(block_header_hash(header)), header});
  }
  return out;
}

wire::Chain build_chain_message(std::size_t limit, std::span<const Block> blocks, std::uint32_t from_height) {
  wire::Chain out;
  out.start_height = from_height;
  if (from_height >= blocks.size()) return out;
  const auto first = blocks.begin() + from_height;
  out.blocks.assign(first, first + static_cast<std::ptrdiff_t>(std::min(limit, blocks.size() - from_height)));
  return out;
}

Status send_version(const platform::Socket& socket, const NodeConfig& config, std::span<const Block> blocks,
                    const RouteProbe& route) {
  return send_version_for_tip(socket, config, chain_tip_of(blocks), route);
}

Status send_version_for_tip(const platform::Socket& socket, const NodeConfig& config, const ChainTip& tip,
                            const RouteProbe& route) {
  wire::Version version = DAX_TRY(build_version_message_for_tip(config, tip, route));
  return send_wire_message(socket, WireMessage(std::move(version)));
}

Status send_inv(const platform::Socket& socket, std::span<const Block> blocks) {
  return send_inv_for_tip(socket, chain_tip_of(blocks));
}

Status send_inv_for_tip(const platform::Socket& socket, const ChainTip& tip) {
  return send_wire_message(socket, WireMessage(build_inv_message_for_tip(tip)));
}

Status send_headers(const platform::Socket& socket, std::size_t limit, std::span<const Block> blocks,
                    std::uint32_t from_height) {
  return send_wire_message(socket, WireMessage(build_headers_message(limit, blocks, from_height)));
}

}  // namespace dax::p2p

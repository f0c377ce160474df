/*
 * Fills in the version message from the configuration, a chain tip and the stored node id, and
 * sends it. The variants that take blocks first reduce them to a tip and then share the path of
 * the variants that take a tip.
 */
#include "p2p/exchange/own_version.hpp"

#include <utility>

#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "p2p/state/chain_tip_tracker.hpp"
#include "p2p/wire/framing.hpp"
#include "p2p/wire/version_messages.hpp"

namespace dax::p2p {

Result<wire::Version> build_version_message(const NodeConfig& config, std::span<const Block> blocks,
                                            const RouteProbe& route) {
  return build_version_message_for_tip(config, shared_chain_tip(blocks), route);
}

Result<wire::Version> build_version_message_for_tip(const NodeConfig& config, const ChainTip& tip,
                                                    const RouteProbe& route) {
  // Built from the configuration, since a caller may pass only a tip and no blocks; its header
  // hash goes into genesis_hash below.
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
  // When no effective address can be had, the configured one is sent as it stands, so this step
  // does not fail the message.
  v.miner_address = effective_miner_address(config).value_or(config.mining.miner_address);
  return v;
}

Status send_version(LineWriter& writer, const NodeConfig& config, std::span<const Block> blocks,
                    const RouteProbe& route) {
  return send_version_for_tip(writer, config, shared_chain_tip(blocks), route);
}

Status send_version_for_tip(LineWriter& writer, const NodeConfig& config, const ChainTip& tip,
                            const RouteProbe& route) {
  // A failed build returns here, before the writer is touched.
  wire::Version version = DAX_TRY(build_version_message_for_tip(config, tip, route));
  return send_wire_message(writer, WireMessage(std::move(version)));
}

}  // namespace dax::p2p

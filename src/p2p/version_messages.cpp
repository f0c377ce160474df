/*
 * Builds the messages in which a node describes its own chain, and sends them. Version and inv
 * take height, hash and work from one helper over one span of blocks, so the three values belong
 * together; headers are cut from the span by height. The version is built before anything is
 * written, so a failed build puts nothing on the socket.
 */
#include "p2p/version_messages.hpp"

#include <algorithm>

#include "chain/chain_state.hpp"
#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "p2p/framing.hpp"

namespace dax::p2p {
namespace {

struct Tip {
  std::uint32_t height = 0;
  std::string hash;
  std::string work;
};

Tip tip_of(std::span<const Block> blocks) {
  Tip tip;
  // Heights count from 0, so three blocks give height 2. An empty chain reports 0 as a single
  // block does, and the hash of 64 zeros tells them apart.
  tip.height = blocks.empty() ? 0 : static_cast<std::uint32_t>(blocks.size() - 1);
  tip.hash = blocks.empty() ? std::string(64, '0') : block_hash_hex(block_header_hash(blocks.back().header));
  auto work = chain_work(blocks);
  // Work that cannot be summed becomes "0" instead of an error, so the message is still built.
  tip.work = work.ok() ? chain_work_hex(work.value()) : "0";
  return tip;
}

}  // namespace

Result<wire::Version> build_version_message(const NodeConfig& config, std::span<const Block> blocks,
                                            const RouteProbe& route) {
  // The steps that can fail come before any field is filled; either error is returned in place of
  // a message.
  Block genesis = DAX_TRY(build_genesis_block(config));
  std::string node_id = DAX_TRY(load_or_create_node_id(config.node.data_dir));
  Tip tip = tip_of(blocks);
  wire::Version v;
  v.protocol = kProtocolVersion;
  v.network = config.network.name;
  v.magic = config.network.magic;
  v.user_agent = std::string(kUserAgent);
  v.height = tip.height;
  v.tip_hash = std::move(tip.hash);
  v.work = std::move(tip.work);
  v.genesis_hash = block_hash_hex(block_header_hash(genesis.header));
  v.listen_addr = advertised_addr(config, route);
  v.node_id = std::move(node_id);
  v.role = config.mining.enabled ? "miner" : "node";
  v.miner_address = effective_miner_address(config).value_or(config.mining.miner_address);
  return v;
}

wire::Inv build_inv_message(std::span<const Block> blocks) {
  Tip tip = tip_of(blocks);
  return wire::Inv{tip.height, std::move(tip.hash), std::move(tip.work)};
}

wire::Headers build_headers_message(std::size_t limit, std::span<const Block> blocks, std::uint32_t from_height) {
  wire::Headers out;
  // Past the tip the reply is empty; returning here also keeps the unsigned subtraction below from
  // wrapping.
  if (from_height >= blocks.size()) return out;
  // Taking the minimum before adding keeps a huge limit from overflowing the sum. With 10 blocks,
  // a start of 7 and a limit of 5, min(5, 3) gives an end of 10.
  std::size_t end = from_height + std::min(limit, blocks.size() - from_height);
  for (std::size_t h = from_height; h < end; ++h) {
    const BlockHeader& header = blocks[h].header;
    out.headers.push_back(IndexedHeader{static_cast<std::uint32_t>(h), block_hash_hex(block_header_hash(header)), header});
  }
  return out;
}

Status send_version(const platform::Socket& socket, const NodeConfig& config, std::span<const Block> blocks,
                    const RouteProbe& route) {
  wire::Version version = DAX_TRY(build_version_message(config, blocks, route));
  return send_wire_message(socket, WireMessage(std::move(version)));
}

Status send_inv(const platform::Socket& socket, std::span<const Block> blocks) {
  return send_wire_message(socket, WireMessage(build_inv_message(blocks)));
}

Status send_headers(const platform::Socket& socket, std::size_t limit, std::span<const Block> blocks,
                    std::uint32_t from_height) {
  return send_wire_message(socket, WireMessage(build_headers_message(limit, blocks, from_height)));
}

}  // namespace dax::p2p

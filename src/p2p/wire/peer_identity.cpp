/*
 * Decides whether a peer's version message fits this node by running checks in order and returning
 * the first failure. The version check covers the protocol number, hands the network texts to the
 * identity check, and ends with the size bounds on what the peer says of itself.
 */
#include "p2p/wire/peer_identity.hpp"

#include <fmt/format.h>

#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "p2p/wire/peer_bounds.hpp"
#include "p2p/wire/version_messages.hpp"

namespace dax::p2p {

Status check_peer_identity(const NodeConfig& config, std::string_view network, std::string_view magic,
                           std::string_view genesis_hash) {
  if (network != config.network.name) return Error("network mismatch");
  if (magic != config.network.magic) return Error("magic mismatch");
  // Built from the configuration on each call, so it comes after the two comparisons that need no
  // block.
  Block genesis = DAX_TRY(build_genesis_block(config));
  if (genesis_hash != fmt_hash_hex(block_header_hash(genesis.header)).view()) return Error("genesis hash mismatch");
  return success();
}

Status check_peer_version(const NodeConfig& config, const wire::Version& version) {
  if (version.protocol != kProtocolVersion) return Error(fmt::format("unsupported protocol {}", version.protocol));
  DAX_TRY_STATUS(check_peer_identity(config, version.network, version.magic, version.genesis_hash));
  // A version has no observed address, so that text is passed empty and fits its bound. The
  // network texts need no bound, having just matched exactly.
  const auto oversized = oversized_peer_text(PeerTexts{.node_id = version.node_id,
                                                       .observed_addr = {},
                                                       .listen_addr = version.listen_addr,
                                                       .tip_hash = version.tip_hash,
                                                       .user_agent = version.user_agent,
                                                       .role = version.role,
                                                       .miner_address = version.miner_address});
  if (oversized) return Error(fmt::format("oversized {} in version", *oversized));
  return success();
}

}  // namespace dax::p2p

/*
 * Checks that a peer speaks the same protocol and belongs to the same chain as this node. The
 * version check runs first and then hands over to the identity check; the first difference found
 * is the error returned.
 */
#include "p2p/peer_identity.hpp"

#include <fmt/format.h>

#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "p2p/version_messages.hpp"

namespace dax::p2p {

Status check_peer_identity(const NodeConfig& config, std::string_view network, std::string_view magic,
                           std::string_view genesis_hash) {
  if (network != config.network.name) return Error("network mismatch");
  if (magic != config.network.magic) return Error("magic mismatch");
  // The expected hash is derived from the configuration on each call, after the cheaper text
  // comparisons have passed.
  Block genesis = DAX_TRY(build_genesis_block(config));
  if (genesis_hash != fmt_hash_hex(block_header_hash(genesis.header)).view()) return Error("genesis hash mismatch");
  return success();
}

Status check_peer_version(const NodeConfig& config, const wire::Version& version) {
  if (version.protocol != kProtocolVersion) return Error(fmt::format("unsupported protocol {}", version.protocol));
  return check_peer_identity(config, version.network, version.magic, version.genesis_hash);
}

}  // namespace dax::p2p

#include "network_steps.hpp"

namespace dax {

// ---- mine -------------------------------------------------------------------

Status sync_before_mining_block(const NodeConfig& config) {
  if (!config.p2p.enabled) return success();
  return Error(kNetworkUnavailable);
}

Result<std::size_t> relay_found_block(const NodeConfig& config, const Block& /*block*/) {
  if (!config.p2p.enabled) return std::size_t{0};
  return Error(kNetworkUnavailable);
}

}  // namespace dax

#include "payment_network.hpp"

#include "network_steps.hpp"

namespace dax {
namespace {

// Until the peer-to-peer client is linked in, an enabled section must not look
// like a quiet network: the commands report this through their warnings.
Error network_unavailable() { return Error(kNetworkUnavailable); }

}  // namespace

Status sync_for_payment(const NodeConfig& config, SyncPlan plan) {
  (void)plan;
  if (!config.p2p.enabled) return success();
  return network_unavailable();
}

Result<std::uint64_t> broadcast_transaction_to_peers(const NodeConfig& config, const Transaction& tx) {
  (void)tx;
  if (!config.p2p.enabled) return std::uint64_t{0};
  return network_unavailable();
}

}  // namespace dax

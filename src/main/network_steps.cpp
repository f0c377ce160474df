#include "network_steps.hpp"

#include "p2p/exchange/sync.hpp"

namespace dax {

Status sync_step(const NodeConfig& config, SyncPlan plan) {
  auto report = p2p::sync_with_peers(config, plan.passes, plan.pause_ms);
  if (!report.ok()) return std::move(report).error();
  return success();
}

}  // namespace dax

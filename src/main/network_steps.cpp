/*
 * Runs one peer synchronisation as the given plan says, passing on its error but dropping its
 * report.
 */
#include "network_steps.hpp"

#include "p2p/exchange/sync.hpp"

namespace dax {

Status sync_step(const NodeConfig& config, SyncPlan plan) {
  p2p::SyncTimings timings;
  timings.tip_only = plan.tip_only;
  auto report = p2p::sync_with_peers(config, plan.passes, plan.pause_ms, timings);
  if (!report.ok()) return std::move(report).error();
  return success();
}

}  // namespace dax

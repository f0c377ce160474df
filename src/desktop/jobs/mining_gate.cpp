/*
 * Collects the facts for the mining decision in one answer, stopping early at a configuration
 * error or when peer connections are off.
 */
#include "jobs/mining_gate.hpp"

#include <utility>

#include "core/paths.hpp"
#include "p2p/exchange/relay.hpp"

namespace dax::desktop {

MiningGateAnswer read_mining_gate(const ProcessHost& process, const std::string& config_path) {
  MiningGateAnswer answer;
  auto config = load_app_config(process, config_path);
  if (!config.ok()) {
    answer.config_error = config.error().chain();
    return answer;
  }
  answer.p2p_enabled = config->p2p.enabled;
  answer.network = config->network.name;
  if (!answer.p2p_enabled) return answer;
  auto candidates = p2p::candidate_peers(config.value());
  // A failed peer listing counts as no known peers and is not reported as an error.
  answer.known_peers = candidates.ok() ? candidates->size() : 0;
  return answer;
}

void run_mining_gate_job(const ProcessHost& process, MiningGateJob job) {
  job.tx.send(read_mining_gate(process, job.config_path));
}

}  // namespace dax::desktop

// What Start Mining needs from files before a run may start: the node
// configuration and, with peer connections on, the number of known peers
// (the peer book, the bootstrap seeds and the registry). Read by a worker;
// the window decides with its last snapshot's reachable peers.
#pragma once

#include <string>

#include "core/channel.hpp"
#include "core/platform.hpp"
#include "model/panel_answers.hpp"

namespace dax::desktop {

struct MiningGateJob {
  Sender<MiningGateAnswer> tx;
  std::string config_path;
};

MiningGateAnswer read_mining_gate(const ProcessHost& process, const std::string& config_path);

void run_mining_gate_job(const ProcessHost& process, MiningGateJob job);

}  // namespace dax::desktop

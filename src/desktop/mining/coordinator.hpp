// The body of a mining run: search cycles on the tip of "chain.json", each
// with its CPU workers (and a GPU thread when the run has one), until the run
// is stopped or fails; found blocks are connected, saved, relayed and
// reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "core/channel.hpp"
#include "core/miner_events.hpp"
#include "core/platform.hpp"
#include "mining/cpu_worker.hpp"
#include "mining/search_cycle.hpp"
#include "p2p/exchange/exchange_stop.hpp"
#include "util/error.hpp"

namespace dax::desktop {

struct MiningJob {
  // Loads the configuration and counts the processors.
  std::shared_ptr<const ProcessHost> process;
  std::string config_path;
  std::string payout_address;    // trimmed
  std::uint8_t cpu_percent = 1;  // 1 to 100
  std::uint8_t gpu_percent = 0;  // 0: no GPU thread
  Sender<MinerEvent> events;
  StopFlag stop;
  // Absent: no GPU thread, whatever the GPU percent.
  GpuThreadBody gpu_thread;
  // The CPU workers' nonce search; tests substitute one they can hold back.
  PrepareNonceScan prepare_scan = prepare_library_scan;
  // What the run and its CPU workers pace themselves by.
  std::shared_ptr<PaceClock> clock = system_pace_clock();
  // Asked when the window closes: a synchronisation under way ends at once.
  std::shared_ptr<p2p::ExchangeStop> exchange_stop = nullptr;
};

// Runs on the calling thread until the stop flag is set or an error ends the
// run (Error, then Stopped); always ends with Stopped and the stop flag set.
void run_mining_coordinator(MiningJob job);

// Hands a block just saved, and the chain after it, to the first candidate
// peers; the number of peers that took all of it, or the warning.
Result<std::size_t> relay_mined_block(const NodeConfig& config, const Block& block);

}  // namespace dax::desktop

// What the threads of one search cycle share with the coordinator, and the
// job of the cycle's GPU thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "chain/chain_state.hpp"
#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "core/channel.hpp"
#include "core/miner_events.hpp"
#include "wallet/address.hpp"

namespace dax::desktop {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Flags are only ever set; counters are added to by the threads and taken
// (exchanged with 0) by the coordinator.
struct CycleFlags {
  std::atomic<bool> cycle_end{false};
  std::atomic<std::uint64_t> cpu_hashes{0};
  std::atomic<std::uint64_t> gpu_hashes{0};
};

// One cycle's candidate inputs, read by every thread of the cycle at once.
struct CycleInputs {
  std::shared_ptr<const ChainState> chain;
  std::shared_ptr<const NodeConfig> config;
  Address payout;
};

struct GpuMinerJob {
  Sender<Block> found;
  Sender<MinerEvent> events;
  CycleInputs inputs;
  std::shared_ptr<CycleFlags> cycle;
  StopFlag stop;
  std::uint32_t height = 0;
  std::uint8_t gpu_percent = 0;
};

// The body of a cycle's GPU thread; a run without one has no GPU lane.
using GpuThreadBody = std::function<void(GpuMinerJob)>;

// A thread for the run; one that cannot be started ends the process.
std::thread start_mining_thread(std::string_view name, std::function<void()> body);

}  // namespace dax::desktop

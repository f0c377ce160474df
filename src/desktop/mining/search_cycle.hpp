// What the threads of one search cycle share with the coordinator, and the
// job of the cycle's GPU thread.
#pragma once

#include <atomic>
#include <chrono>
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
  // Nanoseconds of processor time the coordinator counted while the CPU
  // workers hashed; a worker takes them (exchanged with 0) and rests to make room.
  std::atomic<std::uint64_t> coordinator_work_ns{0};
  // Nanoseconds the CPU workers have worked, added as they pace themselves;
  // the coordinator takes them to tell their work from the rest of the process's.
  std::atomic<std::uint64_t> worker_work_ns{0};
  // The longest pause a CPU worker still owed when it ended, in nanoseconds;
  // the coordinator rests for it before the next cycle.
  std::atomic<std::uint64_t> unpaid_pause_ns{0};
};

// One cycle's candidate inputs, read by every thread of the cycle at once.
struct CycleInputs {
  std::shared_ptr<const ChainState> chain;
  std::shared_ptr<const NodeConfig> config;
  Address payout;
};

// The clocks and the sleep the coordinator and the CPU workers pace
// themselves by; tests hand them a fake one.
class PaceClock {
 public:
  PaceClock() = default;
  virtual ~PaceClock() = default;
  PaceClock(const PaceClock&) = delete;
  PaceClock& operator=(const PaceClock&) = delete;

  virtual std::chrono::steady_clock::time_point now() = 0;
  // The processor time of the calling thread, and of the whole process, in seconds.
  virtual double thread_cpu_seconds() = 0;
  virtual double process_cpu_seconds() = 0;
  virtual void sleep_for(std::chrono::duration<double> pause) = 0;
};

std::shared_ptr<PaceClock> system_pace_clock();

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

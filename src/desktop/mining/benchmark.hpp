// The CPU benchmark: one thread hashes candidate headers for a number of
// seconds and reports the rate, once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/channel.hpp"
#include "core/desktop_app.hpp"
#include "core/miner_events.hpp"
#include "core/platform.hpp"

namespace dax::desktop {

struct BenchmarkJob {
  Sender<BenchmarkResult> result;
  std::shared_ptr<const ProcessHost> process;
  std::string config_path;
  std::string payout_address;  // trimmed
  std::uint64_t seconds = 1;   // 0 counts as 1
  // Asked: the measurement ends early with what it has (the window closes).
  std::shared_ptr<const p2p::ExchangeStop> stop = nullptr;
};

// Thread body: sends exactly one BenchmarkResult.
void run_cpu_benchmark(BenchmarkJob job);

// The panel's benchmark start: refused while one runs or without a payout
// address; otherwise a thread of its own with 1 to 30 seconds.
void start_cpu_benchmark(DesktopApp& app);

}  // namespace dax::desktop

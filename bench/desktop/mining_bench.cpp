// Desktop mining on the 2,000-block benchmark chain, peers off: the CPU
// hash rate of a run with 1, 2, 4 and 8 workers, the resident memory it adds,
// and the time from the stop request to the Stopped event. The candidates'
// target is raised out of reach, so the workers hash for the whole run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <algorithm>

#include "desktop_stage.hpp"
#include "mining/coordinator.hpp"

namespace dax::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace ev = desktop::miner_event;

// The library's scan of the same header with a target no nonce meets.
Result<desktop::NonceScan> unreachable_scan(const BlockHeader& header) {
  BlockHeader hard = header;
  hard.bits = 0x1900ffff;
  return desktop::prepare_library_scan(hard);
}

double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
  }
  return 0;
}

void BM_CpuMiningRun(benchmark::State& st) {
  const Stage& s = stage(5);
  const auto workers = static_cast<unsigned>(st.range(0));
  for (auto _ : st) {
    auto process = std::make_shared<BenchProcess>(s.base, workers);
    auto [tx, rx] = desktop::make_channel<desktop::MinerEvent>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const double rss_before = resident_mib();
    desktop::MiningJob job{process, s.config_path, s.payout, 100, 0, tx, stop, {}};
    job.prepare_scan = unreachable_scan;
    std::thread run([job = std::move(job)]() mutable { desktop::run_mining_coordinator(std::move(job)); });
    tx = desktop::Sender<desktop::MinerEvent>();
    double rate = 0;
    double rss_peak = rss_before;
    const auto until = Clock::now() + std::chrono::seconds(4);
    while (Clock::now() < until) {
      auto got = rx.recv_for(std::chrono::milliseconds(100));
      if (got.has_value()) {
        if (const auto* stats = std::get_if<ev::CpuStats>(&*got.value)) rate = stats->rate;
        if (const auto* error = std::get_if<ev::Error>(&*got.value)) st.SkipWithError(error->text.c_str());
      }
      rss_peak = std::max(rss_peak, resident_mib());
    }
    const auto stop_at = Clock::now();
    stop->store(true);
    double stop_ms = -1;
    for (;;) {
      auto got = rx.recv_for(std::chrono::seconds(5));
      if (!got.has_value()) break;
      if (std::holds_alternative<ev::Stopped>(*got.value)) {
        stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - stop_at).count();
        break;
      }
    }
    run.join();
    st.counters["MH_per_s"] = rate / 1e6;
    st.counters["stop_ms"] = stop_ms;
    st.counters["rss_added_MiB"] = rss_peak - rss_before;
  }
}

BENCHMARK(BM_CpuMiningRun)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace dax::bench

// Desktop mining on the 2,000-block benchmark chain, peers off: the CPU
// hash rate of a run with 1, 2, 4 and 8 workers, the resident memory it adds,
// and the time from the stop request to the Stopped event. The candidates'
// target is raised out of reach, so the workers hash for the whole run.
//
// Then the processor time a run with one worker takes, as a share of one
// core, at CPU powers of 32, 48 and 96 %, on a target out of reach and on the
// preset's own target, which nearly every nonce meets (DAX_DUTY_SECS, default
// 10, per case, from the run's first hash rate report on).
//
// And the time a worker takes to build one candidate on the loaded chain,
// which every worker of every cycle does first.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "consensus/block_template.hpp"
#include "desktop_stage.hpp"
#include "mining/coordinator.hpp"
#include "store/chain_store.hpp"
#include "wallet/address.hpp"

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

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// range(0): the CPU percent; range(1): 1 when blocks are found, 0 when none is.
void BM_DutyCycle(benchmark::State& st) {
  const Stage& s = stage(5);
  const auto percent = static_cast<std::uint8_t>(st.range(0));
  const bool finds = st.range(1) != 0;
  const char* secs_text = std::getenv("DAX_DUTY_SECS");
  const auto measure = std::chrono::duration<double>(secs_text ? std::atof(secs_text) : 10.0);
  for (auto _ : st) {
    // Every case starts on the same chain.
    if (!save_chain_state(s.config, chain_of(2000).state).ok()) st.SkipWithError("chain not saved");
    auto process = std::make_shared<BenchProcess>(s.base, 1);
    auto [tx, rx] = desktop::make_channel<desktop::MinerEvent>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    desktop::MiningJob job{process, s.config_path, s.payout, percent, 0, tx, stop, {}};
    if (!finds) job.prepare_scan = unreachable_scan;
    std::thread run([job = std::move(job)]() mutable { desktop::run_mining_coordinator(std::move(job)); });
    tx = desktop::Sender<desktop::MinerEvent>();
    // Measured from the first report on, when the run's first chain load is over.
    double cpu_before = 0;
    std::uint64_t hashes_before = 0;
    std::optional<Clock::time_point> started;
    std::uint64_t blocks = 0;
    std::uint64_t hashes = 0;
    while (!started || Clock::now() - *started < measure) {
      auto got = rx.recv_for(std::chrono::milliseconds(100));
      if (!got.has_value()) continue;
      if (std::holds_alternative<ev::BlockMined>(*got.value) && started) ++blocks;
      if (const auto* stats = std::get_if<ev::CpuStats>(&*got.value)) {
        hashes = stats->total_hashes;
        if (!started) {
          started = Clock::now();
          cpu_before = process_cpu_seconds();
          hashes_before = hashes;
        }
      }
      if (const auto* error = std::get_if<ev::Error>(&*got.value)) {
        st.SkipWithError(error->text.c_str());
        break;
      }
    }
    const double cpu = process_cpu_seconds() - cpu_before;
    const std::chrono::duration<double> wall = Clock::now() - started.value_or(Clock::now());
    stop->store(true);
    for (auto got = rx.recv_for(std::chrono::seconds(5)); got.has_value(); got = rx.recv_for(std::chrono::seconds(5))) {
      if (std::holds_alternative<ev::Stopped>(*got.value)) break;
    }
    run.join();
    st.counters["plan_pct"] = percent;
    st.counters["cpu_pct"] = 100.0 * cpu / wall.count();
    st.counters["blocks"] = static_cast<double>(blocks);
    st.counters["MH_per_s"] = static_cast<double>(hashes - hashes_before) / wall.count() / 1e6;
  }
}

BENCHMARK(BM_DutyCycle)
    ->ArgsProduct({{32, 48, 96}, {0, 1}})
    ->ArgNames({"cpu", "finds"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_CandidateBuild(benchmark::State& st) {
  const Stage& s = stage(5);
  if (!save_chain_state(s.config, chain_of(2000).state).ok()) st.SkipWithError("chain not saved");
  auto chain = load_chain_state(s.config);
  auto payout = decode_address(s.payout);
  if (!chain.ok() || !payout.ok()) st.SkipWithError("chain or payout not loaded");
  std::uint64_t extra_nonce = 0;
  for (auto _ : st) {
    auto built = build_block_template(chain.value(), s.config, payout.value(), extra_nonce++);
    if (!built.ok()) st.SkipWithError(built.error().chain().c_str());
    benchmark::DoNotOptimize(built);
  }
}

BENCHMARK(BM_CandidateBuild)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dax::bench

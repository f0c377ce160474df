// The GPU lane on this machine's OpenCL runtime (a processor device) beside
// one CPU worker: the scan kernel's nonces per second, the whole GPU thread's
// rate (kernel, read-back, host second hash, candidate builds) and the CPU
// worker's, on a target no nonce is expected to meet.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "consensus/block_template.hpp"
#include "consensus/config_loader.hpp"
#include "mining/cpu_worker.hpp"
#include "mining/gpu_lane.hpp"
#include "mining/gpu_miner.hpp"
#include "wallet/address.hpp"

namespace dax::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long each lane's counters are watched for one rate.
constexpr auto kMeasure = 2s;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// The regtest preset with a hard limit: the candidate at height 1 is never solved.
desktop::CycleInputs hard_inputs() {
  auto loaded = load_node_config(std::string(DAX_BENCH_SOURCE_DIR) + "/config/regtest.toml");
  if (!loaded.ok()) fail(loaded.error().chain());
  NodeConfig config = std::move(loaded).value();
  // Set before the chain state is made from this configuration. The same configuration goes into
  // the inputs, so the template and the workers see the same limit as the chain.
  config.consensus.pow_bits = "0x1d00ffff";
  auto chain = new_chain_state(config);
  if (!chain.ok()) fail(chain.error().chain());
  Address payout;
  payout.prefix = config.network.address_prefix;
  payout.key_hash.fill(0x42);
  // Chain and configuration are shared as const, so copies of the inputs in several threads refer
  // to the same objects and need no lock to read them.
  return {std::make_shared<const ChainState>(std::move(chain).value()), std::make_shared<const NodeConfig>(config),
          payout};
}

desktop::GpuSetupOptions processor_runtime() {
  desktop::GpuSetupOptions options;
  options.device_type = CL_DEVICE_TYPE_CPU;
  return options;
}

void BM_GpuKernelOnPocl(benchmark::State& state) {
  auto lane = desktop::GpuLane::open(processor_runtime());
  if (!lane.ok()) return state.SkipWithError(lane.error().chain().c_str());
  const auto inputs = hard_inputs();
  const Block candidate = build_block_template(*inputs.chain, *inputs.config, inputs.payout, 0).value();
  const BlockHeaderBytes header = block_header_bytes(candidate.header);
  // SHA-256 works in blocks of 64 bytes. The header's first block does not depend on the nonce, so
  // it is compressed once into the midstate, and the kernel is given that state with the bytes
  // from offset 64 on.
  const auto scan = sha256_core::prepare_header_scan(sha256_core::best_engine(), header.data());
  desktop::HeaderTail tail{};
  std::copy_n(header.begin() + 64, tail.size(), tail.begin());
  if (!lane->load_candidate(scan.midstate, tail).ok()) return state.SkipWithError("candidate write failed");

  const auto count = static_cast<std::uint32_t>(state.range(0));
  std::uint32_t start = 0;
  for (auto _ : state) {
    auto states = lane->run_batch(start, count);
    if (!states.ok()) return state.SkipWithError(states.error().chain().c_str());
    benchmark::DoNotOptimize(states->data());
    // Each batch takes the next stretch of nonces: with a count of 4096 the starts are 0, 4096,
    // 8192. After 1,048,576 such batches the 32-bit start wraps to 0, which does not matter to a
    // rate.
    start += count;
  }
  state.SetLabel(lane->device().label);
  // The library divides this total by the elapsed time: 1,000 batches of 64 in half a second give
  // 128,000 nonces per second.
  state.counters["nonces_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * count), benchmark::Counter::kIsRate);
}
// Wall-clock time is used because the kernel may run on the runtime's own threads, whose work the
// calling thread's processor time would miss.
BENCHMARK(BM_GpuKernelOnPocl)->Arg(64)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);

// The host's share of a batch: the second hash and target test of 4096 states.
void BM_GpuHostCheck(benchmark::State& state) {
  const auto states = desktop::alloc_gpu_result_buffer();
  Target target{};  // nothing meets a zero target: every state is hashed
  for (auto _ : state) benchmark::DoNotOptimize(desktop::first_gpu_hit(states, target));
  state.counters["states_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * desktop::kGpuMaxWorkItems), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GpuHostCheck);

// What the lanes of one run share: a single set of inputs, hash counters, stop flag and channels.
// Each benchmark iteration makes a fresh one, so counters and flags do not carry over.
struct Lanes {
  Lanes() {
    auto [found_tx, found_rx] = desktop::make_channel<Block>();
    auto [events_tx, events_rx] = desktop::make_channel<desktop::MinerEvent>();
    found_sender = std::move(found_tx);
    event_sender = std::move(events_tx);
    found = std::move(found_rx);
    events = std::move(events_rx);
  }
  desktop::CycleInputs inputs = hard_inputs();
  std::shared_ptr<desktop::CycleFlags> cycle = std::make_shared<desktop::CycleFlags>();
  desktop::StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  desktop::Sender<Block> found_sender;
  desktop::Sender<desktop::MinerEvent> event_sender;
  // Nothing here reads found blocks; the receiver is kept so that the channel has its other end
  // while the workers run.
  desktop::Receiver<Block> found;
  desktop::Receiver<desktop::MinerEvent> events;

  // The job holds its own handles to the shared counters and the stop flag. The caller must set
  // the flag and join the returned thread, since destroying a joinable std::thread ends the
  // program.
  std::thread start_gpu() {
    desktop::GpuMinerJob job{found_sender, event_sender, inputs, cycle, stop, 1, 100};
    return std::thread(
        [job = std::move(job)]() mutable { desktop::run_opencl_miner(std::move(job), processor_runtime()); });
  }
  std::thread start_cpu() {
    desktop::CpuWorkerJob job;
    job.found = found_sender;
    job.events = event_sender;
    job.inputs = inputs;
    job.cycle = cycle;
    job.stop = stop;
    return std::thread([job = std::move(job)]() mutable { desktop::cpu_mining_worker(std::move(job)); });
  }
  // Until the GPU thread has announced itself; false when it gave up.
  bool gpu_started() {
    // Other events are read and dropped. The 30 seconds apply to each wait, not to the whole
    // start, so a stream of other events extends it. A notice from the GPU thread ends the program
    // with its text.
    for (;;) {
      auto got = events.recv_for(30s);
      if (!got.has_value()) return false;
      if (std::holds_alternative<desktop::miner_event::GpuStarted>(*got.value)) return true;
      if (const auto* n = std::get_if<desktop::miner_event::GpuNotice>(&*got.value)) fail(n->text);
    }
  }
};

// Hashes per second of the counters over the measured time.
struct Rates {
  double gpu = 0;
  double cpu = 0;
};

// Rates come from differences, so hashes counted before the call are left out, and a lane that is
// not running gives 0. The divisor is the measured time, as a sleep may overrun: 4,000,000 hashes
// in 2.5 seconds give 1,600,000 per second.
Rates measure(Lanes& lanes) {
  const auto gpu0 = lanes.cycle->gpu_hashes.load();
  const auto cpu0 = lanes.cycle->cpu_hashes.load();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(kMeasure);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return {static_cast<double>(lanes.cycle->gpu_hashes.load() - gpu0) / seconds,
          static_cast<double>(lanes.cycle->cpu_hashes.load() - cpu0) / seconds};
}

void BM_GpuLaneOnPocl(benchmark::State& state) {
  for (auto _ : state) {
    Lanes lanes;
    std::thread gpu = lanes.start_gpu();
    // Waiting for the announcement keeps the GPU thread's preparation before it out of the
    // measured time.
    if (!lanes.gpu_started()) fail("the GPU thread never announced itself");
    const Rates rates = measure(lanes);
    lanes.stop->store(true);
    gpu.join();
    state.counters["gpu_lane_hashes_per_second"] = rates.gpu;
  }
}
BENCHMARK(BM_GpuLaneOnPocl)->Iterations(1)->Unit(benchmark::kSecond);

void BM_CpuWorker(benchmark::State& state) {
  for (auto _ : state) {
    Lanes lanes;
    std::thread cpu = lanes.start_cpu();
    // The worker is not waited for, so its thread's start may fall within the measured time.
    const Rates rates = measure(lanes);
    lanes.stop->store(true);
    cpu.join();
    state.counters["cpu_worker_hashes_per_second"] = rates.cpu;
  }
}
BENCHMARK(BM_CpuWorker)->Iterations(1)->Unit(benchmark::kSecond);

// Both at once: the processor runtime's kernel competes with the worker for
// the same cores.
void BM_GpuLaneBesideCpuWorker(benchmark::State& state) {
  for (auto _ : state) {
    Lanes lanes;
    std::thread gpu = lanes.start_gpu();
    if (!lanes.gpu_started()) fail("the GPU thread never announced itself");
    // The CPU worker starts after the GPU thread has announced itself, so it does not compete with
    // that preparation and both lanes run during the measurement.
    std::thread cpu = lanes.start_cpu();
    const Rates rates = measure(lanes);
    // Both jobs hold the same flag, so one store stops both threads and the order of the joins
    // does not matter.
    lanes.stop->store(true);
    gpu.join();
    cpu.join();
    state.counters["gpu_lane_hashes_per_second"] = rates.gpu;
    state.counters["cpu_worker_hashes_per_second"] = rates.cpu;
  }
}
BENCHMARK(BM_GpuLaneBesideCpuWorker)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace dax::bench

/*
 * Measures how many block headers one thread hashes per second. start_cpu_benchmark checks the
 * preferences, moves a job with its own copies and shared pointers to a new thread, and keeps the
 * receiving end of the channel in the app. On that thread run_cpu_benchmark turns the outcome of
 * measure, good or bad, into the one message it sends.
 */
#include "mining/benchmark.hpp"

#include <algorithm>
#include <chrono>

#include "chain/pow_search.hpp"
#include "chain/serialize.hpp"
#include "consensus/block_template.hpp"
#include "core/paths.hpp"
#include "store/chain_store.hpp"
#include "util/integer.hpp"
#include "util/text.hpp"
#include "wallet/address.hpp"

namespace dax::desktop {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How often the hash loop looks at the time.
constexpr std::uint64_t kTimeCheckEvery = 16'384;

Result<BenchmarkSuccess> measure(const BenchmarkJob& job) {
  const NodeConfig config = DAX_TRY(load_app_config(*job.process, job.config_path));
  const ChainState state = DAX_TRY(load_chain_state(config).context(chain_file_path(config)));
  const Address payout = DAX_TRY(decode_address(job.payout_address));
  if (payout.prefix != config.network.address_prefix) return Error("address prefix mismatch");
  Block block = DAX_TRY(build_block_template(state, config, payout, 0));

  const auto limit = std::chrono::seconds(std::max<std::uint64_t>(job.seconds, 1));
  const auto start = SteadyClock::now();
  // Without a stop object only the time limit ends the run.
  const auto time_is_up = [&] {
    return SteadyClock::now() - start >= limit || (job.stop && job.stop->stop_requested());
  };
  std::uint64_t hashes = 0;
  std::uint64_t extra_nonce = 0;
  // Keeps the hashes from being optimised away.
  std::uint8_t sink = 0;
  while (!time_is_up()) {
    for (std::uint64_t nonce = 0; nonce < kNonceSpace; ++nonce) {
      block.header.nonce = static_cast<std::uint32_t>(nonce);
      sink ^= block_header_hash(block.header)[0];
      hashes = add_saturating(hashes, 1);
      // Looking at the clock for each hash would slow the loop being measured. The break leaves
      // only the nonce loop; one more template is built before the outer condition ends the run.
      if (hashes % kTimeCheckEvery == 0 && time_is_up()) break;
    }
    // Once the nonces are used up, a new extra nonce gives the next template to hash.
    ++extra_nonce;
    block = DAX_TRY(build_block_template(state, config, payout, extra_nonce));
  }
  const std::chrono::duration<double> took = SteadyClock::now() - start;
  // A floor of one millisecond keeps the division sound: a run stopped before its first hash
  // reports a rate of 0.
  const double elapsed = std::max(took.count(), 0.001);
  volatile std::uint8_t keep = sink;
  (void)keep;
  return BenchmarkSuccess{static_cast<double>(hashes) / elapsed, elapsed};
}

}  // namespace

void run_cpu_benchmark(BenchmarkJob job) {
  auto measured = measure(job);
  if (measured.ok()) {
    (void)job.result.send(BenchmarkResult(measured.value()));
  } else {
    (void)job.result.send(BenchmarkResult("Benchmark failed: " + measured.error().chain()));
  }
}

void start_cpu_benchmark(DesktopApp& app) {
  if (app.mining.benchmark_running) return;
  const std::string payout(trim_unicode(app.prefs.payout_address));
  if (payout.empty()) {
    app.messages.alert = "Set a payout address before benchmarking.";
    return;
  }
  auto [tx, rx] = make_channel<BenchmarkResult>();
  BenchmarkJob job{std::move(tx),
                   app.platform.process,
                   app.prefs.config_path,
                   payout,
                   std::clamp<std::uint64_t>(app.prefs.benchmark_seconds, 1, 30),
                   app.jobs_stop};
  // The lambda is mutable because its body moves the job out, so it can run only once.
  app.platform.threads.spawn("dax-benchmark", [job = std::move(job)]() mutable { run_cpu_benchmark(std::move(job)); });
  app.channels.benchmark = std::move(rx);
  app.mining.benchmark_running = true;
  app.messages.benchmark_result.reset();
  app.messages.status = "Benchmark running...";
}

}  // namespace dax::desktop

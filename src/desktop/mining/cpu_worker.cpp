#include "mining/cpu_worker.hpp"

#include <algorithm>
#include <thread>

#include "consensus/block_template.hpp"

namespace dax::desktop {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The flags are looked at between stretches of this many nonces, so that the
// midstate search runs whole stretches; a batch is a whole number of them.
constexpr std::uint64_t kFlagStride = 1024;
static_assert(kHashBatch % kFlagStride == 0);

enum class CandidateEnd { Exhausted, Found, Ended };

class Worker {
 public:
  explicit Worker(CpuWorkerJob& job) : job_(job), cycle_end_(job.cycle->cycle_end), hashes_(job.cycle->cpu_hashes) {}

  void run() {
    if (stop_set()) return;
    const std::uint64_t step = std::max<std::uint64_t>(job_.extra_nonce_step, 1);
    std::uint64_t extra_nonce = job_.extra_nonce_start;
    while (!cycle_end_.load(std::memory_order_relaxed)) {
      auto candidate = build_block_template(*job_.inputs.chain, *job_.inputs.config, job_.inputs.payout, extra_nonce);
      if (!candidate.ok()) return fail("Could not build candidate block: ", candidate.error());
      if (stop_set()) return;
      if (search(std::move(candidate).value()) != CandidateEnd::Exhausted) return;
      extra_nonce += step;
      if (stop_set()) return;
    }
  }

 private:
  [[nodiscard]] bool stop_set() const { return job_.stop->load(std::memory_order_relaxed); }

  void fail(const char* what, const Error& error) {
    cycle_end_.store(true);
    (void)job_.events.send(miner_event::Error{what + error.chain()});
  }

  void count(std::uint64_t n) {
    if (n > 0) hashes_.fetch_add(n, std::memory_order_relaxed);
  }

  void throttle(SteadyClock::time_point batch_start) {
    const std::chrono::duration<double> took = SteadyClock::now() - batch_start;
    if (auto pause = throttle_pause(took.count(), job_.duty)) std::this_thread::sleep_for(*pause);
  }

  CandidateEnd search(Block candidate) {
    // A cycle ended before the first hash is no failure of this candidate.
    auto scan = job_.prepare_scan(candidate.header);
    if (!scan.ok()) {
      if (cycle_end_.load()) return CandidateEnd::Ended;
      fail("PoW verification error: ", scan.error());
      return CandidateEnd::Ended;
    }
    const NonceScan& find = scan.value();
    const std::uint64_t space = job_.nonce_space;
    auto batch_start = SteadyClock::now();
    std::uint64_t pending = 0;
    std::uint64_t next = 0;
    while (next < space) {
      if (cycle_end_.load(std::memory_order_relaxed)) {
        count(pending);
        return CandidateEnd::Ended;
      }
      const std::uint64_t end = std::min({space, next + kFlagStride, next + (kHashBatch - pending)});
      if (const auto nonce = find(next, end)) {
        count(pending + (*nonce - next) + 1);
        // The flag goes first: the coordinator joins, then takes the block.
        cycle_end_.store(true);
        candidate.header.nonce = *nonce;
        (void)job_.found.send(std::move(candidate));
        return CandidateEnd::Found;
      }
      pending += end - next;
      next = end;
      if (pending == kHashBatch) {
        count(kHashBatch);
        throttle(batch_start);
        batch_start = SteadyClock::now();
        pending = 0;
      }
      if (next == space) {
        count(pending);
        break;
      }
      if (stop_set()) {
        count(pending);
        return CandidateEnd::Ended;
      }
    }
    return CandidateEnd::Exhausted;
  }

  CpuWorkerJob& job_;
  std::atomic<bool>& cycle_end_;
  std::atomic<std::uint64_t>& hashes_;
};

}  // namespace

Result<NonceScan> prepare_library_scan(const BlockHeader& header) {
  NonceSearch search = DAX_TRY(NonceSearch::prepare(header));
  return NonceScan([search](std::uint64_t first, std::uint64_t end) { return search.find(first, end); });
}

void cpu_mining_worker(CpuWorkerJob job) { Worker(job).run(); }

std::optional<std::chrono::duration<double>> throttle_pause(double batch_seconds, std::uint8_t duty) {
  const std::uint8_t d = std::max<std::uint8_t>(duty, 1);
  if (d > 99) return std::nullopt;
  const double factor = (100.0 - d) / d;
  const double pause = batch_seconds * factor;
  if (!(pause > 0.0005)) return std::nullopt;
  return std::chrono::duration<double>(std::min(pause, 0.25));
}

}  // namespace dax::desktop

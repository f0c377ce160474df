#include "mining/cpu_worker.hpp"

#include <algorithm>

#include "consensus/block_template.hpp"
#include "mining/duty_throttle.hpp"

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
  explicit Worker(CpuWorkerJob& job)
      : job_(job), cycle_end_(job.cycle->cycle_end), hashes_(job.cycle->cpu_hashes), throttle_(job.duty) {}

  // What this worker's throttle still owes goes to the coordinator, which
  // rests for it between cycles: a cycle that ends before a whole batch
  // (a block found at once) still pays for building its candidate.
  void leave() {
    if (!work_started_) return;
    record_work(std::chrono::duration<double>(job_.clock->now() - work_start_).count());
    if (!(throttle_.owed() > 0)) return;
    const auto owed = static_cast<std::uint64_t>(throttle_.owed() * 1e9);
    std::atomic<std::uint64_t>& unpaid = job_.cycle->unpaid_pause_ns;
    std::uint64_t seen = unpaid.load();
    while (seen < owed && !unpaid.compare_exchange_weak(seen, owed)) {
    }
  }

  void run() {
    if (stop_set()) return;
    work_started_ = true;
    // Building a candidate is work too: it counts toward the next pause.
    work_start_ = job_.clock->now();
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

  void record_work(double seconds) {
    throttle_.worked(seconds);
    if (seconds > 0) job_.cycle->worker_work_ns.fetch_add(static_cast<std::uint64_t>(seconds * 1e9));
  }

  // After each batch: the pause its work (and the coordinator's) earned.
  void throttle() {
    const auto now = job_.clock->now();
    record_work(std::chrono::duration<double>(now - work_start_).count());
    const std::uint64_t beside = job_.cycle->coordinator_work_ns.exchange(0, std::memory_order_relaxed);
    if (beside > 0) throttle_.make_room(static_cast<double>(beside) / 1e9);
    work_start_ = now;
    if (const auto pause = throttle_.pause()) {
      job_.clock->sleep_for(*pause);
      work_start_ = job_.clock->now();
      throttle_.slept(std::chrono::duration<double>(work_start_ - now).count());
    }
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
        throttle();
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
  DutyThrottle throttle_;
  bool work_started_ = false;
  SteadyClock::time_point work_start_{};
};

}  // namespace

Result<NonceScan> prepare_library_scan(const BlockHeader& header) {
  NonceSearch search = DAX_TRY(NonceSearch::prepare(header));
  return NonceScan([search](std::uint64_t first, std::uint64_t end) { return search.find(first, end); });
}

void cpu_mining_worker(CpuWorkerJob job) {
  Worker worker(job);
  worker.run();
  worker.leave();
}

std::optional<std::chrono::duration<double>> throttle_pause(double batch_seconds, std::uint8_t duty) {
  DutyThrottle fresh(duty);
  fresh.worked(batch_seconds);
  return fresh.pause();
}

}  // namespace dax::desktop

/*
 * Searches for a block on the GPU: builds a candidate, uploads the fixed part of its header,
 * launches nonce batches and tests the returned states on the host. run_opencl_miner opens the
 * lane and passes it to GpuScan, which takes the next extra nonce when a candidate's nonces run
 * out. The stop and cycle-end flags are polled between batches, so a launched batch completes
 * before the thread reacts. Statistics, notices and a found block leave through the job's
 * channels.
 */
#include "mining/gpu_miner.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "chain/pow_search.hpp"
#include "chain/serialize.hpp"
#include "consensus/block_template.hpp"
#include "mining/worker_plan.hpp"
#include "util/integer.hpp"

namespace dax::desktop {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The padded second block of SHA-256 over a 32-byte message: the digest,
// the end bit, zeros, and the length of 256 bits.
struct DigestBlock {
  std::array<std::uint8_t, sha256_core::kBlockSize> bytes{};
  DigestBlock() {
    bytes[32] = 0x80;
    // The length is big-endian in bytes 56 to 63; 256 is 0x0100, so byte 62 is 1 and byte 63 stays
    // 0.
    bytes[62] = 0x01;
  }
  // Overwrites bytes 0 to 31 and leaves the padding alone, so one block serves a whole batch.
  // Words go in big-endian: 0x01020304 becomes 01 02 03 04.
  void set(std::span<const std::uint32_t> state) {
    for (std::size_t i = 0; i < kGpuStateWords; ++i) {
      const std::uint32_t w = state[i];
      bytes[i * 4] = static_cast<std::uint8_t>(w >> 24);
      bytes[i * 4 + 1] = static_cast<std::uint8_t>(w >> 16);
      bytes[i * 4 + 2] = static_cast<std::uint8_t>(w >> 8);
      bytes[i * 4 + 3] = static_cast<std::uint8_t>(w);
    }
  }
};

double seconds_between(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Finished ends the thread, after a sent block as well as after a failure; the other two return to
// the loop in run, which checks the flags again.
enum class CandidateEnd { Exhausted, Interrupted, Finished };

// Holds references to the job and the lane, so both must outlive it.
class GpuScan {
 public:
  // Capping first_nonce at the last nonce leaves each candidate at least one nonce to scan, so a
  // batch is never empty.
  GpuScan(GpuMinerJob& job, GpuLane& lane, std::uint64_t batch, std::uint64_t first_nonce)
      : job_(job),
        lane_(lane),
        batch_(batch),
        first_nonce_(std::min(first_nonce, kNonceSpace - 1)),
        cycle_end_(job.cycle->cycle_end),
        report_at_(SteadyClock::now()) {}

  void run() {
    if (stop_set()) return;
    std::uint64_t extra_nonce = kGpuExtraNonceStart;
    while (!cycle_end_.load(std::memory_order_relaxed)) {
      if (scan_candidate(extra_nonce) == CandidateEnd::Finished) return;
      ++extra_nonce;
      if (stop_set()) return;
    }
  }

 private:
  // Relaxed loads are enough here because the flags are simply polled; no other data is read on
  // the strength of them.
  [[nodiscard]] bool stop_set() const { return job_.stop->load(std::memory_order_relaxed); }
  [[nodiscard]] bool interrupted() const { return stop_set() || cycle_end_.load(std::memory_order_relaxed); }

  void notice(std::string text) const { (void)job_.events.send(miner_event::GpuNotice{std::move(text)}); }

  // Lets a failing step report and leave in one return statement. The error text is appended
  // directly, so `what` has to end with a space.
  CandidateEnd fail(std::string_view what, const Error& error) const {
    notice(std::string(what) + error.chain());
    return CandidateEnd::Finished;
  }

  CandidateEnd scan_candidate(std::uint64_t extra_nonce) {
    auto built = build_block_template(*job_.inputs.chain, *job_.inputs.config, job_.inputs.payout, extra_nonce);
    if (!built.ok()) return fail("GPU candidate build failed; CPU mining continues. ", built.error());
    Block candidate = std::move(built).value();
    // Always 80 bytes, by its type: no header of another size reaches the scan.
    static_assert(std::tuple_size_v<BlockHeaderBytes> == 80);
    const BlockHeaderBytes header = block_header_bytes(candidate.header);
    auto target = compact_to_target(candidate.header.bits);
    if (!target.ok()) return fail("GPU target decode failed; CPU mining continues. ", target.error());

    const sha256_core::HeaderScan prepared = sha256_core::prepare_header_scan(engine_, header.data());
    HeaderTail tail{};
    // The 80 header bytes split three ways: the first 64 are in the midstate, these 12 are the
    // tail, and the last 4 are the nonce that varies per work item.
    std::copy_n(header.begin() + 64, tail.size(), tail.begin());
    if (auto loaded = lane_.load_candidate(prepared.midstate, tail); !loaded.ok()) {
      return fail("OpenCL scan failed; CPU mining continues. ", loaded.error());
    }

    // 64 bits: the start passes 2^32 - 1 when the candidate's nonces are used up.
    std::uint64_t start = first_nonce_;
    while (!interrupted()) {
      const auto batch_at = SteadyClock::now();
      // The smallest of the batch setting, the nonces left and the buffer size: with 100 nonces
      // left, a batch of 4096 shrinks to 100. Applying the buffer limit here too keeps count equal
      // to what run_batch really runs, so `start += count` skips no nonce.
      const auto count =
          static_cast<std::uint32_t>(std::min<std::uint64_t>({batch_, kNonceSpace - start, kGpuMaxWorkItems}));
      auto states = lane_.run_batch(static_cast<std::uint32_t>(start), count);
      if (!states.ok()) return fail("OpenCL scan failed; CPU mining continues. ", states.error());
      const std::optional<std::uint32_t> hit = first_gpu_hit(*states, target.value(), engine_);

      // The device hashed the whole batch whatever the host check finds, so all of it is counted,
      // and before the hit is handled so that a winning batch is included.
      job_.cycle->gpu_hashes.fetch_add(count, std::memory_order_relaxed);
      total_ = add_saturating(total_, count);
      report(batch_at, count);

      // The hit is an index within the batch, below count, so the sum stays inside the nonce
      // space: start 8192 and hit 5 give nonce 8197.
      if (hit && verified(candidate, static_cast<std::uint32_t>(start + *hit))) {
        // The flag goes first: the coordinator joins, then takes the block.
        cycle_end_.store(true);
        (void)job_.found.send(std::move(candidate));
        return CandidateEnd::Finished;
      }
      start += count;
      if (start >= kNonceSpace) return CandidateEnd::Exhausted;
    }
    return CandidateEnd::Interrupted;
  }

  // The processor's own check of a hit the host found; a rejected hit is
  // reported and the scan goes on.
  bool verified(Block& candidate, std::uint32_t nonce) const {
    // Written into the candidate itself, so a block that passes is sent with its winning nonce
    // already in place.
    candidate.header.nonce = nonce;
    auto checked = check_proof_of_work(candidate.header);
    if (!checked.ok()) {
      notice("GPU candidate CPU verification failed: " + checked.error().chain());
      return false;
    }
    if (!checked.value()) {
      notice("GPU candidate failed CPU PoW verification and was ignored.");
      return false;
    }
    return true;
  }

  void report(SteadyClock::time_point batch_at, std::uint32_t count) {
    const auto now = SteadyClock::now();
    // The first report goes out at once because reported_ is still 0; after that they are at least
    // 250 ms apart.
    if (reported_ != 0 && now - report_at_ < std::chrono::milliseconds(250)) return;
    // Hashes since the last report: ten batches of 4096 over 0.25 s give 163840 per second. Taking
    // at least `count` keeps the figure above zero once total_ has saturated.
    const std::uint64_t hashes = std::max<std::uint64_t>(total_ - reported_, count);
    // The 1 ms floor prevents a division by zero when the clock has barely moved.
    const double seconds = std::max({seconds_between(batch_at, now), seconds_between(report_at_, now), 0.001});
    (void)job_.events.send(
        miner_event::GpuStats{lane_.device().label, static_cast<double>(hashes) / seconds, total_, count, job_.height});
    // Both marks move together so that the next rate divides hashes and time of the same period.
    report_at_ = now;
    reported_ = total_;
  }

  GpuMinerJob& job_;
  GpuLane& lane_;
  const std::uint64_t batch_;
  const std::uint64_t first_nonce_;
  const sha256_core::Engine engine_ = sha256_core::best_engine();
  std::atomic<bool>& cycle_end_;
  SteadyClock::time_point report_at_;
  std::uint64_t reported_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

std::optional<std::uint32_t> first_gpu_hit(std::span<const std::uint32_t> states, const Target& target,
                                           sha256_core::Engine engine) {
  DigestBlock block;
  // An empty span gives no items and so no hit; trailing words short of a full state are ignored.
  const std::size_t items = states.size() / kGpuStateWords;
  for (std::size_t k = 0; k < items; ++k) {
    block.set(states.subspan(k * kGpuStateWords, kGpuStateWords));
    // compress updates the state in place, so each item has to start again from the initial state.
    sha256_core::State state = sha256_core::kInitialState;
    sha256_core::compress(engine, state, block.bytes.data(), 1);
    if (hash_meets_target(sha256_core::state_digest(state), target)) return static_cast<std::uint32_t>(k);
  }
  return std::nullopt;
}

void run_opencl_miner(GpuMinerJob job, const GpuSetupOptions& options) {
  auto lane = GpuLane::open(options);
  if (!lane.ok()) {
    (void)job.events.send(
        miner_event::GpuNotice{"OpenCL GPU unavailable; CPU mining continues. " + lane.error().chain()});
    return;
  }
  // The percent is capped at 100, which makes the largest batch 4096, the same as the lane's
  // limit.
  const std::uint64_t batch = planned_gpu_batch(std::min<std::uint8_t>(job.gpu_percent, 100));
  (void)job.events.send(miner_event::GpuStarted{lane->device().label, batch, job.height, job.gpu_percent});
  GpuScan(job, lane.value(), batch, options.first_nonce).run();
}

void gpu_mining_thread(GpuMinerJob job) { run_opencl_miner(std::move(job), GpuSetupOptions{}); }

// The closure owns the options and passes them by const reference, so the same body can be called
// for one cycle after another.
GpuThreadBody opencl_gpu_thread(GpuSetupOptions options) {
  return [options = std::move(options)](GpuMinerJob job) { run_opencl_miner(std::move(job), options); };
}

}  // namespace dax::desktop

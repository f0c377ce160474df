// The CPU mining worker: one thread of a search cycle that builds its own
// candidates (extra nonces start, start + step, ...), searches every nonce of
// each, throttles itself to its duty cycle and hands a found block to the
// coordinator.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "chain/pow_search.hpp"
#include "mining/search_cycle.hpp"
#include "util/error.hpp"

namespace dax::desktop {

// Hashes added to the cycle's counter at a time; the throttle acts after each.
inline constexpr std::uint64_t kHashBatch = 8192;

// The first nonce in [first, end) of one candidate whose header meets its target.
using NonceScan = std::function<std::optional<std::uint32_t>(std::uint64_t first, std::uint64_t end)>;
// Readies the scan of a candidate header; fails with the target error of its bits.
using PrepareNonceScan = std::function<Result<NonceScan>(const BlockHeader& header)>;

// The library's midstate search: the nonce a check_proof_of_work loop finds.
Result<NonceScan> prepare_library_scan(const BlockHeader& header);

struct CpuWorkerJob {
  Sender<Block> found;
  Sender<MinerEvent> events;
  CycleInputs inputs;
  std::shared_ptr<CycleFlags> cycle;
  StopFlag stop;
  std::uint64_t extra_nonce_start = 0;
  std::uint64_t extra_nonce_step = 1;  // 0 counts as 1
  std::uint8_t duty = 100;
  // Nonces per candidate; only tests make it smaller than every 32-bit nonce.
  std::uint64_t nonce_space = kNonceSpace;
  PrepareNonceScan prepare_scan = prepare_library_scan;
  std::shared_ptr<PaceClock> clock = system_pace_clock();
};

// Thread body. Ends on a find, a failure (an Error event and the cycle-end
// flag), the cycle-end flag or the stop flag.
void cpu_mining_worker(CpuWorkerJob job);

// The sleep after a first batch that took `batch_seconds`: (100 - d) / d
// times as long, at most 0.25 s; none at duty 100 or for 0.5 ms or less. A
// worker carries what it did not sleep to its next batch (DutyThrottle).
std::optional<std::chrono::duration<double>> throttle_pause(double batch_seconds, std::uint8_t duty);

}  // namespace dax::desktop

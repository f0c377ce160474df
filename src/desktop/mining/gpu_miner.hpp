// The GPU thread of a search cycle: candidates of its own extra-nonce series
// scanned in OpenCL batches, every result checked on the host (second
// SHA-256, target) and every hit checked again on the processor before the
// block goes to the coordinator. Every failure is a GpuNotice ending in "CPU
// mining continues." and ends only this thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "chain/pow.hpp"
#include "crypto/sha256_core.hpp"
#include "mining/gpu_lane.hpp"
#include "mining/search_cycle.hpp"

namespace dax::desktop {

// Far above the CPU workers' series, which start at 0.
inline constexpr std::uint64_t kGpuExtraNonceStart = 9'000'000'000;

// Runs on the calling thread until the stop flag, the cycle-end flag, a find
// or a failure. Sends GpuStarted, GpuStats and GpuNotice events, adds to the
// cycle's GPU hash counter and sends at most one block.
void run_opencl_miner(GpuMinerJob job, const GpuSetupOptions& options);

// The program's GPU thread body: the system's OpenCL library, GPU devices.
void gpu_mining_thread(GpuMinerJob job);

// A thread body with other set-up options.
GpuThreadBody opencl_gpu_thread(GpuSetupOptions options);

// The first work item whose state (8 words: a header's first SHA-256), hashed
// once more, meets the target; nothing when none of `states` does.
std::optional<std::uint32_t> first_gpu_hit(std::span<const std::uint32_t> states, const Target& target,
                                           sha256_core::Engine engine = sha256_core::best_engine());

}  // namespace dax::desktop

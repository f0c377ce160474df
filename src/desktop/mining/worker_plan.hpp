// How much of the machine a mining run uses: the number of CPU workers and
// the share of time each one hashes, and the GPU batch a run announces.
#pragma once

#include <cstdint>
#include <string>

namespace dax::desktop {

struct WorkerPlan {
  std::uint64_t workers = 1;  // at least 1
  std::uint8_t duty = 100;    // percent of time a worker hashes, 1 to 100
  friend bool operator==(const WorkerPlan&, const WorkerPlan&) = default;
};

// From the logical processor count (0 read as 1) and the CPU power percent
// (0 read as 1, at most 100), worked out in single precision so that the
// panel and the run agree to the last rounding.
WorkerPlan plan_cpu_workers(std::uint32_t processors, std::uint8_t cpu_percent);

// Work items per GPU launch that a run labels its GPU figures with: at least
// 64, else the GPU percent's share (0 read as 1) of 4096.
std::uint64_t planned_gpu_batch(std::uint8_t gpu_percent);

// "Plan: {}/{} worker(s), {}% duty" for the processor count (0 read as 1).
std::string cpu_plan_text(unsigned processors, std::uint8_t cpu_percent);

}  // namespace dax::desktop

/*
 * Turns power percentages into a CPU worker count with a duty share, and into a GPU batch size.
 */
#include "mining/worker_plan.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace dax::desktop {

WorkerPlan plan_cpu_workers(std::uint32_t processors, std::uint8_t cpu_percent) {
  const float n = static_cast<float>(std::max<std::uint32_t>(processors, 1));
  const float c = static_cast<float>(std::clamp<std::uint8_t>(cpu_percent, 1, 100));
  // 8 processors at 30% need 2.4 processors' worth of work: 3 workers at 80% duty. The 0.05 floor
  // gives a single processor at 1% a duty of 5.
  const float x = std::max(c * n / 100.0F, 0.05F);
  const float w = std::min(n, std::max(1.0F, std::ceil(x)));
  const std::uint64_t workers = std::max<std::uint64_t>(static_cast<std::uint64_t>(w), 1);
  // std::round takes halves away from zero.
  const float duty = std::round(x / static_cast<float>(workers) * 100.0F);
  return WorkerPlan{workers, static_cast<std::uint8_t>(std::clamp(duty, 1.0F, 100.0F))};
}

std::uint64_t planned_gpu_batch(std::uint8_t gpu_percent) {
  const std::uint64_t g = std::max<std::uint8_t>(gpu_percent, 1);
  // Integer division: 50% gives 2048, while 1% gives 40, which is raised to 64.
  return std::max<std::uint64_t>(64, g * 4096 / 100);
}

std::string cpu_plan_text(unsigned processors, std::uint8_t cpu_percent) {
  const unsigned n = std::max(processors, 1U);
  const WorkerPlan plan = plan_cpu_workers(n, cpu_percent);
  return fmt::format("Plan: {}/{} worker(s), {}% duty", plan.workers, n, plan.duty);
}

}  // namespace dax::desktop

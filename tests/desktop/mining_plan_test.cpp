#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "mining/cpu_worker.hpp"
#include "mining/worker_plan.hpp"

namespace dax::desktop {
namespace {

TEST(MiningPlanTest, WorkersAndDutyFollowTheSinglePrecisionPlan) {
  struct Case {
    std::uint32_t processors;
    std::uint8_t cpu_percent;
    std::uint64_t workers;
    std::uint8_t duty;
  };
  const Case cases[] = {
      {8, 50, 4, 100},
      {8, 30, 3, 80},
      {8, 1, 1, 8},
      {16, 33, 6, 88},
      {1, 1, 1, 5},
      {8, 100, 8, 100},
      // 3 x 35 / 100 is 1.04999995 in single precision: 52.4999962 rounds down
      // where exact arithmetic would give 52.5 and 53.
      {3, 35, 2, 52},
      // An exact half goes away from zero.
      {5, 70, 4, 88},
      // Below 5 % of one processor the floor holds.
      {3, 1, 1, 5},
      // 0 % counts as 1 %, above 100 % as 100 %, no processors as one.
      {3, 0, 1, 5},
      {8, 200, 8, 100},
      {0, 50, 1, 50},
      // The largest count is 2^32 once it is a float.
      {4'294'967'295U, 100, 4'294'967'296ULL, 100},
  };
  for (const Case& c : cases) {
    const WorkerPlan plan = plan_cpu_workers(c.processors, c.cpu_percent);
    EXPECT_EQ(plan.workers, c.workers) << c.processors << " processors at " << int{c.cpu_percent} << "%";
    EXPECT_EQ(int{plan.duty}, int{c.duty}) << c.processors << " processors at " << int{c.cpu_percent} << "%";
  }
}

TEST(MiningPlanTest, GpuBatchIsTheShareOf4096WithAFloorOf64) {
  const std::pair<std::uint8_t, std::uint64_t> cases[] = {{0, 64}, {1, 64}, {2, 81}, {50, 2048}, {100, 4096}};
  for (const auto& [percent, batch] : cases) EXPECT_EQ(planned_gpu_batch(percent), batch) << int{percent};
}

TEST(MiningPlanTest, ThrottleSleepsInProportionToTheIdleShareUpToAQuarterSecond) {
  struct Case {
    double batch_seconds;
    std::uint8_t duty;
    std::optional<double> pause;
  };
  const Case cases[] = {
      {0.010, 100, std::nullopt},                                                 // full power never sleeps
      {5.000, 100, std::nullopt}, {0.010, 50, 0.010}, {0.001, 80, std::nullopt},  // 0.25 ms: not worth a sleep
      {0.0005, 50, std::nullopt},                                                 // 0.5 ms exactly: still not
      {0.010, 80, 0.0025},        {0.001, 1, 0.099},  {0.010, 1, 0.25},           // 0.99 s capped
      {0.010, 0, 0.25},                                                           // duty 0 counts as 1
      {0.0, 50, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto pause = throttle_pause(c.batch_seconds, c.duty);
    ASSERT_EQ(pause.has_value(), c.pause.has_value()) << c.batch_seconds << " s at " << int{c.duty} << "%";
    if (pause) {
      EXPECT_NEAR(pause->count(), *c.pause, 1e-12) << c.batch_seconds << " s at " << int{c.duty} << "%";
    }
  }
}

}  // namespace
}  // namespace dax::desktop

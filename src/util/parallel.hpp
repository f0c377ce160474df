// Runs independent jobs across the machine's cores.
#pragma once

#include <cstddef>
#include <functional>

namespace dax {

// Calls `job(i)` for every i in [0, count), spread over worker threads when
// `count` is large enough to pay for them; returns when all have run. Jobs must
// not throw and must be safe to run at the same time.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& job, std::size_t min_per_thread = 16);

}  // namespace dax

/*
 * Reads the calling thread's CPU clock as fractional seconds: 2 s and 500,000,000 ns give 2.5.
 */
#include "platform/thread_clock.hpp"

#include <time.h>

namespace dax::platform {

double current_thread_cpu_seconds() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0.0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace dax::platform

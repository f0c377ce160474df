/*
 * Supplies the system clock and turns a clock's signed seconds into unsigned times, with negative
 * readings becoming 0.
 */
#include "util/clock.hpp"

#include <chrono>
#include <limits>

namespace dax {
namespace {

class SystemClock final : public Clock {
 public:
  [[nodiscard]] std::int64_t unix_seconds() const override {
    using namespace std::chrono;
    // The cast cuts toward zero, so half a second before 1970 reads as 0.
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

std::uint32_t saturated_unix_time(const Clock& clock) {
  std::int64_t s = clock.unix_seconds();
  if (s < 0) return 0;
  // Compared as 64-bit values before narrowing; otherwise 4,294,967,296 would wrap to 0.
  if (s > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(s);
}

std::uint64_t unix_time_u64(const Clock& clock) {
  std::int64_t s = clock.unix_seconds();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace dax

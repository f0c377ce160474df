// The wall clock as whole Unix seconds, behind a seam so time rules can be tested.
#pragma once

#include <cstdint>
#include <memory>

namespace dax {

class Clock {
 public:
  virtual ~Clock() = default;
  // Signed seconds since 1970; negative before it.
  [[nodiscard]] virtual std::int64_t unix_seconds() const = 0;
};

// The system's wall clock.
const Clock& system_clock();

// A clock that always reads the same value (tests).
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::int64_t seconds) : seconds_(seconds) {}
  [[nodiscard]] std::int64_t unix_seconds() const override { return seconds_; }
  void set(std::int64_t seconds) { seconds_ = seconds; }

 private:
  std::int64_t seconds_;
};

// Unix seconds as block times use them: 0 before 1970, at most 4,294,967,295.
std::uint32_t saturated_unix_time(const Clock& clock);
std::uint64_t unix_time_u64(const Clock& clock);

}  // namespace dax

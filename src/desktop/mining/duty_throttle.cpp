#include "mining/duty_throttle.hpp"

#include <algorithm>

namespace dax::desktop {
namespace {

// Bounds what is carried: a thread that comes back from far more work than
// its pauses can cover rests a few seconds, not for ever.
constexpr double kMostOwed = 10.0;

}  // namespace

DutyThrottle::DutyThrottle(std::uint8_t duty) {
  const std::uint8_t d = std::max<std::uint8_t>(duty, 1);
  factor_ = d > 99 ? 0.0 : (100.0 - d) / d;
}

void DutyThrottle::worked(double seconds) { owe(seconds * factor_); }

void DutyThrottle::make_room(double seconds) {
  if (factor_ > 0) owe(seconds * (1.0 + factor_));
}

std::optional<std::chrono::duration<double>> DutyThrottle::pause() const {
  if (factor_ <= 0 || !(owed_ > kShortestPause)) return std::nullopt;
  return std::chrono::duration<double>(std::min(owed_, kLongestPause));
}

void DutyThrottle::slept(double seconds) { owed_ = std::max(owed_ - std::max(seconds, 0.0), -kLongestPause); }

void DutyThrottle::owe(double seconds) {
  if (seconds > 0) owed_ = std::min(owed_ + seconds, kMostOwed);
}

}  // namespace dax::desktop

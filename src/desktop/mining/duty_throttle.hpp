// How a mining thread keeps its working time to the run's duty cycle: each
// stretch of work earns a pause (100 - d) / d times as long, and the pause is
// slept in pieces of at most 0.25 s, so that the flags are still looked at.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace dax::desktop {

// The longest single sleep, and the shortest worth taking.
inline constexpr double kLongestPause = 0.25;
inline constexpr double kShortestPause = 0.0005;

// What is owed is kept, not dropped: a pause too short to be worth a sleep
// waits for the next stretch, and a sleep that overran is taken off the next
// pauses. Without it, a worker that hashes a batch in less time than the
// shortest sleep would never sleep at all. At duty 100 it never sleeps.
class DutyThrottle {
 public:
  explicit DutyThrottle(std::uint8_t duty);  // 0 counts as 1

  // Work of this thread that took `seconds`.
  void worked(double seconds);
  // Work that another thread of the run did beside this one: this one stays
  // idle for as long as it would have worked, and for that work's pause.
  void make_room(double seconds);
  // The sleep to take now, if one is owed and worth taking.
  [[nodiscard]] std::optional<std::chrono::duration<double>> pause() const;
  // A sleep just taken lasted `seconds`.
  void slept(double seconds);

  // The pause still owed (negative after sleeps that overran), and a pause
  // another thread's throttle left owing when that thread ended.
  [[nodiscard]] double owed() const { return owed_; }
  void carry(double seconds) { owe(seconds); }

 private:
  void owe(double seconds);

  double factor_;  // (100 - d) / d; 0 at duty 100
  double owed_ = 0;
};

}  // namespace dax::desktop

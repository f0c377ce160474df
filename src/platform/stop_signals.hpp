// SIGINT and SIGTERM as a request to stop instead of the end of the process:
// a program with work it must not lose (a node holding blocks its file lacks)
// finishes it first and then ends as the signal would have ended it.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace dax::platform {

class StopSignals {
 public:
  // Blocks both signals on the calling thread, and so on every thread it
  // starts later, and starts the thread that waits for them ("dax-signals");
  // `on_stop` runs there once, at the first. When that thread cannot be
  // started, the signals end the process as before.
  explicit StopSignals(std::function<void()> on_stop);
  // Ends the waiting thread, joins it and restores the calling thread's mask.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that came, 0 while none has.
  [[nodiscard]] int received() const { return received_.load(); }
  // After a signal came: ends the process by it, with its default action.
  // Nothing otherwise.
  void end_by_received() const;

 private:
  void watch();

  std::function<void()> on_stop_;
  sigset_t before_{};
  std::atomic<int> received_{0};
  std::atomic<bool> closing_{false};
  std::thread watcher_;
};

}  // namespace dax::platform

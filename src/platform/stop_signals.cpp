/*
 * Turns the first SIGINT or SIGTERM into a callback on a watcher thread. The constructor blocks
 * both signals before starting the thread, which inherits the mask and collects one with sigwait.
 * The number it stores is what end_by_received raises again.
 */
#include "platform/stop_signals.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "platform/thread_name.hpp"

namespace dax::platform {
namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignals::StopSignals(std::function<void()> on_stop) : on_stop_(std::move(on_stop)) {
  const sigset_t set = stop_set();
  if (pthread_sigmask(SIG_BLOCK, &set, &before_) != 0) return;
  try {
    watcher_ = std::thread([this] { watch(); });
  } catch (const std::system_error&) {
    (void)pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
}

StopSignals::~StopSignals() {
  // Without a watcher the mask is already as it was, so nothing is left to undo.
  if (!watcher_.joinable()) return;
  // Set before the wake-up signal, so the watcher finds it after sigwait and skips the callback.
  closing_.store(true);
  // Wakes a watcher still waiting; one that took a signal has returned.
  if (received_.load() == 0) (void)pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
  (void)pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void StopSignals::watch() {
  name_current_thread("dax-signals");
  const sigset_t set = stop_set();
  int signal = 0;
  if (sigwait(&set, &signal) != 0 || closing_.load()) return;
  // Stored before the callback, so received() already gives the number while that runs.
  received_.store(signal);
  on_stop_();
}

void StopSignals::end_by_received() const {
  const int signal = received_.load();
  if (signal == 0) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  (void)sigaction(signal, &action, nullptr);
  // Blocked here, it waits until the mask lets it through, then ends the
  // process.
  (void)raise(signal);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  (void)pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

}  // namespace dax::platform

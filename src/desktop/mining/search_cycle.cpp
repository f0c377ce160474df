/*
 * Supplies the real clocks and sleep behind PaceClock, and starts threads that take their name
 * before running their body.
 */
#include "mining/search_cycle.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/cpu_time.hpp"
#include "platform/thread_name.hpp"

namespace dax::desktop {
namespace {

class SystemPaceClock final : public PaceClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  double thread_cpu_seconds() override { return platform::current_thread_cpu_seconds(); }
  double process_cpu_seconds() override { return platform::process_cpu_seconds(); }
  void sleep_for(std::chrono::duration<double> pause) override { std::this_thread::sleep_for(pause); }
};

}  // namespace

std::shared_ptr<PaceClock> system_pace_clock() {
  // Created on the first call and then shared; it holds no state of its own, so several threads
  // can use it at once.
  static const std::shared_ptr<PaceClock> clock = std::make_shared<SystemPaceClock>();
  return clock;
}

std::thread start_mining_thread(std::string_view name, std::function<void()> body) {
  try {
    // The name is copied because the caller's view may be gone by the time the new thread reads
    // it.
    return std::thread([name = std::string(name), body = std::move(body)] {
      platform::name_current_thread(name);
      body();
    });
  } catch (const std::system_error&) {
    std::fputs("failed to start a mining thread\n", stderr);
    std::abort();
  }
}

}  // namespace dax::desktop

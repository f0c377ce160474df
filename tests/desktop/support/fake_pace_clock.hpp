// A pace clock that sleeps by moving its own time on: a mining thread's
// pauses are recorded, not waited for. Work is what a test adds to it.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "mining/search_cycle.hpp"

namespace dax::test {

class FakePaceClock final : public desktop::PaceClock {
 public:
  struct Sleep {
    std::thread::id thread;
    double seconds;
  };

  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(passed_);
  }
  double thread_cpu_seconds() override {
    std::lock_guard lock(mutex_);
    thread_cpu_ += cpu_per_look_;
    return thread_cpu_;
  }
  // The looking threads' time and the others'.
  double process_cpu_seconds() override {
    std::lock_guard lock(mutex_);
    others_cpu_ += others_per_look_;
    return thread_cpu_ + others_cpu_;
  }
  void sleep_for(std::chrono::duration<double> pause) override {
    std::lock_guard lock(mutex_);
    passed_ += pause;
    sleeps_.push_back({std::this_thread::get_id(), pause.count()});
  }

  // Work of `seconds` on whichever thread does it.
  void work(double seconds) {
    std::lock_guard lock(mutex_);
    passed_ += std::chrono::duration<double>(seconds);
  }
  // Each look at a thread finds this much more processor time of it, and a
  // look at the whole process `others` more of its other threads.
  void set_cpu_per_look(double seconds, double others = 0) {
    std::lock_guard lock(mutex_);
    cpu_per_look_ = seconds;
    others_per_look_ = others;
  }
  std::vector<Sleep> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::duration<double> passed_{0};
  double thread_cpu_ = 0;
  double others_cpu_ = 0;
  double cpu_per_look_ = 0;
  double others_per_look_ = 0;
  std::vector<Sleep> sleeps_;
};

}  // namespace dax::test

// The seams' implementations on Linux for everything but the window, the
// textures and the audio device (the window bootstrap supplies those).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/platform.hpp"

namespace dax::desktop {

class SteadyClock final : public MonotonicClock {
 public:
  [[nodiscard]] TimePoint now() const override;
};

// Reads the process environment; the program never changes it.
class ProcessEnvironment final : public Environment {
 public:
  [[nodiscard]] std::optional<std::string> get(const char* name) const override;
};

class LinuxProcess final : public ProcessHost {
 public:
  explicit LinuxProcess(std::vector<std::string> arguments);
  [[nodiscard]] std::optional<std::string> current_directory() const override;
  [[nodiscard]] std::optional<std::string> executable_path() const override;
  [[nodiscard]] std::vector<std::string> arguments() const override;
  [[nodiscard]] unsigned processor_count() const override;
  Status spawn_detached(const std::vector<std::string>& argv) override;
  [[nodiscard]] std::optional<std::string> interface_culture() const override;
  [[noreturn]] void exit_process(int status) override;

 private:
  std::vector<std::string> arguments_;
};

// flock(2) on a descriptor of the file, closed on exec so that no program
// this one starts keeps the lock.
class LinuxFileLocks final : public FileLocks {
 public:
  Result<std::unique_ptr<HeldLock>> try_lock(const std::string& path) override;
};

// Each body on a thread of its own; every thread is joined by join_all or
// when the value goes, and those that ended are joined as new ones start.
class JoinedThreads final : public ThreadSpawner {
 public:
  JoinedThreads() = default;
  JoinedThreads(const JoinedThreads&) = delete;
  JoinedThreads& operator=(const JoinedThreads&) = delete;
  ~JoinedThreads() override;
  void spawn(std::string_view name, std::function<void()> body) override;
  // Waits for every thread started so far (and any started meanwhile).
  void join_all();
  // Threads started and not yet joined.
  [[nodiscard]] std::size_t unjoined() const;

 private:
  struct Started {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  void join_ended_locked();

  mutable std::mutex lock_;
  std::vector<Started> threads_;  // under lock_
};

}  // namespace dax::desktop

/*
 * Implements the platform seams with the standard library and the platform helpers. Most methods
 * pass straight through; the thread owner keeps state. It holds each thread with a flag that the
 * thread sets as its last step, so a later spawn can join the finished ones without waiting on
 * running ones.
 */
#include "core/linux_platform.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/desktop/process.hpp"
#include "platform/files.hpp"
#include "platform/thread_name.hpp"

namespace dax::desktop {

TimePoint SteadyClock::now() const { return std::chrono::steady_clock::now(); }

std::optional<std::string> ProcessEnvironment::get(const char* name) const {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

LinuxProcess::LinuxProcess(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

std::optional<std::string> LinuxProcess::current_directory() const { return platform::current_directory(); }
std::optional<std::string> LinuxProcess::executable_path() const { return platform::executable_path(); }
std::vector<std::string> LinuxProcess::arguments() const { return arguments_; }
unsigned LinuxProcess::processor_count() const { return platform::usable_processor_count(); }
Status LinuxProcess::spawn_detached(const std::vector<std::string>& argv) { return platform::spawn_detached(argv); }
// A desktop session on Linux has no culture query; the environment decides.
std::optional<std::string> LinuxProcess::interface_culture() const { return std::nullopt; }
void LinuxProcess::exit_process(int status) {
  // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered output is
  // written first.
  std::fflush(nullptr);
  std::_Exit(status);
}

namespace {

class LinuxHeldLock final : public HeldLock {
 public:
  explicit LinuxHeldLock(platform::FileLock lock) : lock_(std::move(lock)) {}

 private:
  platform::FileLock lock_;
};

}  // namespace

Result<std::unique_ptr<HeldLock>> LinuxFileLocks::try_lock(const std::string& path) {
  std::optional<platform::FileLock> lock = DAX_TRY(platform::FileLock::try_acquire(path));
  // A null pointer in a successful result means the lock is taken; real failures have already
  // returned as errors.
  if (!lock) return std::unique_ptr<HeldLock>();
  return std::unique_ptr<HeldLock>(std::make_unique<LinuxHeldLock>(std::move(*lock)));
}

JoinedThreads::~JoinedThreads() { join_all(); }

void JoinedThreads::spawn(std::string_view name, std::function<void()> body) {
  // On the heap, because the list may move its entries while the thread still uses the flag.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard guard(lock_);
  join_ended_locked();
  try {
    threads_.push_back({std::thread([name = std::string(name), body = std::move(body), ended]() mutable {
                          platform::name_current_thread(name);
                          body();
                          body = nullptr;  // what the body owns goes before the thread counts as ended
                          ended->store(true);
                        }),
                        ended});
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

// The caller holds lock_. Only threads whose flag is set are joined, so the lock is never held for
// a body still at work.
void JoinedThreads::join_ended_locked() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (!it->ended->load()) {
      ++it;
      continue;
    }
    it->thread.join();  // its body has returned: at most a moment
    it = threads_.erase(it);
  }
}

// Threads are joined with lock_ released, so a body that spawns another one meanwhile does not
// deadlock. The loop then looks again and returns only once the list is empty. It must not run on
// one of these threads, which would join itself.
void JoinedThreads::join_all() {
  for (;;) {
    std::vector<Started> taken;
    {
      std::lock_guard guard(lock_);
      taken.swap(threads_);
    }
    if (taken.empty()) return;
    for (Started& started : taken) started.thread.join();
  }
}

// A thread that has ended still counts until the next spawn or join_all takes it out.
std::size_t JoinedThreads::unjoined() const {
  std::lock_guard guard(lock_);
  return threads_.size();
}

}  // namespace dax::desktop

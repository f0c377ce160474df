/*
 * Implements the application's platform interfaces for Linux, mostly by forwarding to the platform
 * helpers and the standard library. File locks and threads add the rules for ownership and
 * failure.
 */
#include "app/linux_platform.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/desktop/process.hpp"
#include "platform/files.hpp"

namespace dax::desktop {

TimePoint SteadyClock::now() const { return std::chrono::steady_clock::now(); }

// The value is copied because later changes to the environment may invalidate getenv's pointer. A
// variable set to nothing gives an empty string, not none.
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
  // _Exit runs no exit handlers or static destructors and need not write out buffered streams, so
  // they are flushed first.
  std::fflush(nullptr);
  std::_Exit(status);
}

namespace {

// Ties the file lock's lifetime to the HeldLock the caller owns.
class LinuxHeldLock final : public HeldLock {
 public:
  explicit LinuxHeldLock(platform::FileLock lock) : lock_(std::move(lock)) {}

 private:
  platform::FileLock lock_;
};

}  // namespace

Result<std::unique_ptr<HeldLock>> LinuxFileLocks::try_lock(const std::string& path) {
  std::optional<platform::FileLock> lock = DAX_TRY(platform::FileLock::try_acquire(path));
  // Taken by another holder: success with a null pointer, so callers can tell it from an error.
  if (!lock) return std::unique_ptr<HeldLock>();
  return std::unique_ptr<HeldLock>(std::make_unique<LinuxHeldLock>(std::move(*lock)));
}

// Nobody can join the thread, so the body must own, or share ownership of, whatever it uses.
void DetachedThreads::spawn(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace dax::desktop

/*
 * Defines the program's fsync, which turns the descriptor back into a path and fails the call if
 * that path ends with the suffix a live FsyncFault has set. The settings and the count of failures
 * sit in one process-wide state under a mutex, so faults must not overlap: a new one replaces the
 * suffix and resets the count.
 */
#include "support/fsync_fault.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <string>

namespace dax::test {
namespace {

struct FaultState {
  std::mutex lock;
  bool active = false;
  std::string suffix;
  int error = 0;
  int failed = 0;
};

FaultState& fault_state() {
  static FaultState state;
  return state;
}

// The kernel's link for the descriptor gives the path. readlink writes no terminating zero, so the
// string is built from the returned length; a failed lookup gives an empty path.
std::string path_of_descriptor(int fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

FsyncFault::FsyncFault(std::string suffix, int error) {
  FaultState& state = fault_state();
  const std::lock_guard guard(state.lock);
  state.active = true;
  state.suffix = std::move(suffix);
  state.error = error;
  state.failed = 0;
}

FsyncFault::~FsyncFault() {
  FaultState& state = fault_state();
  const std::lock_guard guard(state.lock);
  state.active = false;
}

int FsyncFault::failed_calls() const {
  FaultState& state = fault_state();
  const std::lock_guard guard(state.lock);
  return state.failed;
}

}  // namespace dax::test

extern "C" int fsync(int fd) {
  dax::test::FaultState& state = dax::test::fault_state();
  {
    // The block ends before the real flush, so a slow disk does not hold up other threads at the
    // lock.
    const std::lock_guard guard(state.lock);
    if (state.active && dax::test::ends_with(dax::test::path_of_descriptor(fd), state.suffix)) {
      ++state.failed;
      errno = state.error;
      return -1;
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

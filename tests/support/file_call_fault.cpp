/*
 * Defines the program's own open, stat, mkdir and rename, which go to the kernel by raw system
 * call after asking one process-wide state whether to fail instead. A FileCallFault fills that
 * state and switches it on; a successful rename onto the chosen name then arms it, and from there
 * matching calls are counted until the chosen one gets -1 and the set errno. One fault can be in
 * force at a time: a second constructor overwrites the settings of the first, and either
 * destructor switches the state off. The mutex makes calls from several threads share one count.
 */
#include "support/file_call_fault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace dax::test {
namespace {

struct FaultState {
  // Atomic so that a call made while no fault lives can pass without taking the lock; the other
  // fields are touched only under it.
  std::atomic<bool> active{false};
  std::mutex lock;
  std::string renamed;
  FileCall call = FileCall::Status;
  std::string path;
  int nth = 0;
  int error = 0;
  bool armed = false;
  int seen = 0;
  bool failed = false;
};

FaultState& fault_state() {
  static FaultState state;
  return state;
}

bool ends_with(const char* text, const std::string& suffix) {
  const std::size_t n = std::strlen(text);
  return n >= suffix.size() && std::memcmp(text + n - suffix.size(), suffix.data(), suffix.size()) == 0;
}

}  // namespace

FileCallFault::FileCallFault(std::string renamed, FileCall call, std::string path, int nth, int error) {
  FaultState& state = fault_state();
  const std::lock_guard guard(state.lock);
  state.renamed = std::move(renamed);
  state.call = call;
  state.path = std::move(path);
  state.nth = nth;
  state.error = error;
  state.armed = false;
  state.seen = 0;
  state.failed = false;
  state.active = true;
}

FileCallFault::~FileCallFault() {
  FaultState& state = fault_state();
  const std::lock_guard guard(state.lock);
  state.active = false;
}

bool FileCallFault::failed() const {
  FaultState& state = fault_state();
  const std::lock_guard guard(state.lock);
  return state.failed;
}

namespace {

// Whether this call is the one to fail; errno is then set.
bool fail_file_call(FileCall call, const char* path) {
  FaultState& state = fault_state();
  if (!state.active.load(std::memory_order_acquire) || path == nullptr) return false;
  const std::lock_guard guard(state.lock);
  // Active is asked again under the lock, since the fault may have ended after the first look.
  if (!state.active || !state.armed || call != state.call || !ends_with(path, state.path)) return false;
  // Only matching calls after the rename count: with nth 2 the first makes seen 1 and passes, the
  // second makes it 2 and fails, the third makes it 3 and passes again.
  if (++state.seen != state.nth) return false;
  state.failed = true;
  errno = state.error;
  return true;
}

void note_rename(const char* to) {
  FaultState& state = fault_state();
  if (!state.active.load(std::memory_order_acquire) || to == nullptr) return;
  const std::lock_guard guard(state.lock);
  if (state.active && ends_with(to, state.renamed)) state.armed = true;
}

}  // namespace
}  // namespace dax::test

// A race checker intercepts these calls itself; its builds keep the C
// library's.
#if defined(__SANITIZE_THREAD__)
#define DAX_FILE_CALL_FAULT 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DAX_FILE_CALL_FAULT 0
#endif
#endif
#ifndef DAX_FILE_CALL_FAULT
#define DAX_FILE_CALL_FAULT 1
#endif

#if DAX_FILE_CALL_FAULT
namespace {

int open_file(const char* path, int flags, va_list args) {
  mode_t mode = 0;
  // The caller passes a mode only with these flags, and reading an absent argument is undefined.
  // O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared; a plain directory open
  // would pass a non-zero test.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = static_cast<mode_t>(va_arg(args, int));
  const bool reading = (flags & O_ACCMODE) == O_RDONLY && (flags & O_DIRECTORY) == 0;
  if (reading && dax::test::fail_file_call(dax::test::FileCall::OpenForReading, path)) return -1;
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

int status_of(const char* path, void* out) {
  if (dax::test::fail_file_call(dax::test::FileCall::Status, path)) return -1;
  return static_cast<int>(::syscall(SYS_newfstatat, AT_FDCWD, path, out, 0));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = open_file(path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = open_file(path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int stat(const char* __restrict path, struct stat* __restrict out) __THROW { return status_of(path, out); }

extern "C" int stat64(const char* __restrict path, struct stat64* __restrict out) __THROW {
  return status_of(path, out);
}

extern "C" int mkdir(const char* path, mode_t mode) __THROW {
  if (dax::test::fail_file_call(dax::test::FileCall::MakeDirectory, path)) return -1;
  return static_cast<int>(::syscall(SYS_mkdirat, AT_FDCWD, path, mode));
}

extern "C" int rename(const char* from, const char* to) __THROW {
  const int renamed = static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
  // A failed rename put nothing in place, so it must not arm the fault.
  if (renamed == 0) dax::test::note_rename(to);
  return renamed;
}
#endif

bool dax::test::FileCallFault::available() { return DAX_FILE_CALL_FAULT != 0; }

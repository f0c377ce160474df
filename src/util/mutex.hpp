// A mutex that Clang's thread-safety analysis knows (-Wthread-safety), and
// the annotations that tie data and functions to it. Other compilers see a
// plain std::mutex and no annotations.
//
//   class Counter {
//     Mutex lock_;
//     int value_ DAX_GUARDED_BY(lock_) = 0;
//    public:
//     void add() { MutexLock guard(lock_); ++value_; }
//   };
//
// Lock order between mutexes is declared on the mutex that is taken first,
// DAX_ACQUIRED_BEFORE(...), and checked by -Wthread-safety-beta.
#pragma once

#include <mutex>

#if defined(__clang__)
#define DAX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define DAX_THREAD_ANNOTATION(x)
#endif

#define DAX_CAPABILITY(x) DAX_THREAD_ANNOTATION(capability(x))
#define DAX_SCOPED_CAPABILITY DAX_THREAD_ANNOTATION(scoped_lockable)
#define DAX_GUARDED_BY(x) DAX_THREAD_ANNOTATION(guarded_by(x))
#define DAX_ACQUIRED_BEFORE(...) DAX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define DAX_ACQUIRED_AFTER(...) DAX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define DAX_ACQUIRE(...) DAX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define DAX_RELEASE(...) DAX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define DAX_REQUIRES(...) DAX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define DAX_EXCLUDES(...) DAX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace dax {

class DAX_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() DAX_ACQUIRE() { mutex_.lock(); }
  void unlock() DAX_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds `mutex` from construction to the end of its scope.
class DAX_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) DAX_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() DAX_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace dax

// A stop for one-shot exchanges with peers, asked from another thread: each
// connection watched here is shut down when the stop is asked, so a read
// that waits on a silent peer ends at once, and no connection is watched (nor
// exchange started) after it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include "platform/net.hpp"
#include "util/mutex.hpp"

namespace dax::p2p {

class ExchangeStop {
 public:
  // Keeps a second handle on one connection until it goes; empty when the
  // stop was asked already or no second handle could be had.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

   private:
    friend class ExchangeStop;
    Watch(ExchangeStop* stop, std::uint64_t id) : stop_(stop), id_(id) {}
    ExchangeStop* stop_ = nullptr;
    std::uint64_t id_ = 0;
  };

  ExchangeStop() = default;
  ExchangeStop(const ExchangeStop&) = delete;
  ExchangeStop& operator=(const ExchangeStop&) = delete;

  void request_stop() DAX_EXCLUDES(lock_);
  [[nodiscard]] bool stop_requested() const { return stopping_.load(); }
  // The stop must outlive the watch.
  [[nodiscard]] Watch watch(const platform::Socket& connection) DAX_EXCLUDES(lock_);

 private:
  void release(std::uint64_t id) DAX_EXCLUDES(lock_);

  std::atomic<bool> stopping_{false};
  Mutex lock_;
  std::map<std::uint64_t, platform::Socket> watched_ DAX_GUARDED_BY(lock_);
  std::uint64_t next_id_ DAX_GUARDED_BY(lock_) = 1;
};

}  // namespace dax::p2p

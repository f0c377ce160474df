/*
 * Ties each watched connection to a map entry holding a second handle, which the stop shuts down
 * and the move-only Watch erases when it goes.
 */
#include "p2p/exchange/exchange_stop.hpp"

#include <utility>

namespace dax::p2p {

// The source is left with a null stop, so its destructor releases nothing and the entry is erased
// once.
ExchangeStop::Watch::Watch(Watch&& other) noexcept
    : stop_(std::exchange(other.stop_, nullptr)), id_(std::exchange(other.id_, 0)) {}

ExchangeStop::Watch& ExchangeStop::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    if (stop_ != nullptr) stop_->release(id_);
    stop_ = std::exchange(other.stop_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ExchangeStop::Watch::~Watch() {
  if (stop_ != nullptr) stop_->release(id_);
}

void ExchangeStop::request_stop() {
  MutexLock guard(lock_);
  // Set under the lock: a concurrent watch() either sees the flag or has its entry in the map
  // before the loop below.
  stopping_.store(true);
  for (auto& [id, connection] : watched_) (void)connection.shutdown(platform::Shutdown::Both);
}

ExchangeStop::Watch ExchangeStop::watch(const platform::Socket& connection) {
  auto second = connection.try_clone();
  MutexLock guard(lock_);
  if (stopping_.load() || !second.ok()) return {};
  const std::uint64_t id = next_id_++;
  watched_.emplace(id, std::move(second).value());
  return Watch(this, id);
}

void ExchangeStop::release(std::uint64_t id) {
  MutexLock guard(lock_);
  watched_.erase(id);
}

}  // namespace dax::p2p

#include "p2p/node_shared.hpp"

#include <algorithm>

namespace dax::p2p {

ChainTip SharedChain::tip() {
  std::lock_guard<std::mutex> guard(lock);
  return tip_locked();
}

std::optional<std::uint64_t> InboundSlots::claim(const platform::Socket& connection, std::size_t max,
                                                 Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (slots_.size() >= max) {
    // The slots are kept in the order their connections opened.
    auto oldest = std::find_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.passed; });
    if (max == 0 || oldest == slots_.end()) return std::nullopt;
    evict(oldest);
  }
  auto handle = connection.try_clone();
  if (!handle.ok()) return std::nullopt;
  const std::uint64_t id = next_id_++;
  slots_.push_back(Slot{id, now, false, std::move(handle).value()});
  return id;
}

void InboundSlots::version_passed(std::uint64_t slot) {
  std::lock_guard<std::mutex> guard(lock_);
  for (Slot& held : slots_)
    if (held.id == slot) held.passed = true;
}

void InboundSlots::release(std::uint64_t slot) {
  std::lock_guard<std::mutex> guard(lock_);
  std::erase_if(slots_, [&](const Slot& held) { return held.id == slot; });
}

void InboundSlots::close_unversioned(Clock::time_point now, std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (!it->passed && now - it->opened >= limit) {
      (void)it->handle.shutdown(platform::Shutdown::Both);
      it = slots_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t InboundSlots::held() const {
  std::lock_guard<std::mutex> guard(lock_);
  return slots_.size();
}

// Its session's next read ends it; the session releases nothing then.
void InboundSlots::evict(std::vector<Slot>::iterator slot) {
  (void)slot->handle.shutdown(platform::Shutdown::Both);
  slots_.erase(slot);
}

void NodeShared::thread_started() {
  std::lock_guard<std::mutex> guard(threads_lock_);
  ++live_threads_;
}

void NodeShared::thread_finished() {
  std::lock_guard<std::mutex> guard(threads_lock_);
  --live_threads_;
  threads_done_.notify_all();
}

void NodeShared::request_stop() {
  std::lock_guard<std::mutex> guard(threads_lock_);
  stopping_.store(true);
  for (const platform::Socket* socket : connections_) (void)socket->shutdown(platform::Shutdown::Both);
  threads_done_.notify_all();
}

bool NodeShared::wait_for_threads(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> guard(threads_lock_);
  return threads_done_.wait_for(guard, limit, [this] { return live_threads_ == 0; });
}

void NodeShared::pause(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> guard(threads_lock_);
  threads_done_.wait_for(guard, d, [this] { return stopping_.load(); });
}

bool NodeShared::track_connection(const platform::Socket& socket) {
  std::lock_guard<std::mutex> guard(threads_lock_);
  if (stopping_.load()) return false;
  connections_.insert(&socket);
  return true;
}

void NodeShared::untrack_connection(const platform::Socket& socket) {
  std::lock_guard<std::mutex> guard(threads_lock_);
  connections_.erase(&socket);
}

}  // namespace dax::p2p

#include "p2p/node_shared.hpp"

namespace dax::p2p {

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

// An unbounded channel from worker threads to the window thread. A receive
// tells a value, an empty channel and a disconnected one (every sender gone)
// apart; the window never waits on it, a test may wait with a time limit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dax::desktop {

enum class RecvStatus { Value, Empty, Disconnected };

template <typename T>
struct Received {
  RecvStatus status = RecvStatus::Empty;
  std::optional<T> value;  // set exactly when status is Value

  [[nodiscard]] bool has_value() const { return status == RecvStatus::Value; }
  [[nodiscard]] bool empty() const { return status == RecvStatus::Empty; }
  [[nodiscard]] bool disconnected() const { return status == RecvStatus::Disconnected; }
};

namespace channel_detail {
inline std::atomic<void (*)()> wake_hook{nullptr};
}  // namespace channel_detail

// Called on the sending thread after each value sent on any channel. The
// window sleeps until an event and installs what posts one, so that a
// worker's message is taken and drawn at once; nullptr removes it.
inline void set_channel_wake(void (*wake)()) { channel_detail::wake_hook.store(wake); }

namespace channel_detail {
template <typename T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace channel_detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) { attach(); }
  Sender(const Sender& other) : shared_(other.shared_) { attach(); }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver is gone (the value is dropped) or the sender is empty.
  bool send(T value) const {
    if (!shared_) return false;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      shared_->queue.push_back(std::move(value));
    }
    shared_->ready.notify_one();
    if (auto* wake = channel_detail::wake_hook.load()) wake();
    return true;
  }

 private:
  void attach() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  void detach() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      --shared_->senders;
    }
    shared_->ready.notify_all();
    shared_.reset();
  }
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    shared_ = std::move(other.shared_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Never waits. Queued values are delivered before a disconnection.
  Received<T> try_recv() {
    std::lock_guard lock(shared_->mutex);
    return take_locked();
  }

  // Waits at most `limit` for a value or the disconnection.
  Received<T> recv_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait_for(lock, limit, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return take_locked();
  }

 private:
  Received<T> take_locked() {
    Received<T> out;
    if (!shared_->queue.empty()) {
      out.status = RecvStatus::Value;
      out.value.emplace(std::move(shared_->queue.front()));
      shared_->queue.pop_front();
    } else if (shared_->senders == 0) {
      out.status = RecvStatus::Disconnected;
    }
    return out;
  }
  void close() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->queue.clear();
  }
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  Sender<T> tx(shared);
  return {std::move(tx), Receiver<T>(std::move(shared))};
}

}  // namespace dax::desktop

#include "p2p/node_shared.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "chain/serialize.hpp"
#include "chain/storage.hpp"
#include "consensus/chain_store.hpp"
#include "consensus/mempool.hpp"
#include "platform/memory.hpp"

namespace dax::p2p {
namespace {

// The chain lock. A thread with the storage lock that waited for it could
// deadlock against a save under it, so such a thread ends the process instead.
class DAX_SCOPED_CAPABILITY ChainLock {
 public:
  explicit ChainLock(Mutex& lock) DAX_ACQUIRE(lock) : lock_(lock) {
    if (storage_lock_held_here()) lock_order_broken();
    lock_.lock();
  }
  ~ChainLock() DAX_RELEASE() { lock_.unlock(); }
  ChainLock(const ChainLock&) = delete;
  ChainLock& operator=(const ChainLock&) = delete;

 private:
  [[noreturn]] static void lock_order_broken() {
    fmt::print(stderr, "p2p node: the chain lock was asked for under the storage lock\n");
    std::fflush(stderr);
    std::abort();
  }

  Mutex& lock_;
};

}  // namespace

void SharedChain::replace(ChainState state) {
  ChainLock guard(lock_);
  state_ = std::move(state);
}

ChainState SharedChain::copy() {
  ChainLock guard(lock_);
  return state_;
}

ChainTip SharedChain::tip() {
  ChainLock guard(lock_);
  return tip_.tip_of(state_.blocks);
}

Status SharedChain::read(const ChainReader& reader) {
  ChainLock guard(lock_);
  return reader(state_);
}

Result<std::vector<Transaction>> SharedChain::change(const NodeConfig& config, const ChainEditor& editor) {
  bool changed = false;
  Result<std::vector<Transaction>> taken_in = change_locked(config, editor, changed);
  // A save builds the whole document and the record of the validated chain
  // on the calling thread; what it freed goes back before the next message.
  if (changed) platform::release_free_memory();
  return taken_in;
}

Result<std::vector<Transaction>> SharedChain::change_locked(const NodeConfig& config, const ChainEditor& editor,
                                                            bool& changed) {
  ChainLock guard(lock_);
  changed = DAX_TRY(editor(state_));
  if (!changed) return std::vector<Transaction>{};
  changed_.store(true);
  const StorageHold hold = DAX_TRY(StorageHold::acquire(config.node.data_dir).as_own_fault());
  ReloadReport merged = merge_with_chain_file(hold, config, state_, true);
  DAX_TRY_STATUS(save_chain_state(hold, config, state_).as_own_fault());
  return std::move(merged.admitted);
}

ReloadReport SharedChain::reload(const NodeConfig& config) {
  // A changed file is replayed here, outside the chain lock; the load under
  // the lock below then finds it validated, unless it changed once more.
  if (!load_chain_state_shared(config).ok()) return {};
  ChainLock guard(lock_);
  auto hold = StorageHold::acquire(config.node.data_dir);
  if (!hold.ok()) return {};
  ReloadReport report = merge_with_chain_file(hold.value(), config, state_, false);
  if (report.save_due) report.saved = save_chain_state(hold.value(), config, state_).ok();
  if (report.adopted || report.save_due) changed_.store(true);
  return report;
}

bool SharedChain::take_transaction(const NodeConfig& config, const Transaction& tx) {
  ChainLock guard(lock_);
  // Before its first load the node's state is empty; its load reads the file.
  if (state_.blocks.empty()) return false;
  return accept_to_mempool(state_, tx, config).ok();
}

std::optional<std::uint64_t> InboundSlots::claim(const platform::Socket& connection, std::size_t max,
                                                 const InboundPolicy& policy, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (max == 0) return std::nullopt;
  const std::size_t members = members_locked();
  bool member = members < max;
  if (!member && slots_.size() - members >= policy.extra_slots) {
    auto oldest = std::find_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.passed; });
    // A newcomer has no claim to stay: the one served longest makes room, so
    // that nodes looking for a slot cannot keep one-shot clients out.
    if (oldest == slots_.end())
      oldest = std::find_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.member; });
    if (oldest == slots_.end()) return std::nullopt;
    member = oldest->member;
    evict(oldest);
  }
  auto handle = connection.try_clone();
  if (!handle.ok()) return std::nullopt;
  const std::uint64_t id = next_id_++;
  slots_.push_back(Slot{id, now, false, member, std::nullopt, std::move(handle).value()});
  return id;
}

void InboundSlots::version_passed(std::uint64_t slot) {
  std::lock_guard<std::mutex> guard(lock_);
  for (Slot& held : slots_)
    if (held.id == slot) held.passed = true;
}

void InboundSlots::gave_news(std::uint64_t slot, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock_);
  for (Slot& held : slots_)
    if (held.id == slot) held.news = now;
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

void InboundSlots::settle(std::size_t max, const InboundPolicy& policy, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock_);
  std::size_t members = members_locked();
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (it->member) {
      ++it;
    } else if (members < max) {
      it->member = true;
      ++members;
      ++it;
    } else if (!it->passed || now - it->opened < policy.first_seconds) {
      ++it;  // still in its first seconds, or left to close_unversioned
    } else {
      const bool may_evict = !last_eviction_ || now - *last_eviction_ >= policy.eviction_interval;
      auto victim = may_evict ? eviction_candidate(max) : slots_.end();
      if (victim == slots_.end()) {
        // It has had its first seconds; the members keep their slots.
        (void)it->handle.shutdown(platform::Shutdown::Both);
        it = slots_.erase(it);
        continue;
      }
      const std::uint64_t newcomer = it->id;
      evict(victim);
      last_eviction_ = now;
      it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& slot) { return slot.id == newcomer; });
      it->member = true;
      ++it;
    }
  }
}

std::size_t InboundSlots::held() const {
  std::lock_guard<std::mutex> guard(lock_);
  return slots_.size();
}

std::size_t InboundSlots::members() const {
  std::lock_guard<std::mutex> guard(lock_);
  return members_locked();
}

std::size_t InboundSlots::members_locked() const {
  return static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.member; }));
}

// A member whose version has not passed costs nothing. Of the others the few
// that most recently gave us something new and the few longest-lived are kept
// (they hold the network together); of the rest, the one that has given us
// nothing new for the longest goes.
InboundSlots::Slots::iterator InboundSlots::eviction_candidate(std::size_t max) {
  std::vector<Slots::iterator> members;
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    if (!it->member) continue;
    if (!it->passed) return it;
    members.push_back(it);
  }
  const std::size_t keep = std::max<std::size_t>(1, max / 4);
  std::vector<Slots::iterator> kept;
  std::vector<Slots::iterator> by_news;
  for (auto it : members)
    if (it->news) by_news.push_back(it);
  std::sort(by_news.begin(), by_news.end(), [](auto a, auto b) { return *a->news > *b->news; });
  kept.insert(kept.end(), by_news.begin(), by_news.begin() + static_cast<std::ptrdiff_t>(std::min(keep, by_news.size())));
  // `members` is in opening order: the longest-lived come first.
  kept.insert(kept.end(), members.begin(), members.begin() + static_cast<std::ptrdiff_t>(std::min(keep, members.size())));

  auto victim = slots_.end();
  for (auto it : members) {
    if (std::find(kept.begin(), kept.end(), it) != kept.end()) continue;
    if (victim == slots_.end() || it->news.value_or(it->opened) < victim->news.value_or(victim->opened)) victim = it;
  }
  return victim;
}

// Its session's next read ends it; the session releases nothing then.
void InboundSlots::evict(Slots::iterator slot) {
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

NodeStatus NodeShared::status() {
  ChainLock chain_guard(chain.lock_);
  MutexLock known_guard(known.lock);
  MutexLock active_guard(active.lock);
  return NodeStatus{tip_height(chain.state_), block_hash_hex(tip_hash(chain.state_)), known.addrs.size(),
                    active.addrs.size()};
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

/*
 * Keeps the inbound slots in one vector under one lock, appended in opening order, so that a
 * search from the front finds the oldest match. A claim adds a slot and returns its id, by which
 * the session later reports its version, its news and its end; settle turns newcomers into members
 * as time passes. Taking a slot away shuts down its connection and erases it at once, so later
 * calls with that id match nothing and do no harm.
 */
#include "p2p/state/inbound_slots.hpp"

#include <algorithm>

namespace dax::p2p {

std::optional<std::uint64_t> InboundSlots::claim(const platform::Socket& connection, std::size_t max,
                                                 const InboundPolicy& policy, Clock::time_point now) {
  MutexLock guard(lock_);
  if (max == 0) return std::nullopt;
  const std::size_t members = members_locked();
  bool member = members < max;
  // Members are a subset of the slots, so the subtraction cannot wrap. With max 8 and 4 extra
  // slots, 8 members and 3 newcomers still leave room, while a fourth newcomer means a slot must
  // be taken.
  if (!member && slots_.size() - members >= policy.extra_slots) {
    auto oldest = std::find_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.passed; });
    // A newcomer has no claim to stay: the one served longest makes room, so
    // that nodes looking for a slot cannot keep one-shot clients out.
    if (oldest == slots_.end())
      oldest = std::find_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.member; });
    if (oldest == slots_.end()) return std::nullopt;
    // The new connection inherits the membership of the slot it takes, which leaves the member
    // count unchanged. It is read before evict, which erases the slot.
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
  MutexLock guard(lock_);
  for (Slot& held : slots_)
    if (held.id == slot) held.passed = true;
}

void InboundSlots::gave_news(std::uint64_t slot, Clock::time_point now) {
  MutexLock guard(lock_);
  for (Slot& held : slots_)
    if (held.id == slot) held.news = now;
}

void InboundSlots::release(std::uint64_t slot) {
  MutexLock guard(lock_);
  std::erase_if(slots_, [&](const Slot& held) { return held.id == slot; });
}

void InboundSlots::close_unversioned(Clock::time_point now, std::chrono::milliseconds limit) {
  MutexLock guard(lock_);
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
  MutexLock guard(lock_);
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
      // With no eviction so far there is no interval to wait for.
      const bool may_evict = !last_eviction_ || now - *last_eviction_ >= policy.eviction_interval;
      auto victim = may_evict ? eviction_candidate(max) : slots_.end();
      if (victim == slots_.end()) {
        // It has had its first seconds; the members keep their slots.
        (void)it->handle.shutdown(platform::Shutdown::Both);
        it = slots_.erase(it);
        continue;
      }
      // Erasing the victim moves later slots and invalidates the iterator, so the newcomer is
      // found again by its id. It is still there, because only members are candidates for
      // eviction. One member leaves and one joins, so the count in `members` stays right.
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
  MutexLock guard(lock_);
  return slots_.size();
}

std::size_t InboundSlots::members() const {
  MutexLock guard(lock_);
  return members_locked();
}

// For callers that already hold the lock, as claim and settle do.
std::size_t InboundSlots::members_locked() const {
  return static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.member; }));
}

InboundSlots::Slots::iterator InboundSlots::eviction_candidate(std::size_t max) {
  // The two lists grow in step, so the index chosen in `seen` also names the slot in `members`.
  // The iterators hold only until a slot is added or erased.
  std::vector<Slots::iterator> members;
  std::vector<EvictionCandidate> seen;
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    if (!it->member) continue;
    members.push_back(it);
    seen.push_back(EvictionCandidate{it->opened, it->passed, it->news});
  }
  const std::optional<std::size_t> chosen = choose_eviction(seen, max);
  return chosen ? members[*chosen] : slots_.end();
}

// Its session's next read ends it; the session releases nothing then.
void InboundSlots::evict(Slots::iterator slot) {
  (void)slot->handle.shutdown(platform::Shutdown::Both);
  slots_.erase(slot);
}

}  // namespace dax::p2p

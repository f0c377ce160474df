// The slots of inbound sessions and the policy that lets a full node still
// serve newcomers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "p2p/state/eviction.hpp"
#include "platform/net.hpp"
#include "util/mutex.hpp"

namespace dax::p2p {

// Newcomer slots beyond the members: one-shot clients and relays are served
// at once without costing a member anything.
inline constexpr std::size_t kNewcomerSlots = 4;
// How long a newcomer is served before it needs a member slot: a one-shot
// exchange is over by then.
inline constexpr std::chrono::milliseconds kNewcomerGrace{5000};
// At most one member is evicted per this: a burst of newcomers cannot empty
// the member slots.
inline constexpr std::chrono::milliseconds kEvictionInterval{10000};

// How a full node still serves newcomers. Beyond the `p2p.max_inbound_peers`
// member slots a few extra slots take connections in their first seconds, so
// one-shot clients and relays are served without costing a member anything.
// A newcomer still connected after its first seconds becomes a member: in a
// free member slot, else in the slot of an evicted member (choose_eviction),
// else it is closed. At most one member is evicted per `eviction_interval`.
// Outbound sessions hold no slot and are never evicted. Tests shorten the
// times.
struct InboundPolicy {
  std::size_t extra_slots = kNewcomerSlots;
  std::chrono::milliseconds first_seconds = kNewcomerGrace;
  std::chrono::milliseconds eviction_interval = kEvictionInterval;
};

// The slots of inbound sessions: at most `max` members (`p2p.max_inbound_peers`)
// and the policy's extra slots for newcomers. A connection whose version has
// not passed holds its slot only until a newcomer finds every slot held, or
// until the read limit has passed since it opened: then its connection is
// shut down and the slot is free. Each slot keeps a second handle on its
// connection for that.
class InboundSlots {
 public:
  using Clock = EvictionClock;

  // A slot for a connection opened at `now`: a free member slot, else a free
  // extra slot, else the slot of the oldest connection whose version has not
  // passed, else that of the oldest newcomer; the connection that held it is
  // shut down. None when `max` is 0, when every slot is a member's whose
  // version passed, or when no second handle can be had.
  std::optional<std::uint64_t> claim(const platform::Socket& connection, std::size_t max, const InboundPolicy& policy,
                                     Clock::time_point now) DAX_EXCLUDES(lock_);
  void version_passed(std::uint64_t slot) DAX_EXCLUDES(lock_);
  // The peer of `slot` gave us a block, a chain or a transaction we lacked.
  void gave_news(std::uint64_t slot, Clock::time_point now) DAX_EXCLUDES(lock_);
  // The session has ended; a slot already taken from it is not missed.
  void release(std::uint64_t slot) DAX_EXCLUDES(lock_);
  // Shuts down every connection whose version has not passed within `limit`
  // of its opening, and frees its slot.
  void close_unversioned(Clock::time_point now, std::chrono::milliseconds limit) DAX_EXCLUDES(lock_);
  // Newcomers take free member slots, oldest first; one past its first
  // seconds takes an evicted member's slot or is shut down (see
  // InboundPolicy).
  void settle(std::size_t max, const InboundPolicy& policy, Clock::time_point now) DAX_EXCLUDES(lock_);
  [[nodiscard]] std::size_t held() const DAX_EXCLUDES(lock_);
  [[nodiscard]] std::size_t members() const DAX_EXCLUDES(lock_);

 private:
  struct Slot {
    std::uint64_t id = 0;
    Clock::time_point opened;
    bool passed = false;
    bool member = false;
    // When the peer last gave us something new.
    std::optional<Clock::time_point> news;
    platform::Socket handle;
  };
  using Slots = std::vector<Slot>;
  [[nodiscard]] std::size_t members_locked() const DAX_REQUIRES(lock_);
  Slots::iterator eviction_candidate(std::size_t max) DAX_REQUIRES(lock_);
  void evict(Slots::iterator slot) DAX_REQUIRES(lock_);

  mutable Mutex lock_;
  Slots slots_ DAX_GUARDED_BY(lock_);  // in the order their connections opened
  std::uint64_t next_id_ DAX_GUARDED_BY(lock_) = 1;
  std::optional<Clock::time_point> last_eviction_ DAX_GUARDED_BY(lock_);
};

}  // namespace dax::p2p

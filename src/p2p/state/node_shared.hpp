// What the threads of one node share: the chain state under the chain lock,
// KnownPeers under the peer lock, ActivePeers under the active-peer lock, the
// session counts, and the threads themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/storage.hpp"
#include "config/node_config.hpp"
#include "p2p/state/chain_tip_tracker.hpp"
#include "p2p/state/inbound_slots.hpp"
#include "p2p/state/kept_ahead_of_file.hpp"
#include "p2p/state/node_chain_file.hpp"
#include "p2p/peers/peer_book.hpp"
#include "platform/net.hpp"
#include "platform/thread_name.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"

namespace dax::p2p {

// The failure of a change, or of a peer's message, that took more memory than
// there was; what it was for was dropped whole, and the peer's session ends.
inline constexpr std::string_view kOutOfMemory = "out of memory";

// The session addresses of the sessions running in the node.
struct ActivePeers {
  Mutex lock DAX_ACQUIRED_AFTER(KnownPeers::lock);
  std::set<std::string> addrs DAX_GUARDED_BY(lock);
};

// Sees the chain under the chain lock, to build a reply from it.
using ChainReader = std::function<Status(const ChainState&)>;
// Changes the chain under the chain lock; gives whether it changed it.
using ChainEditor = std::function<Result<bool>(ChainState&)>;

// The node's one in-memory chain state. Its lock, the chain lock, is taken
// only here; readers copy what they need of the state under it (its tip, a
// page of blocks or headers, the mempool), never the whole chain, and nothing
// sends, dials or relays while it is held.
//
// The node's lock order, for every thread of the process:
//   chain lock, then the storage lock (StorageHold; a change, a save or a
//   merge with "chain.json" under the chain lock, which stays held while the
//   hold is waited for and the file written), and
//   chain lock, then peer lock, then active-peer lock (the status line holds
//   all three).
// A thread that holds the storage lock never waits for the chain lock: doing
// so is a broken invariant that ends the process at once, before it could
// deadlock against a save.
//
// The state is held as the process's loaded chain holds it (chain_store.hpp):
// while memory is what "chain.json" holds, the two are one object, and a
// change takes it over rather than copying it.
class SharedChain {
 public:
  // The state loaded at the start (tests and benchmarks set up theirs).
  void replace(std::shared_ptr<const ChainState> state);
  void replace(ChainState state);
  // A copy of the whole state, for tests and checks.
  ChainState copy();
  // The tip as version and inv tell it: the tip the state had when the chain
  // lock was last let go after a change, so that a session opening or
  // answering a version during a long save is not held up by it.
  ChainTip tip() DAX_EXCLUDES(published_lock_);
  // The mempool as a get_mempool answer tells it, published with the tip:
  // a peer's request is not held up by a save under way either.
  std::shared_ptr<const std::vector<Transaction>> mempool() DAX_EXCLUDES(published_lock_);

  // `reader` runs under the chain lock.
  Status read(const ChainReader& reader);
  // `editor` runs under the chain lock and a storage hold. When it changed
  // the state, memory is merged with "chain.json" and saved over it (a failed
  // save is the node's own fault). Gives the transactions the merge took in from the file, which
  // came from no peer: the caller relays them once this has returned.
  Result<std::vector<Transaction>> change(const NodeConfig& config, const ChainEditor& editor);
  // change() of an editor that finds nothing to change, with its failures,
  // but the state is neither taken over nor copied for it (a copy of a long
  // chain that another thread reads costs more than any message).
  Status change_nothing(const NodeConfig& config);
  // The same for a page of a peer's chain while more pages are coming: the
  // changed state is saved only when catch_up_save_due says so (the peer
  // having told a chain of `peer_blocks`, 0 for none), else it stays in
  // memory, owed to the file (save_owed).
  Result<std::vector<Transaction>> change_catching_up(const NodeConfig& config, const ChainEditor& editor,
                                                      std::size_t peer_blocks = 0);
  // Saves what change_catching_up left in memory, as change() would have;
  // nothing when nothing is owed. Gives what the merge took in from the file.
  Result<std::vector<Transaction>> save_owed(const NodeConfig& config);
  // The same, but only when no page was kept back since the last call: a run
  // of pages that stalled before its end (a peer gone quiet, a tip told and
  // never reached) leaves memory ahead of the file for no longer than the
  // time between two calls.
  Result<std::vector<Transaction>> save_stalled(const NodeConfig& config);
  // A session whose run keeps pages back has asked its peer for the next one
  // and gives it until `until` to answer: till then save_stalled does not
  // count the run as stalled. A peer that answers late is most often saving
  // a block of its own, with its chain lock held, and its pages go on after.
  void expect_page(std::chrono::steady_clock::time_point until);
  // Takes in what another process wrote to "chain.json", or writes memory
  // over a file that lost (merge_with_chain_file). The file is replayed
  // before the chain lock is taken; an unloadable one is left as it is.
  // Nothing is relayed here. While change_catching_up has kept pages back,
  // the file waits for their save.
  ReloadReport reload(const NodeConfig& config);
  // Admits `tx`, which this process has stored in "chain.json" already, to
  // the in-memory mempool, so that the node has it before its next reload.
  // False when refused, or before the node has loaded its chain. Not with a
  // storage hold (see the order above).
  bool take_transaction(const NodeConfig& config, const Transaction& tx);
  // Whether the state was changed or saved since the last call.
  bool take_changed() { return changed_.exchange(false); }

 private:
  friend class NodeShared;  // the status line

  // change() under the chain lock; `changed` tells whether the editor changed
  // the state. `catching_up` holds the blocks the peer told (0 for none) for
  // a page while more are coming, and nothing otherwise.
  Result<std::vector<Transaction>> change_locked(const NodeConfig& config, const ChainEditor& editor,
                                                 std::optional<std::size_t> catching_up, bool& changed)
      DAX_EXCLUDES(lock_);
  Result<std::vector<Transaction>> change_held(const NodeConfig& config, const ChainEditor& editor,
                                               std::optional<std::size_t> catching_up, bool& changed)
      DAX_REQUIRES(lock_);
  // Makes the state's tip and mempool the ones tip() and mempool() give;
  // called before the chain lock is let go after the state may have changed.
  // Only the blocks added since the last call are summed into the work, and
  // an unchanged mempool is not copied again.
  void publish() DAX_REQUIRES(lock_) DAX_EXCLUDES(published_lock_);
  // Its part after `work` was taken from memory; `file` is the file's state
  // when it is another object than memory. Catching up, a chain whose save
  // is not due (catch_up_save_due) is kept in memory, owed to the file.
  Result<std::vector<Transaction>> change_taken(const StorageHold& hold, const NodeConfig& config,
                                                const ChainEditor& editor, ChainState work,
                                                std::shared_ptr<const ChainState> file, bool memory_is_file,
                                                std::optional<std::size_t> catching_up, bool& changed)
      DAX_REQUIRES(lock_);
  // Merges `work` with the file under `hold` (with `file` when loaded
  // already) unless it is the file's own state, and saves it as the state.
  Result<std::vector<Transaction>> merge_and_save(const StorageHold& hold, const NodeConfig& config, ChainState work,
                                                  bool memory_is_file, std::shared_ptr<const ChainState> file)
      DAX_REQUIRES(lock_);

  Mutex lock_ DAX_ACQUIRED_BEFORE(KnownPeers::lock, ActivePeers::lock);
  // Never null; made mutable (see take_chain_state).
  std::shared_ptr<const ChainState> state_ DAX_GUARDED_BY(lock_) = std::make_shared<ChainState>();
  ChainTipTracker tip_ DAX_GUARDED_BY(lock_);
  // The pages change_catching_up kept in memory ahead of "chain.json".
  KeptAheadOfFile ahead_ DAX_GUARDED_BY(lock_);
  std::atomic<bool> changed_{false};
  // What publish() last gave out, to compare the next mempool with.
  std::shared_ptr<const std::vector<Transaction>> mempool_told_ DAX_GUARDED_BY(lock_) =
      std::make_shared<const std::vector<Transaction>>();
  // Taken after the chain lock, and nothing is taken under it.
  Mutex published_lock_;
  ChainTip published_tip_ DAX_GUARDED_BY(published_lock_) = chain_tip_of({});
  std::shared_ptr<const std::vector<Transaction>> published_mempool_ DAX_GUARDED_BY(published_lock_) = mempool_told_;
};

// What the status line tells, read at one moment.
struct NodeStatus {
  std::uint32_t height = 0;
  std::string tip_hash;  // 64 lower-case hex characters
  std::size_t known_peers = 0;
  std::size_t active_peers = 0;
};

// Outbound session threads running at once, at most.
inline constexpr std::size_t kMaxOutboundSessions = 64;

// The time limits of sessions and the listener. Tests shorten them.
struct SessionTimings {
  // Receive and send limit of a session's connection.
  std::chrono::milliseconds io_limit{3000};
  // Idle time after which a session announces itself again.
  std::chrono::milliseconds refresh_after{4000};
  // The listener's longest wait for a connection before it checks the
  // unversioned ones again, and its pause after a failed accept.
  std::chrono::milliseconds accept_poll{100};
  std::chrono::milliseconds accept_retry{1000};
};

class NodeShared : public std::enable_shared_from_this<NodeShared> {
 public:
  SharedChain chain;
  KnownPeers known;
  ActivePeers active;
  // Inbound sessions started and not yet finished.
  std::atomic<std::size_t> inbound_sessions{0};
  InboundSlots inbound;
  InboundPolicy inbound_policy;
  // Outbound session threads started and not yet finished.
  std::atomic<std::size_t> outbound_sessions{0};
  SessionTimings timings;

  // Starts `body` on a thread of its own named `name` (at most 15 bytes are
  // kept), counted until it returns. False when the system cannot start a
  // thread; `body` and what it owns (a connection is closed) are then dropped
  // on this thread.
  template <typename F>
  bool spawn(const char* name, F body);

  // Asks the listener and every session to end: the listening socket and each
  // session's connection are shut down, so the listener's wait and each
  // session's next read end.
  void request_stop();
  [[nodiscard]] bool stop_requested() const { return stopping_.load(); }
  // Waits until every thread started with spawn has returned; false when
  // `limit` passed first.
  bool wait_for_threads(std::chrono::milliseconds limit);
  // Sleeps for `d` or until a stop is requested.
  void pause(std::chrono::milliseconds d);

  // Under the chain, peer and active-peer locks, in that order.
  NodeStatus status();

  // A session's connection or the listening socket, shut down by
  // request_stop. False when the node is already stopping. The socket must stay alive until untracked.
  bool track_connection(const platform::Socket& socket);
  void untrack_connection(const platform::Socket& socket);

 private:
  void thread_started() DAX_EXCLUDES(threads_lock_);
  void thread_finished() DAX_EXCLUDES(threads_lock_);

  std::atomic<bool> stopping_{false};
  Mutex threads_lock_;
  std::condition_variable_any threads_done_;
  std::size_t live_threads_ DAX_GUARDED_BY(threads_lock_) = 0;
  std::set<const platform::Socket*> connections_ DAX_GUARDED_BY(threads_lock_);
};

// "p2p thread <name> ended: out of memory" on standard error.
void report_thread_out_of_memory(const char* name);

template <typename F>
bool NodeShared::spawn(const char* name, F body) {
  thread_started();
  try {
    std::thread([self = shared_from_this(), work = std::move(body), name]() mutable {
      platform::name_current_thread(name);
      {
        // What the body owns goes before the thread counts as finished.
        F local = std::move(work);
        // A thread that runs out of memory ends with a line, not the process.
        try {
          local();
        } catch (const std::bad_alloc&) {
          report_thread_out_of_memory(name);
        }
      }
      self->thread_finished();
    }).detach();
  } catch (const std::system_error&) {
    thread_finished();
    return false;
  }
  return true;
}

}  // namespace dax::p2p

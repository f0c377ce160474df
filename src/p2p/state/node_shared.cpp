#include "p2p/state/node_shared.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>

#include <fmt/format.h>

#include "chain/serialize.hpp"
#include "chain/storage.hpp"
#include "consensus/mempool.hpp"
#include "platform/memory.hpp"
#include "store/chain_store.hpp"

namespace dax::p2p {
namespace {

// A thread with the storage lock that waited for the chain lock could
// deadlock against a save under it, so such a thread ends the process instead.
void refuse_under_storage_lock() {
  if (!storage_lock_held_here()) return;
  fmt::print(stderr, "p2p node: the chain lock was asked for under the storage lock\n");
  std::fflush(stderr);
  std::abort();
}

// The chain lock, refused under the storage lock.
class DAX_SCOPED_CAPABILITY ChainLock {
 public:
  explicit ChainLock(Mutex& lock) DAX_ACQUIRE(lock) : lock_(lock) {
    refuse_under_storage_lock();
    lock_.lock();
  }
  ~ChainLock() DAX_RELEASE() { lock_.unlock(); }
  ChainLock(const ChainLock&) = delete;
  ChainLock& operator=(const ChainLock&) = delete;

 private:
  Mutex& lock_;
};

// Whole equality, after the cheap signs of a difference.
std::shared_ptr<const ChainState> state_after_failed_change(const StorageHold& hold, const NodeConfig& config) {
  try {
    if (auto loaded = load_chain_state_shared(hold, config); loaded.ok()) return std::move(loaded).value();
  } catch (const std::bad_alloc&) {
  }
  return std::make_shared<const ChainState>();
}

bool same_state(const ChainState& a, const ChainState& b) {
  return a.blocks.size() == b.blocks.size() && a.utxos.size() == b.utxos.size() && tip_hash(a) == tip_hash(b) &&
         a.mempool == b.mempool && a == b;
}

}  // namespace

void SharedChain::replace(std::shared_ptr<const ChainState> state) {
  ChainLock guard(lock_);
  state_ = std::move(state);
  ahead_.level(state_->blocks.size());
  publish();
}

void SharedChain::replace(ChainState state) { replace(std::make_shared<ChainState>(std::move(state))); }

ChainState SharedChain::copy() {
  ChainLock guard(lock_);
  return *state_;
}

ChainTip SharedChain::tip() {
  // Not waited for, but still a way into the shared chain: the same rule.
  refuse_under_storage_lock();
  MutexLock guard(published_lock_);
  return published_tip_;
}

std::shared_ptr<const std::vector<Transaction>> SharedChain::mempool() {
  refuse_under_storage_lock();
  MutexLock guard(published_lock_);
  return published_mempool_;
}

void SharedChain::publish() {
  if (state_ == nullptr) return;
  const ChainTip tip = tip_.tip_of(state_->blocks);
  if (*mempool_told_ != state_->mempool)
    mempool_told_ = std::make_shared<const std::vector<Transaction>>(state_->mempool);
  MutexLock guard(published_lock_);
  published_tip_ = tip;
  published_mempool_ = mempool_told_;
}

Status SharedChain::read(const ChainReader& reader) {
  ChainLock guard(lock_);
  return reader(*state_);
}

Result<std::vector<Transaction>> SharedChain::change(const NodeConfig& config, const ChainEditor& editor) {
  bool changed = false;
  Result<std::vector<Transaction>> taken_in = change_locked(config, editor, std::nullopt, changed);
  // A save builds the whole document and the record of the validated chain
  // on the calling thread; what it freed goes back before the next message.
  if (changed) platform::release_free_memory();
  return taken_in;
}

Status SharedChain::change_nothing(const NodeConfig& config) {
  ChainLock guard(lock_);
  const StorageHold hold = DAX_TRY(StorageHold::acquire(config.node.data_dir).as_own_fault());
  // As change_held: the file's state is loaded, and then left unused.
  if (!ahead_.owed()) (void)load_chain_state_shared(hold, config);
  return success();
}

Result<std::vector<Transaction>> SharedChain::change_catching_up(const NodeConfig& config, const ChainEditor& editor,
                                                                 std::size_t peer_blocks) {
  bool changed = false;
  return change_locked(config, editor, peer_blocks, changed);
}

Result<std::vector<Transaction>> SharedChain::save_owed(const NodeConfig& config) {
  Result<std::vector<Transaction>> taken_in = std::vector<Transaction>{};
  {
    ChainLock guard(lock_);
    if (!ahead_.owed()) return taken_in;
    const StorageHold hold = DAX_TRY(StorageHold::acquire(config.node.data_dir).as_own_fault());
    taken_in = merge_and_save(hold, config, take_chain_state(hold, std::move(state_)), false, nullptr);
    publish();
  }
  platform::release_free_memory();
  return taken_in;
}

Result<std::vector<Transaction>> SharedChain::save_stalled(const NodeConfig& config) {
  {
    ChainLock guard(lock_);
    if (!ahead_.stalled(KeptAheadOfFile::Clock::now())) return std::vector<Transaction>{};
  }
  // A page kept meanwhile goes with the save.
  return save_owed(config);
}

void SharedChain::expect_page(std::chrono::steady_clock::time_point until) {
  ChainLock guard(lock_);
  ahead_.expect_page(until);
}

Result<std::vector<Transaction>> SharedChain::change_locked(const NodeConfig& config, const ChainEditor& editor,
                                                            std::optional<std::size_t> catching_up, bool& changed) {
  ChainLock guard(lock_);
  Result<std::vector<Transaction>> taken_in = change_held(config, editor, catching_up, changed);
  publish();
  return taken_in;
}

Result<std::vector<Transaction>> SharedChain::change_held(const NodeConfig& config, const ChainEditor& editor,
                                                          std::optional<std::size_t> catching_up, bool& changed) {
  // The hold spans the change, so that memory can be changed in place: no
  // load of the file in between can want the state it was.
  const StorageHold hold = DAX_TRY(StorageHold::acquire(config.node.data_dir).as_own_fault());
  // Memory that is the loaded chain is what the file holds, and the hold
  // keeps it so: there is nothing to take in from the file then.
  // Otherwise the file's state is kept for the merge below, so that the file
  // is not loaded twice; being another object than memory, it does not
  // hinder memory's hand-over. Memory that is ahead of the file is merged
  // with it only when it is saved.
  std::shared_ptr<const ChainState> file;
  if (!ahead_.owed()) {
    if (auto loaded = load_chain_state_shared(hold, config); loaded.ok()) file = std::move(loaded).value();
  }
  const bool memory_is_file = file != nullptr && file == state_;
  if (memory_is_file) file.reset();
  ChainState work = take_chain_state(hold, std::move(state_));
  try {
    return change_taken(hold, config, editor, std::move(work), std::move(file), memory_is_file, catching_up, changed);
  } catch (const std::bad_alloc&) {
    // What the change left half done is dropped: memory is the file's state
    // again, or empty (as before the first load) when that cannot be loaded.
    // Pages kept back are dropped with it: the network still holds them.
    if (state_ == nullptr) state_ = state_after_failed_change(hold, config);
    ahead_.level(state_->blocks.size());
    return Error(std::string(kOutOfMemory));
  }
}

Result<std::vector<Transaction>> SharedChain::change_taken(const StorageHold& hold, const NodeConfig& config,
                                                           const ChainEditor& editor, ChainState work,
                                                           std::shared_ptr<const ChainState> file, bool memory_is_file,
                                                           std::optional<std::size_t> catching_up, bool& changed) {
  Result<bool> edited = editor(work);
  if (!edited.ok() || !edited.value()) {
    state_ = return_unchanged_chain_state(hold, std::move(work));
    if (!edited.ok()) return std::move(edited).error();
    return std::vector<Transaction>{};
  }
  changed = true;
  changed_.store(true);
  if (catching_up && !ahead_.save_due(work.blocks.size(), *catching_up)) {
    ahead_.keep(hold, config, memory_is_file);
    state_ = std::make_shared<ChainState>(std::move(work));
    return std::vector<Transaction>{};
  }
  return merge_and_save(hold, config, std::move(work), memory_is_file, std::move(file));
}

Result<std::vector<Transaction>> SharedChain::merge_and_save(const StorageHold& hold, const NodeConfig& config,
                                                             ChainState work, bool memory_is_file,
                                                             std::shared_ptr<const ChainState> file) {
  std::vector<Transaction> admitted;
  // Pages kept on top of a file this process wrote, which no one has
  // changed since, have nothing to take in from it: it is not read again.
  if (!memory_is_file && !ahead_.file_is_base(hold, config)) {
    admitted = file ? merge_with_loaded_file(config, work, *file, true).admitted
                    : merge_with_chain_file(hold, config, work, true).admitted;
  }
  // Let go before the save, which keeps its state in the file's place.
  file.reset();
  Result<std::shared_ptr<const ChainState>> saved = save_chain_state(hold, config, std::move(work));
  if (!saved.ok()) {
    state_ = std::make_shared<ChainState>(std::move(work));
    return std::move(saved).error().as_own_fault();
  }
  state_ = std::move(saved).value();
  ahead_.level(state_->blocks.size());
  return admitted;
}

ReloadReport SharedChain::reload(const NodeConfig& config) {
  {
    // While a peer's pages are still coming the file is taken in at their
    // save (merge_and_save), not loaded again and again meanwhile.
    ChainLock guard(lock_);
    if (ahead_.owed()) return {};
  }
  // A changed file is replayed here, outside the chain lock; the load under
  // the lock below then finds it validated, unless it changed once more.
  if (!load_chain_state_shared(config).ok()) return {};
  ChainLock guard(lock_);
  // Pages may have been kept back during that load.
  if (ahead_.owed()) return {};
  auto hold = StorageHold::acquire(config.node.data_dir);
  if (!hold.ok()) return {};
  auto loaded = load_chain_state_shared(hold.value(), config);
  if (!loaded.ok()) return {};
  std::shared_ptr<const ChainState> file = std::move(loaded).value();
  // Memory is the file's own state: nothing to take in, nothing copied.
  if (file == state_) return ReloadReport{.file_loaded = true};
  ChainState work = take_chain_state(hold.value(), std::move(state_));
  ReloadReport report = merge_with_loaded_file(config, work, *file, false);
  if (report.adopted || report.save_due) changed_.store(true);
  if (report.save_due) {
    // Let go before the save, which keeps its state in the file's place.
    file.reset();
    Result<std::shared_ptr<const ChainState>> saved = save_chain_state(hold.value(), config, std::move(work));
    report.saved = saved.ok();
    state_ = saved.ok() ? std::move(saved).value() : std::make_shared<ChainState>(std::move(work));
    if (saved.ok()) ahead_.level(state_->blocks.size());
  } else if (same_state(work, *file)) {
    // Memory came to be what the file holds: the two are kept as one.
    state_ = std::move(file);
    ahead_.level(state_->blocks.size());
  } else {
    state_ = std::make_shared<ChainState>(std::move(work));
  }
  publish();
  return report;
}

bool SharedChain::take_transaction(const NodeConfig& config, const Transaction& tx) {
  ChainLock guard(lock_);
  // Before its first load the node's state is empty; its load reads the file.
  if (state_->blocks.empty()) return false;
  auto hold = StorageHold::acquire(config.node.data_dir);
  if (!hold.ok()) return false;
  ChainState work = take_chain_state(hold.value(), std::move(state_));
  const bool accepted = accept_to_mempool(work, tx, config).ok();
  state_ = accepted ? std::make_shared<ChainState>(std::move(work))
                    : return_unchanged_chain_state(hold.value(), std::move(work));
  publish();
  return accepted;
}

void report_thread_out_of_memory(const char* name) {
  // Without building a text: there may be no memory for one.
  std::fputs("p2p thread ", stderr);
  std::fputs(name, stderr);
  std::fputs(" ended: out of memory\n", stderr);
}

void NodeShared::thread_started() {
  MutexLock guard(threads_lock_);
  ++live_threads_;
}

void NodeShared::thread_finished() {
  MutexLock guard(threads_lock_);
  --live_threads_;
  threads_done_.notify_all();
}

void NodeShared::request_stop() {
  MutexLock guard(threads_lock_);
  stopping_.store(true);
  for (const platform::Socket* socket : connections_) (void)socket->shutdown(platform::Shutdown::Both);
  threads_done_.notify_all();
}

bool NodeShared::wait_for_threads(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  MutexLock guard(threads_lock_);
  while (live_threads_ != 0) {
    if (threads_done_.wait_until(threads_lock_, deadline) == std::cv_status::timeout) return live_threads_ == 0;
  }
  return true;
}

NodeStatus NodeShared::status() {
  ChainLock chain_guard(chain.lock_);
  MutexLock known_guard(known.lock);
  MutexLock active_guard(active.lock);
  return NodeStatus{tip_height(*chain.state_), block_hash_hex(tip_hash(*chain.state_)), known.addrs.size(),
                    active.addrs.size()};
}

void NodeShared::pause(std::chrono::milliseconds d) {
  MutexLock guard(threads_lock_);
  threads_done_.wait_for(threads_lock_, d, [this] { return stopping_.load(); });
}

bool NodeShared::track_connection(const platform::Socket& socket) {
  MutexLock guard(threads_lock_);
  if (stopping_.load()) return false;
  connections_.insert(&socket);
  return true;
}

void NodeShared::untrack_connection(const platform::Socket& socket) {
  MutexLock guard(threads_lock_);
  connections_.erase(&socket);
}

}  // namespace dax::p2p

// How a conversation with a peer reaches the chain it serves and extends: the
// running node's state in memory, or "chain.json" for a program that runs no
// node. Readers and editors run while the access holds what guards the chain
// (the chain lock, or the storage hold); nothing is sent meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "p2p/wire/chain_tip.hpp"
#include "p2p/state/chain_tip_tracker.hpp"
#include "p2p/state/kept_ahead_of_file.hpp"
#include "p2p/state/node_shared.hpp"
#include "util/error.hpp"

namespace dax::p2p {

class ChainAccess {
 public:
  using Reader = ChainReader;
  // Gives whether it changed the chain, which is then saved.
  using Editor = ChainEditor;

  virtual ~ChainAccess() = default;

  // The tip as version and inv tell it.
  virtual Result<ChainTip> tip() = 0;
  // The mempool as a get_mempool answer tells it.
  virtual Result<std::vector<Transaction>> mempool();
  virtual Status read(const Reader& reader) = 0;
  // A failure of the editor leaves the chain unsaved; a failed save is the
  // node's own fault.
  virtual Status change(const Editor& editor) = 0;
  // change() of an editor that changes nothing, with the same failures.
  virtual Status change_nothing() {
    return change([](ChainState&) -> Result<bool> { return false; });
  }
  // A change by a page of a peer's chain while more pages are coming: saved
  // when catch_up_save_due says so, else kept until save_owed or the next
  // change().
  virtual Status change_catching_up(const Editor& editor) = 0;
  // Saves what change_catching_up kept back; nothing when nothing is owed.
  virtual Status save_owed() = 0;
  // The peer was asked for the next page of a run that keeps pages back.
  virtual void expect_page() {}

  // The blocks of the chain the peer whose pages come says it holds (its
  // version or inv), 0 while it has told none.
  void note_peer_blocks(std::size_t blocks) { peer_blocks_ = blocks; }

 protected:
  ChainAccess() = default;
  ChainAccess(const ChainAccess&) = default;
  ChainAccess& operator=(const ChainAccess&) = default;

  std::size_t peer_blocks_ = 0;
};

// The node's state under the chain lock (SharedChain). A change is saved over
// "chain.json" after taking in what the file gained meanwhile; transactions so
// taken in came from no peer and are relayed to every peer once the lock is
// released.
class SharedChainAccess final : public ChainAccess {
 public:
  // Both must outlive the access. A page asked for is awaited for
  // `answer_limit` before its run counts as stalled.
  SharedChainAccess(const NodeConfig& config, SharedChain& chain,
                    std::chrono::milliseconds answer_limit = std::chrono::milliseconds(3000))
      : config_(config), chain_(chain), answer_limit_(answer_limit) {}

  Result<ChainTip> tip() override;
  Result<std::vector<Transaction>> mempool() override;
  Status read(const Reader& reader) override;
  Status change(const Editor& editor) override;
  Status change_nothing() override;
  Status change_catching_up(const Editor& editor) override;
  Status save_owed() override;
  void expect_page() override;

 private:
  Status relay_taken_in(Result<std::vector<Transaction>> taken_in);

  const NodeConfig& config_;
  SharedChain& chain_;
  std::chrono::milliseconds answer_limit_;
};

// "chain.json": a read uses the shared validated state, never a copy; a change
// loads and saves under one storage hold, so nothing another process saves
// meanwhile is written away. What change_catching_up keeps back is the state
// read and changed until it is saved, merged first with what the file gained
// meanwhile (merge_with_chain_file).
class StoredChainAccess final : public ChainAccess {
 public:
  // `config` must outlive the access.
  explicit StoredChainAccess(const NodeConfig& config) : config_(config) {}

  Result<ChainTip> tip() override;
  Status read(const Reader& reader) override;
  Status change(const Editor& editor) override;
  Status change_catching_up(const Editor& editor) override;
  Status save_owed() override;

 private:
  Status change_file(const Editor& editor, bool catching_up);
  Status change_kept(const Editor& editor, bool catching_up);

  const NodeConfig& config_;
  // The changed state not yet saved, and what is known of it against the
  // file it was loaded from: held and dropped together.
  std::optional<ChainState> kept_;
  KeptAheadOfFile ahead_;
};

}  // namespace dax::p2p

// What is known of a chain held in memory against "chain.json" while a run of
// a peer's chain pages comes in: a page is saved only when catch_up_save_due
// says so, else it is kept in memory, owed to the file, until the run ends or
// a change comes that cannot wait.
//
// The one owner of that bookkeeping, for the running node's chain
// (SharedChain) and for a one-shot exchange's over "chain.json"
// (StoredChainAccess). It holds no chain itself; whoever holds the memory it
// describes guards it the same way, and tells it each time memory and the
// file meet (level) or part (keep).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "chain/storage.hpp"
#include "config/node_config.hpp"

namespace dax::p2p {

class KeptAheadOfFile {
 public:
  using Clock = std::chrono::steady_clock;

  // Memory and the file are level, a state of `blocks` blocks: it was just
  // loaded, saved or replaced, or what was kept was dropped for the file's
  // state. Nothing is owed, and the doubling of the chain counts from
  // `blocks`.
  void level(std::size_t blocks);
  // What was kept is dropped unsaved, memory being the file's state again
  // (the network still holds the pages); the doubling counts from where it
  // did.
  void drop() { state_ = Level{}; }

  // Whether memory holds pages kept back, owed to the file.
  [[nodiscard]] bool owed() const { return std::holds_alternative<Kept>(state_); }
  // Whether the page that brought memory to `blocks` blocks is saved now, the
  // peer having told a chain of `peer_blocks` (0 for none):
  // catch_up_save_due counted from the last level.
  [[nodiscard]] bool save_due(std::size_t blocks, std::size_t peer_blocks) const;

  // A page is kept back in memory under `hold`. The first one since memory
  // was level records the file it is kept on: when memory was that file's
  // own state (`memory_is_file`), the file's written mark
  // (written_chain_file_mark), else none.
  void keep(const StorageHold& hold, const NodeConfig& config, bool memory_is_file);
  // Whether the file under `hold` is still the one the kept pages were kept
  // on, as its written mark shows: it then holds nothing memory lacks, and a
  // save of them need not read it. False when nothing is owed or no mark was
  // recorded.
  [[nodiscard]] bool file_is_base(const StorageHold& hold, const NodeConfig& config) const;
  // The pages stay owed, but the file they were kept on is no longer known
  // (a save of them failed after taking in what the file held): the next
  // save reads the file again.
  void forget_base();

  // The peer of the run was asked for its next page and has until `until`
  // to answer: till then the run does not count as stalled.
  void expect_page(Clock::time_point until);
  // Whether pages are owed, none was kept since the last call and none is
  // awaited at `now`: a run that stalled before its end. Each call starts
  // the next interval.
  [[nodiscard]] bool stalled(Clock::time_point now);

 private:
  // Memory holds nothing the file lacks by a page kept back.
  struct Level {};
  // Memory holds pages the file lacks. `base_mark`: the written mark of the
  // file they were kept on, 0 when none is known.
  struct Kept {
    std::uint64_t base_mark = 0;
  };

  std::variant<Level, Kept> state_;
  // Blocks of the state memory was last level with.
  std::size_t level_blocks_ = 0;
  // Pages kept so far, and their count at the last call of stalled.
  std::uint64_t pages_kept_ = 0;
  std::uint64_t pages_kept_seen_ = 0;
  Clock::time_point page_expected_until_{};
};

}  // namespace dax::p2p

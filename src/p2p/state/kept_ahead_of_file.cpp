/*
 * Tracks whether memory is ahead of the file as one of two states: keep enters the owed state,
 * level leaves it. Beside that, a running count of kept pages and a deadline tell a stalled run
 * from one still waiting for its peer.
 */
#include "p2p/state/kept_ahead_of_file.hpp"

#include <algorithm>

#include "p2p/state/node_chain_file.hpp"
#include "store/chain_store.hpp"

namespace dax::p2p {

void KeptAheadOfFile::level(std::size_t blocks) {
  state_ = Level{};
  level_blocks_ = blocks;
}

bool KeptAheadOfFile::save_due(std::size_t blocks, std::size_t peer_blocks) const {
  return catch_up_save_due(blocks, level_blocks_, peer_blocks);
}

void KeptAheadOfFile::keep(const StorageHold& hold, const NodeConfig& config, bool memory_is_file) {
  // The file is read for its mark only at the first page: later ones are
  // kept on the same file.
  if (!owed()) state_ = Kept{.base_mark = memory_is_file ? written_chain_file_mark(hold, config) : 0};
  ++pages_kept_;
}

bool KeptAheadOfFile::file_is_base(const StorageHold& hold, const NodeConfig& config) const {
  const Kept* kept = std::get_if<Kept>(&state_);
  // A mark of 0 means no known file and is refused before the file's mark is asked for, so two
  // unknown marks never count as equal.
  return kept != nullptr && kept->base_mark != 0 && kept->base_mark == written_chain_file_mark(hold, config);
}

void KeptAheadOfFile::forget_base() {
  if (Kept* kept = std::get_if<Kept>(&state_)) kept->base_mark = 0;
}

void KeptAheadOfFile::expect_page(Clock::time_point until) {
  // An earlier deadline never shortens a wait already granted.
  page_expected_until_ = std::max(page_expected_until_, until);
}

bool KeptAheadOfFile::stalled(Clock::time_point now) {
  const bool awaited = now < page_expected_until_;
  const bool kept_since = pages_kept_ != pages_kept_seen_;
  // Updated even while a page is awaited. After 3 new pages the first call returns false and notes
  // them; the next returns true if pages are still owed, none was added and the deadline has
  // passed.
  pages_kept_seen_ = pages_kept_;
  return owed() && !kept_since && !awaited;
}

}  // namespace dax::p2p

// Where a peer's chain leaves the own one, found from pages of the peer's
// headers walked down from the lower of the two tips. The first request asks
// for a few headers below that tip, each later one reaches twice as far down
// (at most a page), so a fork near the tips costs one short headers reply and
// a deep one a page per page of depth. Used by the relays, the sessions and
// the one-shot synchronisation alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "chain/records.hpp"
#include "p2p/wire/wire_message.hpp"

namespace dax::p2p {

class ForkSearch {
 public:
  enum class Next : std::uint8_t {
    // fork_height() is the first height above the highest shared block.
    Found,
    // Ask for get_headers {ask_from()}.
    Ask,
    // Not even the genesis block is shared.
    Nothing,
  };

  // `top`: the highest height the two chains may share; `page`:
  // p2p.max_blocks_per_message, the most headers a reply holds.
  ForkSearch(std::uint32_t top, std::size_t page);

  // The from_height of the get_headers to send now.
  [[nodiscard]] std::uint32_t ask_from() const { return from_; }
  [[nodiscard]] std::uint32_t fork_height() const { return fork_; }

  // Takes in the peer's reply to get_headers {ask_from()}. Only a header
  // whose hash equals the own block's at its height counts, so a peer's
  // reply can never make it claim more than the own chain holds.
  Next on_headers(std::span<const Block> own, const std::vector<IndexedHeader>& headers);

 private:
  std::size_t page_;
  std::size_t step_;
  std::uint32_t from_ = 0;
  std::uint32_t fork_ = 0;
};

}  // namespace dax::p2p

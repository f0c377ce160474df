#include "p2p/exchange/fork_search.hpp"

#include <algorithm>
#include <optional>

#include "chain/serialize.hpp"

namespace dax::p2p {
namespace {

// Headers in the first request: a fork a few blocks deep is the common case,
// and a reply of a whole page would cost more than such a fork's blocks.
constexpr std::size_t kFirstStep = 16;

std::uint32_t below(std::uint32_t height, std::size_t step) {
  return height > step ? static_cast<std::uint32_t>(height - step) : 0;
}

}  // namespace

ForkSearch::ForkSearch(std::uint32_t top, std::size_t page)
    : page_(std::max<std::size_t>(page, 1)), step_(std::min(kFirstStep, page_)) {
  // The request reaches `top` itself: from top + 1 - step.
  from_ = top >= step_ - 1 ? below(top, step_ - 1) : 0;
}

ForkSearch::Next ForkSearch::on_headers(std::span<const Block> own, const std::vector<IndexedHeader>& headers) {
  std::optional<std::uint32_t> shared;
  for (const IndexedHeader& entry : headers) {
    if (entry.height >= own.size() || (shared && entry.height <= *shared)) continue;
    if (entry.hash == block_hash_hex(block_header_hash(own[entry.height].header))) shared = entry.height;
  }
  if (shared) {
    fork_ = *shared == 0xFFFFFFFFu ? *shared : *shared + 1;
    return Next::Found;
  }
  if (from_ == 0) return Next::Nothing;
  // Each reply covers a page from its start up, so a step of at most a page
  // leaves no height unasked.
  step_ = std::min(step_ * 2, page_);
  from_ = below(from_, step_);
  return Next::Ask;
}

}  // namespace dax::p2p

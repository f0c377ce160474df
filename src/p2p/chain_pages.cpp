/*
 * Turns pages of a peer's blocks into changes of the own chain. Each page is compared with the
 * candidate being collected, or with the own chain when there is none. Blocks that extend the own
 * tip are connected at once; a branch below it is collected as a candidate and offered for
 * adoption whole when the peer's pages end. The caller sends the request named in each outcome and
 * calls finish when no more pages will come. Pages in flight and an owed relay are remembered
 * between calls.
 */
#include "p2p/chain_pages.hpp"

#include <algorithm>
#include <iterator>

#include "chain/serialize.hpp"
#include "chain/validation.hpp"

namespace dax::p2p {
namespace {

constexpr std::uint32_t kMaxHeight = 0xFFFFFFFFu;
// A peer that never answers cannot make the set of pages asked for grow.
constexpr std::size_t kMaxInFlight = 64;

// Adds in 64 bits and caps the result: 4,294,967,290 plus 10 would otherwise wrap to 4 and restart
// the walk near genesis.
std::uint32_t height_after(std::uint32_t start, std::size_t count) {
  const std::uint64_t next = static_cast<std::uint64_t>(start) + count;
  return next > kMaxHeight ? kMaxHeight : static_cast<std::uint32_t>(next);
}

std::uint32_t count_as_height(std::size_t count) {
  return count > kMaxHeight ? kMaxHeight : static_cast<std::uint32_t>(count);
}

Hash256 hash_of(const Block& block) { return block_header_hash(block.header); }

}  // namespace

ChainPageAssembler::ChainPageAssembler(const NodeConfig& config, bool prefer_candidate_on_tie, const Clock& clock)
    : config_(config), prefer_candidate_on_tie_(prefer_candidate_on_tie), clock_(clock) {}

Status ChainPageAssembler::check_page_size(std::size_t blocks) const {
  if (blocks > config_.p2p.max_blocks_per_message) return Error(kTooManyBlocks);
  return success();
}

// A full page means more may follow. With a limit of 500, 500 blocks lead to another request and
// 499 end the walk.
bool ChainPageAssembler::full(std::size_t blocks) const {
  return blocks > 0 && blocks == config_.p2p.max_blocks_per_message;
}

void ChainPageAssembler::request(Outcome& out, std::uint32_t from) {
  // The page is already on its way: asking again would only start a second
  // walk over the same pages.
  if (in_flight_.contains(from)) return;
  // At 64 entries the whole set is forgotten, so a page still on its way may be asked for again.
  if (in_flight_.size() >= kMaxInFlight) in_flight_.clear();
  in_flight_.insert(from);
  out.request_from = from;
}

Status ChainPageAssembler::adopt_fork(ChainState& own, Outcome& out) {
  // The candidate is taken out before the attempt, so neither a refusal nor an error leaves it
  // behind for later pages.
  std::vector<Block> candidate = std::move(*fork_);
  fork_.reset();
  const bool adopted = DAX_TRY(try_adopt_chain(own, std::move(candidate), config_, prefer_candidate_on_tie_, clock_));
  if (adopted) {
    out.adopted = true;
    relay_owed_ = true;
  }
  return success();
}

void ChainPageAssembler::settle(Outcome& out) {
  // Holds the relay back until no request, awaited page or candidate remains, so a long catch-up
  // is announced once and not per page.
  if (out.request_from || !in_flight_.empty() || fork_) return;
  if (relay_owed_) {
    out.relay = true;
    relay_owed_ = false;
  }
}

Result<ChainPageAssembler::Outcome> ChainPageAssembler::on_page(ChainState& own, std::uint32_t start,
                                                                 std::vector<Block> blocks) {
  DAX_TRY_STATUS(check_page_size(blocks.size()));
  Outcome out;
  in_flight_.erase(start);
  const std::size_t count = blocks.size();

  if (count == 0) {
    // The answer to a request past the peer's tip: its pages have ended.
    if (fork_ && start == fork_->size()) {
      // Ends a walk whose last page was full: with a candidate of 1,000 blocks, an empty page at
      // 1,000 shows that it is complete.
      DAX_TRY_STATUS(adopt_fork(own, out));
    } else {
      out.ignored = true;
    }
    settle(out);
    return out;
  }

  const std::vector<Block>& known = fork_ ? *fork_ : own.blocks;
  if (start > known.size()) {
    // A gap: fetch what lies between.
    request(out, count_as_height(known.size()));
    return out;
  }

  // Skips what is already known. With 100 known blocks, a page of 10 from height 95 gives i = 5
  // and a fork height of 100, a plain extension.
  std::size_t i = 0;
  while (i < count && start + i < known.size() && hash_of(blocks[i]) == hash_of(known[start + i])) ++i;
  if (i == count) {
    // Nothing new in this page.
    if (full(count)) {
      request(out, height_after(start, count));
    } else if (fork_) {
      DAX_TRY_STATUS(adopt_fork(own, out));
    }
    settle(out);
    return out;
  }

  const std::size_t fork_height = start + i;
  // Also keeps the index fork_height - 1 below from wrapping.
  if (fork_height == 0) return Error("genesis mismatch");
  if (blocks[i].header.prev_block_hash != hash_of(known[fork_height - 1])) {
    // With i > 0 the block before this one came in the same page and matched, so the page itself
    // is broken.
    if (i > 0) return Error("chain message blocks do not link");
    // The peer's chain leaves this one somewhere below the page: start over
    // from genesis to find where.
    fork_.reset();
    out.broke_off = true;
    request(out, 0);
    return out;
  }
  // Checks every remaining link before anything is stored or connected, so a page with a broken
  // link changes no chain.
  for (std::size_t j = i + 1; j < count; ++j)
    if (blocks[j].header.prev_block_hash != hash_of(blocks[j - 1])) return Error("chain message blocks do not link");

  if (fork_ || fork_height < own.blocks.size()) {
    if (fork_) {
      // Candidate blocks from the point of difference on give way to the page's.
      fork_->resize(fork_height);
    } else {
      fork_.emplace(own.blocks.begin(), own.blocks.begin() + static_cast<std::ptrdiff_t>(fork_height));
    }
    fork_->insert(fork_->end(), std::make_move_iterator(blocks.begin() + static_cast<std::ptrdiff_t>(i)),
                  std::make_move_iterator(blocks.end()));
    if (full(count)) {
      request(out, height_after(start, count));
    } else {
      DAX_TRY_STATUS(adopt_fork(own, out));
    }
  } else {
    for (std::size_t j = i; j < count; ++j) {
      auto connected = connect_block(own, std::move(blocks[j]), config_, clock_);
      if (!connected.ok()) {
        // The outcome is lost with the error, but blocks connected before it stay, so the relay
        // they call for is remembered in the member.
        if (out.connected > 0) relay_owed_ = true;
        return std::move(connected).error();
      }
      ++out.connected;
    }
    relay_owed_ = true;
    if (full(count)) request(out, height_after(start, count));
  }
  settle(out);
  return out;
}

Result<ChainPageAssembler::Outcome> ChainPageAssembler::finish(ChainState& own) {
  Outcome out;
  // No further answers are awaited; entries left here would keep settle from releasing the relay.
  in_flight_.clear();
  if (fork_) DAX_TRY_STATUS(adopt_fork(own, out));
  settle(out);
  return out;
}

}  // namespace dax::p2p

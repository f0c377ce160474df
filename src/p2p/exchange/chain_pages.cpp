#include "p2p/exchange/chain_pages.hpp"

#include <algorithm>
#include <iterator>
#include <span>

#include "chain/serialize.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/validation.hpp"

namespace dax::p2p {
namespace {

constexpr std::uint32_t kMaxHeight = 0xFFFFFFFFu;
// A peer that never answers cannot make the set of pages asked for grow.
constexpr std::size_t kMaxInFlight = 64;

std::uint32_t height_after(std::uint32_t start, std::size_t count) {
  const std::uint64_t next = static_cast<std::uint64_t>(start) + count;
  return next > kMaxHeight ? kMaxHeight : static_cast<std::uint32_t>(next);
}

std::uint32_t count_as_height(std::size_t count) {
  return count > kMaxHeight ? kMaxHeight : static_cast<std::uint32_t>(count);
}

Hash256 hash_of(const Block& block) { return block_header_hash(block.header); }

// Whether a page found wholly known held blocks beyond the `asked` ones known
// when it was asked for (none: asked for by another).
bool overtaken(std::uint32_t start, std::size_t count, std::optional<std::size_t> asked) {
  return asked && *asked < static_cast<std::uint64_t>(start) + count;
}

}  // namespace

ChainPageAssembler::ChainPageAssembler(const NodeConfig& config, bool prefer_candidate_on_tie, const Clock& clock)
    : config_(config), prefer_candidate_on_tie_(prefer_candidate_on_tie), clock_(clock) {}

Status ChainPageAssembler::check_page_size(std::size_t blocks) const {
  if (blocks > config_.p2p.max_blocks_per_message) return Error(kTooManyBlocks);
  return success();
}

bool ChainPageAssembler::full(std::size_t blocks) const {
  return blocks > 0 && blocks == config_.p2p.max_blocks_per_message;
}

void ChainPageAssembler::request(Outcome& out, std::uint32_t from, std::size_t known) {
  if (ahead_ && ahead_->from == from) ahead_->wanted = true;
  // The page is already on its way: asking again would only start a second
  // walk over the same pages.
  if (in_flight_.contains(from)) return;
  if (in_flight_.size() >= kMaxInFlight) in_flight_.clear();
  in_flight_.emplace(from, known);
  out.request_from = from;
}

void ChainPageAssembler::note_request(std::uint32_t from, std::size_t known) {
  if (in_flight_.size() >= kMaxInFlight) in_flight_.clear();
  in_flight_.emplace(from, known);
}

std::optional<std::uint32_t> ChainPageAssembler::ask_ahead(std::uint32_t start, std::size_t blocks) {
  if (!full(blocks) || ahead_ || stale_.contains(start) || !in_flight_.contains(start)) return std::nullopt;
  const std::uint32_t next = height_after(start, blocks);
  if (next == start || in_flight_.contains(next)) return std::nullopt;
  // Asked while the chain is expected to reach `next` once this page is in.
  note_request(next, next);
  ahead_ = Ahead{start, next, false};
  return next;
}

void ChainPageAssembler::forget_ahead() {
  if (!ahead_) return;
  in_flight_.erase(ahead_->from);
  ahead_.reset();
}

void ChainPageAssembler::settle_ahead(Result<Outcome>& taken, std::uint32_t start) {
  if (!ahead_ || ahead_->after != start) return;
  const Ahead ahead = *ahead_;
  ahead_.reset();
  if (taken.ok() && ahead.wanted) return;
  in_flight_.erase(ahead.from);
  if (stale_.size() >= kMaxInFlight) stale_.clear();
  stale_.insert(ahead.from);
  // With that request gone, the page may have been the last one awaited.
  if (taken.ok()) settle(taken.value());
}

bool ChainPageAssembler::holds_fork_base(const ChainState& own) const {
  return fork_->shared <= own.blocks.size() && hash_of(own.blocks[fork_->shared - 1]) == fork_->shared_tip;
}

const Block& ChainPageAssembler::known_block(const ChainState& own, std::size_t height) const {
  if (!fork_) return own.blocks[height];
  return height < fork_->shared ? own.blocks[height] : fork_->above[height - fork_->shared];
}

std::size_t ChainPageAssembler::known_size(const ChainState& own) const {
  return fork_ ? fork_->shared + fork_->above.size() : own.blocks.size();
}

Status ChainPageAssembler::adopt_fork(ChainState& own, Outcome& out) {
  Fork fork = std::move(*fork_);
  fork_.reset();
  const bool adopted = DAX_TRY(
      try_adopt_chain_above(own, fork.shared, std::move(fork.above), config_, prefer_candidate_on_tie_, clock_));
  if (adopted) {
    out.adopted = true;
    relay_owed_ = true;
  }
  return success();
}

void ChainPageAssembler::settle(Outcome& out) {
  if (out.request_from || !in_flight_.empty() || fork_) return;
  if (relay_owed_) {
    out.relay = true;
    relay_owed_ = false;
  }
}

Result<ChainPageAssembler::Outcome> ChainPageAssembler::on_page(ChainState& own, std::uint32_t start,
                                                                std::vector<Block> blocks) {
  DAX_TRY_STATUS(check_page_size(blocks.size()));
  if (auto stale = stale_.find(start); stale != stale_.end()) {
    // The answer to a request ahead that the page before it did not confirm.
    stale_.erase(stale);
    Outcome out;
    out.ignored = true;
    return out;
  }
  Result<Outcome> taken = take_page(own, start, std::move(blocks));
  settle_ahead(taken, start);
  return taken;
}

Result<ChainPageAssembler::Outcome> ChainPageAssembler::take_page(ChainState& own, std::uint32_t start,
                                                                  std::vector<Block> blocks) {
  Outcome out;
  // What the chain held when this assembler asked for the page.
  std::optional<std::size_t> asked;
  if (auto it = in_flight_.find(start); it != in_flight_.end()) {
    asked = it->second;
    in_flight_.erase(it);
  }
  const std::size_t count = blocks.size();
  if (fork_ && !holds_fork_base(own)) {
    // The own chain was reorganised below the fork meanwhile: what the fork
    // stood on is gone, so where the peer's chain leaves it is found afresh.
    fork_.reset();
    out.broke_off = true;
    const std::size_t tip = own.blocks.empty() ? 0 : own.blocks.size() - 1;
    out.fork_below = count_as_height(std::min<std::size_t>(start, tip));
    return out;
  }

  if (count == 0) {
    // The answer to a request past the peer's tip: its pages have ended.
    if (fork_ && start == known_size(own)) {
      DAX_TRY_STATUS(adopt_fork(own, out));
    } else {
      out.ignored = true;
    }
    settle(out);
    return out;
  }

  const std::size_t known = known_size(own);
  if (start > known) {
    // A gap: fetch what lies between.
    request(out, count_as_height(known), known);
    return out;
  }

  // Known only when the whole block is the same: a block with a known header
  // but other transactions (a malleated copy) is the peer's own, validated
  // as any other.
  std::size_t i = 0;
  while (i < count && start + i < known && blocks[i] == known_block(own, start + i)) ++i;
  if (i == count) {
    // Nothing new in this page. When it held blocks the chain lacked when it
    // was asked for, another walk over the same peer's pages (its second
    // session with this node) got there first: following this walk too would
    // fetch every page twice, so the walk ahead goes on alone.
    out.overtaken = full(count) && !fork_ && overtaken(start, count, asked);
    if (full(count) && !out.overtaken) {
      request(out, height_after(start, count), known);
    } else if (fork_) {
      DAX_TRY_STATUS(adopt_fork(own, out));
    }
    settle(out);
    return out;
  }

  const std::size_t fork_height = start + i;
  if (fork_height == 0) return Error("genesis mismatch");
  const bool on_fork = fork_ || fork_height < own.blocks.size();
  const bool links_below = blocks[i].header.prev_block_hash == hash_of(known_block(own, fork_height - 1));
  if (!links_below && i == 0) {
    // The peer's chain leaves this one somewhere below the page: the caller
    // finds where from the peer's headers.
    fork_.reset();
    out.broke_off = true;
    out.fork_below = count_as_height(fork_height - 1);
    return out;
  }
  bool links = links_below;
  for (std::size_t j = i + 1; links && j < count; ++j)
    links = blocks[j].header.prev_block_hash == hash_of(blocks[j - 1]);
  // A fork that breaks is offered to adoption at once, which refuses it with
  // the first error of its blocks in order, the break's "bad prev hash" at
  // the latest.
  if (!links && !on_fork) return Error("chain message blocks do not link");

  if (on_fork) {
    if (!fork_) {
      fork_.emplace(Fork{fork_height, hash_of(own.blocks[fork_height - 1]), {}});
    } else if (fork_height < fork_->shared) {
      // The peer's chain leaves the own one lower than it seemed.
      fork_->shared = fork_height;
      fork_->shared_tip = hash_of(own.blocks[fork_height - 1]);
      fork_->above.clear();
    } else {
      fork_->above.resize(fork_height - fork_->shared);
    }
    fork_->above.insert(fork_->above.end(), std::make_move_iterator(blocks.begin() + static_cast<std::ptrdiff_t>(i)),
                        std::make_move_iterator(blocks.end()));
    if (links && full(count)) {
      request(out, height_after(start, count), known_size(own));
    } else {
      DAX_TRY_STATUS(adopt_fork(own, out));
    }
  } else {
    BlockRunOutcome run = connect_block_run(own, std::span<Block>(blocks).subspan(i, count - i), config_, clock_);
    out.connected += run.connected;
    if (!run.status.ok()) {
      if (out.connected > 0) relay_owed_ = true;
      return std::move(run.status).error();
    }
    relay_owed_ = true;
    if (full(count)) request(out, height_after(start, count), own.blocks.size());
  }
  settle(out);
  return out;
}

Result<ChainPageAssembler::Outcome> ChainPageAssembler::finish(ChainState& own) {
  Outcome out;
  in_flight_.clear();
  ahead_.reset();
  stale_.clear();
  // A fork whose own part is gone from the own chain is let go.
  if (fork_ && !holds_fork_base(own)) fork_.reset();
  if (fork_) DAX_TRY_STATUS(adopt_fork(own, out));
  settle(out);
  return out;
}

}  // namespace dax::p2p

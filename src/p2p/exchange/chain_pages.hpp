// Fitting one peer's chain, received in pages of chain messages, onto the own
// chain state.
//
// A page is compared with the chain it should continue: the own chain, or
// the peer's fork gathered so far. Blocks equal to the ones already at their
// heights are skipped; blocks that extend the own tip are connected at once;
// blocks that leave the own chain below its tip start a fork made of the own
// blocks below the fork point and the peer's blocks, which grows page by page
// and is offered to chain adoption once the peer's pages end. The assembler
// says which page to ask for next; it never asks for page 0 again for a page
// that only repeats what it already has, so a caller that follows its
// requests reaches the peer's tip in as many pages as lie above the fork. A
// page it asked for that comes back wholly known although it held blocks the
// chain lacked when asked (another session with the same peer connected them
// first) ends its walk: the walk ahead goes on alone. A
// page that leaves the own chain below where it stands is not walked to from
// genesis: the caller finds the fork point from the peer's headers.
//
// Used by peer sessions and by the one-shot synchronisation. Not thread-safe:
// one assembler per peer connection, and the caller holds the chain lock
// around every call that is given the shared state.
//
// A client that fetches a chain itself sends get_chain from the fork point
// (or its own height plus one), passes every chain message to on_page, saves
// the state when the outcome changed it (a full page's save may wait for the
// pages after it: ChainAccess::change_catching_up), sends get_chain
// {request_from} when one is given, finds the fork point again when
// fork_below is given, and stops reading once an outcome gives no request and
// awaiting_pages() is false (or the peer goes quiet); then it calls finish,
// and relays when an outcome says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace dax::p2p {

inline constexpr const char* kTooManyBlocks = "too many blocks in chain message";

class ChainPageAssembler {
 public:
  struct Outcome {
    // Blocks connected onto the own tip by this call.
    std::size_t connected = 0;
    // The gathered fork replaced the own chain.
    bool adopted = false;
    // Ask the peer for get_chain {from_height = request_from}.
    std::optional<std::uint32_t> request_from;
    // The peer's pages have ended and the own chain changed since the last
    // relay: the caller relays it now (after releasing the chain lock).
    bool relay = false;
    // The page did not fit where it claimed to stand (it links to no block
    // below it); the caller finds the fork point with the peer's headers,
    // walked down from `fork_below` (fork_search.hpp), and asks for the
    // chain from there.
    bool broke_off = false;
    std::optional<std::uint32_t> fork_below;
    // The page was empty and changed nothing.
    bool ignored = false;
    // Another walk over the same peer's pages got ahead of this one, which
    // ends here although the peer's pages have not.
    bool overtaken = false;

    // The caller saves the chain state when this holds.
    [[nodiscard]] bool changed() const { return connected > 0 || adopted; }
  };

  // `config` must outlive the assembler; `prefer_candidate_on_tie` is handed
  // to chain adoption.
  explicit ChainPageAssembler(const NodeConfig& config, bool prefer_candidate_on_tie = false,
                              const Clock& clock = system_clock());

  // Fails with "too many blocks in chain message" for more than
  // `p2p.max_blocks_per_message` blocks; callers check before they lock.
  [[nodiscard]] Status check_page_size(std::size_t blocks) const;

  // One chain message {start, blocks}. Fails on a page that is too large, on a
  // genesis block other than the own, on blocks that do not link to each
  // other, and with the error of block connection or chain adoption; blocks
  // connected before such a failure stay in `own`.
  Result<Outcome> on_page(ChainState& own, std::uint32_t start, std::vector<Block> blocks);

  // The peer's pages have ended without a short page (it closed the
  // connection, or the caller gives up): a gathered fork is offered to chain
  // adoption, and a relay still owed is reported.
  Result<Outcome> finish(ChainState& own);

  // The caller asked for the page from `from` itself (on the peer's tip or a
  // fork point) while the chain held `known` blocks.
  void note_request(std::uint32_t from, std::size_t known);
  // A full page {start, blocks} this assembler asked for has arrived: the page
  // after it may be asked for now, before this one is taken in (no lock is
  // needed), so the peer writes it meanwhile. Gives where to ask from, or
  // nothing (a page not asked for, a short page, the next one already on its
  // way). When on_page then does not follow this page with that one (it
  // failed, broke off or was overtaken), the answer is ignored when it comes.
  [[nodiscard]] std::optional<std::uint32_t> ask_ahead(std::uint32_t start, std::size_t blocks);
  // The request ask_ahead gave could not be sent.
  void forget_ahead();
  // Whether a page of `blocks` is a full one, which the peer's next page follows.
  [[nodiscard]] bool is_full(std::size_t blocks) const { return full(blocks); }
  // Whether a fork is being gathered.
  [[nodiscard]] bool gathering() const { return fork_.has_value(); }
  // Whether a page asked for has not arrived yet.
  [[nodiscard]] bool awaiting_pages() const { return !in_flight_.empty(); }
  // Whether finish would do anything.
  [[nodiscard]] bool pending() const { return fork_.has_value() || relay_owed_; }

 private:
  Result<Outcome> take_page(ChainState& own, std::uint32_t start, std::vector<Block> blocks);
  // After the page that a request ahead followed: the request stands when
  // the page asked for the same, else its answer is to be ignored.
  void settle_ahead(Result<Outcome>& taken, std::uint32_t start);
  [[nodiscard]] bool full(std::size_t blocks) const;
  // `known`: the blocks of the peer's chain known when asking.
  void request(Outcome& out, std::uint32_t from, std::size_t known);
  Status adopt_fork(ChainState& own, Outcome& out);
  void settle(Outcome& out);
  // Whether `own` still holds the own blocks the fork was gathered on.
  [[nodiscard]] bool holds_fork_base(const ChainState& own) const;
  // The peer's chain as known so far: block `height` of it, and its length.
  [[nodiscard]] const Block& known_block(const ChainState& own, std::size_t height) const;
  [[nodiscard]] std::size_t known_size(const ChainState& own) const;

  const NodeConfig& config_;
  bool prefer_candidate_on_tie_;
  const Clock& clock_;
  // The peer's chain as far as it is known: the own blocks below the fork
  // point (not copied: the hash of the last one says they are still there),
  // then the peer's own blocks.
  struct Fork {
    std::size_t shared = 0;
    Hash256 shared_tip{};
    std::vector<Block> above;
  };
  std::optional<Fork> fork_;
  // Pages asked for by this assembler and not yet received, with the blocks
  // of the peer's chain known when each was asked for.
  std::map<std::uint32_t, std::size_t> in_flight_;
  // The request made by ask_ahead for the page after `after`, not yet
  // confirmed by that page's own request for it.
  struct Ahead {
    std::uint32_t after = 0;
    std::uint32_t from = 0;
    bool wanted = false;
  };
  std::optional<Ahead> ahead_;
  // Pages asked for ahead that are no longer wanted: their answers are dropped.
  std::set<std::uint32_t> stale_;
  // The own chain changed since the last relay.
  bool relay_owed_ = false;
};

}  // namespace dax::p2p

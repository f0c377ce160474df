#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/validation.hpp"
#include "p2p/exchange/chain_pages.hpp"
#include "support/chain_fixture.hpp"

namespace dax::p2p {
namespace {

// Chains of 250 blocks above genesis, built once: the peer's chain, and forks
// of it that leave it after 100 blocks.
struct Chains {
  NodeConfig config = test::regtest_config();
  ChainState base;        // genesis + 100
  ChainState peer;        // base + 150 (heights up to 250)
  ChainState short_fork;  // base + 140 of other blocks: less work than peer
  ChainState long_fork;   // base + 160 of other blocks: more work than peer

  Chains() {
    base = new_chain_state(config).value();
    test::mine_blocks(base, config, test::make_key(1), 100);
    peer = base;
    test::mine_blocks(peer, config, test::make_key(2), 150);
    short_fork = base;
    test::mine_blocks(short_fork, config, test::make_key(3), 140);
    long_fork = base;
    test::mine_blocks(long_fork, config, test::make_key(3), 160);
  }
};

const Chains& chains() {
  static const Chains c;
  return c;
}

// The peer's chain cut to `height`.
ChainState prefix_of(const ChainState& full, std::size_t height) {
  std::vector<Block> blocks(full.blocks.begin(), full.blocks.begin() + static_cast<std::ptrdiff_t>(height + 1));
  return build_candidate_chain(std::move(blocks), chains().config).value();
}

std::vector<Block> page_of(const std::vector<Block>& blocks, std::uint32_t from, std::size_t size) {
  if (from >= blocks.size()) return {};
  const std::size_t end = std::min<std::size_t>(from + size, blocks.size());
  return {blocks.begin() + from, blocks.begin() + static_cast<std::ptrdiff_t>(end)};
}

struct Walk {
  std::vector<std::uint32_t> served;  // the start of every page received
  std::size_t relays = 0;
  bool adopted = false;
  std::size_t connected = 0;
};

// A peer that answers each get_chain with its page, from get_chain {0} (sent
// `openings` times, as a session may) until the assembler asks for nothing.
Walk follow_requests(ChainPageAssembler& pages, ChainState& own, const std::vector<Block>& peer, std::size_t size,
                     int openings = 1) {
  Walk walk;
  std::deque<std::uint32_t> asked(static_cast<std::size_t>(openings), 0);
  while (!asked.empty() && walk.served.size() < 2000) {
    const std::uint32_t from = asked.front();
    asked.pop_front();
    walk.served.push_back(from);
    auto outcome = pages.on_page(own, from, page_of(peer, from, size));
    EXPECT_TRUE(outcome.ok()) << outcome.error().chain();
    if (!outcome.ok()) break;
    if (outcome->request_from) asked.push_back(*outcome->request_from);
    walk.relays += outcome->relay ? 1 : 0;
    walk.adopted = walk.adopted || outcome->adopted;
    walk.connected += outcome->connected;
  }
  auto finished = pages.finish(own);
  EXPECT_TRUE(finished.ok());
  walk.relays += finished->relay ? 1 : 0;
  return walk;
}

std::size_t pages_for(std::size_t blocks, std::size_t size) { return blocks / size + 1; }

TEST(ChainPagesTest, FollowingRequestsReachesThePeersTip) {
  struct Case {
    const char* name;
    ChainState own;
    bool changes;  // the own chain ends as the peer's
  };
  const Chains& c = chains();
  const std::vector<Case> cases = {
      {"behind by 1", prefix_of(c.peer, 249), true},
      {"behind by 7", prefix_of(c.peer, 243), true},
      {"behind by 250", prefix_of(c.peer, 0), true},
      {"on a fork of 140 against 150", c.short_fork, true},
      {"same chain", c.peer, false},
      {"ahead on a longer fork", c.long_fork, false},
  };
  for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{100}}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << k.name << ", page size " << size);
      NodeConfig config = c.config;
      config.p2p.max_blocks_per_message = size;
      ChainPageAssembler pages(config);
      ChainState own = k.own;
      const Hash256 before = tip_hash(own);
      Walk walk = follow_requests(pages, own, c.peer.blocks, size);

      const Hash256 expected = k.changes ? tip_hash(c.peer) : before;
      EXPECT_EQ(tip_hash(own), expected);
      if (k.changes) {
        EXPECT_EQ(own.blocks, c.peer.blocks);
      }
      EXPECT_EQ(walk.relays, k.changes ? 1u : 0u);
      EXPECT_FALSE(pages.pending());
      // Each page is fetched once, and genesis only at the start: a page that
      // repeats the own chain leads on, never back to page 0.
      EXPECT_EQ(std::count(walk.served.begin(), walk.served.end(), 0u), 1);
      EXPECT_LE(walk.served.size(), pages_for(c.peer.blocks.size(), size));
    }
  }
}

TEST(ChainPagesTest, TheForkIsConnectedOnceAsAWholeAndThePrefixIsSkipped) {
  const Chains& c = chains();
  NodeConfig config = c.config;
  config.p2p.max_blocks_per_message = 100;
  // Behind: only the blocks above the own tip are connected, one by one.
  ChainPageAssembler behind(config);
  ChainState own = prefix_of(c.peer, 243);
  Walk walk = follow_requests(behind, own, c.peer.blocks, 100);
  EXPECT_EQ(walk.connected, 7u);
  EXPECT_FALSE(walk.adopted);
  EXPECT_EQ(walk.served, (std::vector<std::uint32_t>{0, 100, 200}));

  // On a fork the peer's pages are gathered and adopted when they end.
  ChainPageAssembler fork(config);
  own = c.short_fork;
  walk = follow_requests(fork, own, c.peer.blocks, 100);
  EXPECT_TRUE(walk.adopted);
  EXPECT_EQ(walk.connected, 0u);
}

TEST(ChainPagesTest, RepeatedOpeningsFetchEachPageOnce) {
  const Chains& c = chains();
  NodeConfig config = c.config;
  config.p2p.max_blocks_per_message = 50;
  ChainPageAssembler pages(config);
  ChainState own = c.short_fork;
  // A session asks for page 0 on its opening, on the peer's version and on
  // its inv: the continuations are asked for once.
  Walk walk = follow_requests(pages, own, c.peer.blocks, 50, 3);
  EXPECT_EQ(tip_hash(own), tip_hash(c.peer));
  EXPECT_EQ(walk.served, (std::vector<std::uint32_t>{0, 0, 0, 50, 100, 150, 200, 250}));
  EXPECT_EQ(walk.relays, 1u);
}

TEST(ChainPagesTest, ASecondWalkOverTheSamePeerStopsWhereTheFirstGotAhead) {
  // Two sessions with one peer (each node dialled the other) take turns
  // under the chain lock; each asked for page 1 on the peer's version.
  const Chains& c = chains();
  NodeConfig config = c.config;
  config.p2p.max_blocks_per_message = 50;
  ChainState own = prefix_of(c.peer, 0);
  ChainPageAssembler first(config);
  ChainPageAssembler second(config);
  std::deque<std::pair<ChainPageAssembler*, std::uint32_t>> asked{{&first, 1}, {&second, 1}};
  std::map<const ChainPageAssembler*, std::vector<std::uint32_t>> served;
  std::size_t overtaken = 0;
  while (!asked.empty() && served[&first].size() < 100) {
    auto [pages, from] = asked.front();
    asked.pop_front();
    served[pages].push_back(from);
    auto outcome = pages->on_page(own, from, page_of(c.peer.blocks, from, 50));
    ASSERT_TRUE(outcome.ok()) << outcome.error().chain();
    if (outcome->request_from) asked.emplace_back(pages, *outcome->request_from);
    overtaken += outcome->overtaken ? 1 : 0;
  }
  EXPECT_EQ(overtaken, 1u);
  EXPECT_EQ(own.blocks, c.peer.blocks);
  // The second walk's page 1 repeated nothing it had asked past; its page 51
  // came after the first had connected it, and there it stops.
  EXPECT_EQ(served[&second], (std::vector<std::uint32_t>{1, 51}));
  EXPECT_EQ(served[&first], (std::vector<std::uint32_t>{1, 51, 101, 151, 201, 251}));
}

// A peer that answers requests in the order they come, as one connection
// does, while the client asks for the next page before it takes in the one
// that came (ask_ahead), then sends what on_page asks for.
struct PipelinedWalk {
  std::vector<std::uint32_t> served;
  std::vector<std::uint32_t> ignored;  // pages whose answer was dropped
  std::size_t failures = 0;
  std::size_t relays = 0;
  bool adopted = false;
};

PipelinedWalk follow_pipelined(ChainPageAssembler& pages, ChainState& own, const std::vector<Block>& peer,
                               std::size_t size, std::uint32_t first = 0) {
  PipelinedWalk walk;
  pages.note_request(first, own.blocks.size());
  std::deque<std::uint32_t> asked{first};
  while (!asked.empty() && walk.served.size() < 2000) {
    const std::uint32_t from = asked.front();
    asked.pop_front();
    walk.served.push_back(from);
    std::vector<Block> page = page_of(peer, from, size);
    if (auto ahead = pages.ask_ahead(from, page.size())) asked.push_back(*ahead);
    auto outcome = pages.on_page(own, from, std::move(page));
    if (!outcome.ok()) {
      ++walk.failures;
      continue;
    }
    if (outcome->ignored && from < peer.size()) walk.ignored.push_back(from);
    if (outcome->request_from) asked.push_back(*outcome->request_from);
    walk.relays += outcome->relay ? 1 : 0;
    walk.adopted = walk.adopted || outcome->adopted;
  }
  EXPECT_FALSE(pages.awaiting_pages());
  auto finished = pages.finish(own);
  EXPECT_TRUE(finished.ok());
  walk.relays += finished->relay ? 1 : 0;
  return walk;
}

TEST(ChainPagesTest, AskingAheadFetchesEachPageOnceAndEndsWithThePeersPages) {
  struct Case {
    const char* name;
    ChainState own;
    std::uint32_t first;
    std::size_t size;
    std::vector<std::uint32_t> served;
  };
  const Chains& c = chains();
  const std::vector<Case> cases = {
      {"behind, a short last page", prefix_of(c.peer, 0), 1, 40, {1, 41, 81, 121, 161, 201, 241}},
      // 250 blocks above genesis in pages of 25: the last full page is
      // followed by the empty answer past the tip, asked for once.
      {"behind, whole pages", prefix_of(c.peer, 0), 1, 25, {1, 26, 51, 76, 101, 126, 151, 176, 201, 226, 251}},
      {"behind by 7", prefix_of(c.peer, 243), 244, 50, {244}},
      {"on a fork", c.short_fork, 100, 50, {100, 150, 200, 250}},
      {"page size 1", prefix_of(c.peer, 245), 246, 1, {246, 247, 248, 249, 250, 251}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    NodeConfig config = c.config;
    config.p2p.max_blocks_per_message = k.size;
    ChainPageAssembler pages(config);
    ChainState own = k.own;
    PipelinedWalk walk = follow_pipelined(pages, own, c.peer.blocks, k.size, k.first);
    EXPECT_EQ(own.blocks, c.peer.blocks);
    EXPECT_EQ(walk.served, k.served);
    EXPECT_TRUE(walk.ignored.empty());
    EXPECT_EQ(walk.failures, 0u);
    EXPECT_EQ(walk.relays, 1u);
  }
}

TEST(ChainPagesTest, APageAskedAheadOfOneThatDidNotContinueIsIgnored) {
  const Chains& c = chains();
  NodeConfig config = c.config;
  config.p2p.max_blocks_per_message = 50;
  {  // A block of page 51 fails: page 101, already asked for, changes nothing
     // and draws no request, so the walk ends there.
    std::vector<Block> peer = c.peer.blocks;
    peer[80].transactions[0].outputs[0].value += 1;
    test::finish_block(peer[80]);
    for (std::size_t h = 81; h < peer.size(); ++h) {
      peer[h].header.prev_block_hash = block_header_hash(peer[h - 1].header);
      test::finish_block(peer[h]);
    }
    ChainPageAssembler pages(config);
    ChainState own = prefix_of(c.peer, 0);
    PipelinedWalk walk = follow_pipelined(pages, own, peer, 50, 1);
    EXPECT_EQ(walk.served, (std::vector<std::uint32_t>{1, 51, 101}));
    EXPECT_EQ(walk.failures, 1u);
    EXPECT_EQ(walk.ignored, (std::vector<std::uint32_t>{101}));
    EXPECT_EQ(own.blocks.size(), 80u);
    EXPECT_EQ(walk.relays, 1u);
  }
  {  // A second walk over the same peer, overtaken on page 1 by the first:
     // its page 51, asked ahead, is dropped and the walk ahead goes on alone.
    ChainState own = prefix_of(c.peer, 0);
    ChainPageAssembler first(config);
    ChainPageAssembler second(config);
    first.note_request(1, 1);
    second.note_request(1, 1);
    std::deque<std::pair<ChainPageAssembler*, std::uint32_t>> asked{{&first, 1}, {&second, 1}};
    std::map<const ChainPageAssembler*, std::vector<std::uint32_t>> served;
    std::vector<std::uint32_t> ignored;
    while (!asked.empty() && served[&first].size() < 100) {
      auto [pages, from] = asked.front();
      asked.pop_front();
      served[pages].push_back(from);
      std::vector<Block> page = page_of(c.peer.blocks, from, 50);
      if (auto ahead = pages->ask_ahead(from, page.size())) asked.emplace_back(pages, *ahead);
      auto outcome = pages->on_page(own, from, std::move(page));
      ASSERT_TRUE(outcome.ok()) << outcome.error().chain();
      if (outcome->request_from) asked.emplace_back(pages, *outcome->request_from);
      if (outcome->ignored && pages == &second) ignored.push_back(from);
    }
    EXPECT_EQ(own.blocks, c.peer.blocks);
    EXPECT_EQ(served[&first], (std::vector<std::uint32_t>{1, 51, 101, 151, 201, 251}));
    EXPECT_FALSE(second.awaiting_pages());
    EXPECT_EQ(served[&second], (std::vector<std::uint32_t>{1, 51}));
    EXPECT_EQ(ignored, (std::vector<std::uint32_t>{51}));
  }
}

TEST(ChainPagesTest, PushedPagesWithoutAnswersAreAdoptedWhenThePeerEnds) {
  // A relay sends every page at once and closes; its chain here is an exact
  // number of pages, so no short page ends it.
  const Chains& c = chains();
  NodeConfig config = c.config;
  config.p2p.max_blocks_per_message = 50;
  ChainState peer = c.peer;
  peer.blocks.resize(200);
  ChainState own = c.base;
  test::mine_blocks(own, config, test::make_key(4), 80);  // a fork of 80 against 99

  ChainPageAssembler pages(config);
  for (std::uint32_t from = 0; from < peer.blocks.size(); from += 50) {
    auto outcome = pages.on_page(own, from, page_of(peer.blocks, from, 50));
    ASSERT_TRUE(outcome.ok()) << outcome.error().chain();
    EXPECT_FALSE(outcome->relay);
  }
  EXPECT_TRUE(pages.gathering());
  auto finished = pages.finish(own);
  ASSERT_TRUE(finished.ok());
  EXPECT_TRUE(finished->adopted);
  EXPECT_TRUE(finished->relay);
  EXPECT_EQ(own.blocks, peer.blocks);
}

TEST(ChainPagesTest, TheOwnChainChangingWhileAForkIsGathered) {
  const Chains& c = chains();
  NodeConfig config = c.config;
  config.p2p.max_blocks_per_message = 50;
  {  // Grown at its tip by others: the fork still stands on it and is adopted.
    ChainPageAssembler pages(config);
    ChainState own = c.short_fork;
    ASSERT_TRUE(pages.on_page(own, 100, page_of(c.peer.blocks, 100, 50)).value().request_from);
    test::mine_blocks(own, config, test::make_key(5), 3);
    for (std::uint32_t from = 150; from <= 250; from += 50)
      ASSERT_TRUE(pages.on_page(own, from, page_of(c.peer.blocks, from, 50)).ok());
    EXPECT_EQ(own.blocks, c.peer.blocks);
  }
  {  // Reorganised below the fork point: the fork point is looked for afresh,
     // from the page's height down.
    ChainPageAssembler pages(config);
    ChainState own = c.short_fork;
    ASSERT_TRUE(pages.on_page(own, 100, page_of(c.peer.blocks, 100, 50)).value().request_from);
    own = prefix_of(c.long_fork, 99);
    test::mine_blocks(own, config, test::make_key(6), 60);
    auto out = pages.on_page(own, 150, page_of(c.peer.blocks, 150, 50)).value();
    EXPECT_TRUE(out.broke_off);
    EXPECT_FALSE(out.request_from);
    EXPECT_EQ(out.fork_below, 150u);
    EXPECT_FALSE(pages.gathering());
    Walk walk = follow_requests(pages, own, c.peer.blocks, 50);
    EXPECT_TRUE(walk.adopted);
    EXPECT_EQ(own.blocks, c.peer.blocks);
  }
}

TEST(ChainPagesTest, PagesThatDoNotFitWhereTheyClaimToStand) {
  const Chains& c = chains();
  NodeConfig config = c.config;
  config.p2p.max_blocks_per_message = 10;

  {  // A page above the own tip leaves a gap: the blocks between are asked for.
    ChainPageAssembler pages(config);
    ChainState own = prefix_of(c.peer, 20);
    auto out = pages.on_page(own, 26, page_of(c.peer.blocks, 26, 10)).value();
    EXPECT_EQ(out.request_from, 21u);
    EXPECT_EQ(own.blocks.size(), 21u);
  }
  {  // A page at the own next height that does not link: the fork lies below
     // it, at the own tip or lower, and no page is asked for from genesis.
    ChainPageAssembler pages(config);
    ChainState own = c.short_fork;
    auto out = pages.on_page(own, 241, page_of(c.peer.blocks, 241, 10)).value();
    EXPECT_TRUE(out.broke_off);
    EXPECT_FALSE(out.request_from);
    EXPECT_EQ(out.fork_below, 240u);
    EXPECT_FALSE(out.changed());
  }
  {  // An empty page changes nothing and asks for nothing.
    ChainPageAssembler pages(config);
    ChainState own = c.base;
    auto out = pages.on_page(own, 7, {}).value();
    EXPECT_TRUE(out.ignored);
    EXPECT_FALSE(out.request_from);
  }
}

TEST(ChainPagesTest, BrokenPagesFail) {
  const Chains& c = chains();
  NodeConfig config = c.config;
  config.p2p.max_blocks_per_message = 10;
  ChainState own = prefix_of(c.peer, 5);

  ChainPageAssembler pages(config);
  EXPECT_EQ(pages.on_page(own, 0, page_of(c.peer.blocks, 0, 11)).error().message(), "too many blocks in chain message");

  std::vector<Block> other_genesis = page_of(c.peer.blocks, 0, 3);
  other_genesis[0].header.nonce += 1;
  EXPECT_EQ(pages.on_page(own, 0, other_genesis).error().message(), "genesis mismatch");

  std::vector<Block> gapped = page_of(c.peer.blocks, 4, 6);
  gapped.erase(gapped.begin() + 3);
  EXPECT_EQ(pages.on_page(own, 4, gapped).error().message(), "chain message blocks do not link");

  // A block that fails validation ends the page; the blocks before it stay.
  std::vector<Block> bad = page_of(c.peer.blocks, 6, 4);
  bad.back().transactions[0].outputs[0].value += 1;
  test::finish_block(bad.back());
  EXPECT_EQ(pages.on_page(own, 6, bad).error().message(), "coinbase overclaim");
  EXPECT_EQ(own.blocks.size(), 9u);
}

// A chain whose last block, at height 6, holds two payments after its
// coinbase (three transactions: the merkle tree pairs the last with itself).
ChainState chain_with_payments(const NodeConfig& config) {
  const test::TestKey key = test::make_key(1);
  ChainState state = new_chain_state(config).value();
  test::mine_blocks(state, config, key, 5);
  std::vector<Transaction> payments;
  for (const std::size_t height : {1u, 2u}) {
    const Transaction& coinbase = state.blocks[height].transactions[0];
    const std::uint64_t value = coinbase.outputs[0].value - 1000;
    payments.push_back(test::signed_tx({test::output_of(coinbase, 0)}, {TxOut{value, key.script}}, key));
  }
  Block block = test::next_block(state, config, key, payments, 2000);
  EXPECT_TRUE(connect_block(state, std::move(block), config).ok());
  return state;
}

// A page holding a copy of a block the node has, with the same header but
// other transactions, and a block on top of it: the copy is the peer's own
// block and is refused as building the peer's chain from genesis refuses it;
// the node keeps its chain.
TEST(ChainPagesTest, AKnownHeaderWithOtherTransactionsIsValidatedAsThePeersBlock) {
  NodeConfig config = chains().config;
  const ChainState own_chain = chain_with_payments(config);
  ChainState on_top = own_chain;
  test::mine_blocks(on_top, config, test::make_key(2), 1);
  const Block& held = own_chain.blocks.back();

  struct Case {
    const char* what;
    std::function<void(Block&)> malleate;
  };
  const std::vector<Case> cases = {
      {"last transaction written twice", [](Block& b) { b.transactions.push_back(b.transactions.back()); }},
      {"a signature cut short", [](Block& b) { b.transactions[1].inputs[0].signature_script.pop_back(); }},
      {"a signature's last byte changed", [](Block& b) { b.transactions[1].inputs[0].signature_script.back() ^= 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block copy = held;
    c.malleate(copy);
    ASSERT_EQ(block_header_hash(copy.header), block_header_hash(held.header));
    ASSERT_FALSE(copy == held);
    std::vector<Block> candidate(own_chain.blocks.begin(), own_chain.blocks.end() - 1);
    candidate.push_back(copy);
    candidate.push_back(on_top.blocks.back());
    const auto from_genesis = build_candidate_chain(candidate, config);
    ASSERT_FALSE(from_genesis.ok());

    ChainPageAssembler pages(config);
    ChainState own = own_chain;
    const std::uint32_t start = 5;
    auto out = pages.on_page(own, start, {candidate.begin() + start, candidate.end()});
    ASSERT_FALSE(out.ok()) << "adopted: " << out->adopted << " connected: " << out->connected;
    EXPECT_EQ(out.error().messages(), from_genesis.error().messages());
    EXPECT_EQ(own.blocks, own_chain.blocks);
    EXPECT_EQ(own.utxos, own_chain.utxos);
  }
}

// A fork page whose blocks break off is refused with the first error of its
// blocks in order, as building from genesis gives it: "bad prev hash" at the
// break, or an earlier block's own fault.
TEST(ChainPagesTest, AForkThatBreaksOffGivesTheFirstErrorOfItsBlocks) {
  const Chains& c = chains();
  NodeConfig config = c.config;
  config.p2p.max_blocks_per_message = 10;
  struct Case {
    const char* what;
    std::function<void(std::vector<Block>&)> spoil;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a block left out", [](std::vector<Block>& page) { page.erase(page.begin() + 6); }, "bad prev hash"},
      {"a block left out after a block with a fault of its own",
       [](std::vector<Block>& page) {
         page[3].transactions[0].outputs[0].value += 1;
         test::finish_block(page[3]);
         page.erase(page.begin() + 6);
       },
       "coinbase overclaim"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<Block> page = page_of(c.peer.blocks, 100, 10);
    k.spoil(page);
    std::vector<Block> candidate(c.peer.blocks.begin(), c.peer.blocks.begin() + 100);
    candidate.insert(candidate.end(), page.begin(), page.end());
    const auto from_genesis = build_candidate_chain(candidate, config);
    ASSERT_FALSE(from_genesis.ok());
    EXPECT_EQ(from_genesis.error().message(), k.expected);

    ChainPageAssembler pages(config);
    ChainState own = c.short_fork;
    auto out = pages.on_page(own, 100, page);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().messages(), from_genesis.error().messages());
    EXPECT_EQ(own.blocks, c.short_fork.blocks);
  }
}

}  // namespace
}  // namespace dax::p2p

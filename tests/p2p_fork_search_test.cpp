// The walk down a peer's headers to where its chain leaves the own one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "chain/serialize.hpp"
#include "consensus/chain_adoption.hpp"
#include "p2p/exchange/fork_search.hpp"
#include "p2p/wire/version_messages.hpp"
#include "support/chain_fixture.hpp"

namespace dax::p2p {
namespace {

struct Walk {
  std::optional<std::uint32_t> fork;  // none: nothing shared
  std::vector<std::uint32_t> asked;
};

// Follows the search against a peer that answers each get_headers from
// `peer`, as a node does, with pages of `page` headers.
Walk walk(const ChainState& own, const ChainState& peer, std::uint32_t top, std::size_t page) {
  ForkSearch search(top, page);
  Walk out;
  for (int round = 0; round < 10'000; ++round) {
    out.asked.push_back(search.ask_from());
    const wire::Headers reply = build_headers_message(page, peer.blocks, search.ask_from());
    switch (search.on_headers(own.blocks, reply.headers)) {
      case ForkSearch::Next::Found: out.fork = search.fork_height(); return out;
      case ForkSearch::Next::Nothing: return out;
      case ForkSearch::Next::Ask: break;
    }
  }
  ADD_FAILURE() << "the walk did not end";
  return out;
}

ChainState prefix_of(const ChainState& full, std::size_t blocks, const NodeConfig& config) {
  return build_candidate_chain(std::vector<Block>(full.blocks.begin(), full.blocks.begin() + blocks), config).value();
}

TEST(ForkSearchTest, FindsTheFirstHeightAboveTheSharedBlocks) {
  const NodeConfig config = test::regtest_config();
  ChainState own = new_chain_state(config).value();
  test::mine_blocks(own, config, test::make_key(1), 120);  // heights 0 to 120
  auto branch = [&](std::size_t shared, int blocks) {
    ChainState out = prefix_of(own, shared, config);
    test::mine_blocks(out, config, test::make_key(2), blocks);
    return out;
  };
  ChainState longer = own;
  test::mine_blocks(longer, config, test::make_key(3), 7);
  // Only the headers are served, so another genesis needs no valid chain.
  const ChainState other_genesis = [&] {
    ChainState out = prefix_of(own, 4, config);
    for (Block& block : out.blocks) block.header.time += 1;
    return out;
  }();
  struct Case {
    const char* name;
    ChainState peer;
    std::size_t page;
    std::optional<std::uint32_t> fork;
    std::size_t most_requests;
  };
  const Case cases[] = {
      {"the same chain", own, 200, 121, 1},
      {"ahead on the own chain", longer, 200, 121, 1},
      {"behind on the own chain", prefix_of(own, 50, config), 200, 50, 1},
      {"a fork five deep, longer", branch(116, 6), 200, 116, 1},
      {"a fork five deep, shorter", branch(116, 2), 200, 116, 1},
      {"a fork below the first step", branch(90, 40), 200, 90, 2},
      {"a fork more than a page deep", branch(20, 101), 10, 20, 12},
      {"a fork right above genesis", branch(1, 3), 200, 1, 1},
      {"another genesis", other_genesis, 200, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t top = std::min(tip_height(own), tip_height(c.peer));
    const Walk w = walk(own, c.peer, top, c.page);
    EXPECT_EQ(w.fork, c.fork);
    EXPECT_LE(w.asked.size(), c.most_requests);
    // Each request lies lower than the one before it and no higher than the
    // lower tip.
    for (std::size_t i = 0; i < w.asked.size(); ++i) {
      EXPECT_LE(w.asked[i], top);
      if (i > 0) {
        EXPECT_LT(w.asked[i], w.asked[i - 1]);
      }
    }
  }
}

TEST(ForkSearchTest, HeadersThatMatchNothingOfTheOwnChainClaimNothing) {
  const NodeConfig config = test::regtest_config();
  ChainState own = new_chain_state(config).value();
  test::mine_blocks(own, config, test::make_key(1), 30);
  ChainState other = new_chain_state(config).value();
  test::mine_blocks(other, config, test::make_key(4), 30);
  // A reply of the other branch's headers claims heights past the own tip and
  // hashes the own chain lacks: only genesis is shared.
  ForkSearch search(30, 200);
  std::vector<IndexedHeader> headers = build_headers_message(200, other.blocks, 0).headers;
  headers.push_back(IndexedHeader{4'000'000'000u, block_hash_hex(tip_hash(own)), own.blocks.back().header});
  headers.push_back(IndexedHeader{5, block_hash_hex(tip_hash(own)), own.blocks.back().header});
  ASSERT_EQ(search.on_headers(own.blocks, headers), ForkSearch::Next::Found);
  EXPECT_EQ(search.fork_height(), 1u);
}

}  // namespace
}  // namespace dax::p2p

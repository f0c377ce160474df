/*
 * Checks how extends_chain decides whether one block list continues another, given either the
 * whole earlier list or just its chain_end. Both tests draw on one chain, built once and shared
 * read-only, and cut prefixes or grow forks from it. The first compares the lists pairwise; the
 * second shows that a block altered beneath an unchanged header still passes that comparison, and
 * that connect_block is what refuses it.
 */
#include "consensus/chain_extension.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "chain/serialize.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/validation.hpp"
#include "support/chain_fixture.hpp"

namespace dax {
namespace {

using test::make_key;
using test::mine_blocks;
using test::output_of;
using test::signed_tx;
using test::TestKey;

const TestKey alice = make_key(1);
const TestKey bob = make_key(2);

// The count includes genesis, so 6 gives heights 0 to 5. It must not exceed the chain's length, or
// the end iterator runs past the vector.
std::vector<Block> prefix(const ChainState& state, std::size_t blocks) {
  return {state.blocks.begin(), state.blocks.begin() + static_cast<std::ptrdiff_t>(blocks)};
}

// The blocks of `state` up to `blocks`, and `count` more mined by `payee`.
std::vector<Block> fork_of(const ChainState& state, const NodeConfig& config, std::size_t blocks, const TestKey& payee,
                           int count) {
  // Replaying the prefix gives a state that new blocks can be mined on; a prefix that fails
  // validation stops the test at value().
  ChainState fork = build_candidate_chain(prefix(state, blocks), config).value();
  mine_blocks(fork, config, payee, count);
  return fork.blocks;
}

// Eight blocks; the one at 5 pays out two older coinbases, so it holds three
// transactions. `before_five` is the state it connected to.
struct Chains {
  NodeConfig config = test::regtest_config();
  ChainState before_five;
  ChainState state;
};

// Built on the first call and then shared by the tests, so callers copy what they want to change.
const Chains& chains() {
  static const Chains made = [] {
    Chains c;
    c.state = new_chain_state(c.config).value();
    mine_blocks(c.state, c.config, alice, 4);
    // Copied before the block at 5 connects, so that altered versions of that block can be tried
    // on the same parent.
    c.before_five = c.state;
    const Transaction one =
        signed_tx({output_of(c.state.blocks[1].transactions[0], 0)}, {TxOut{1'000, bob.script}}, alice);
    const Transaction two =
        signed_tx({output_of(c.state.blocks[2].transactions[0], 0)}, {TxOut{1'000, bob.script}}, alice);
    // Both payments leave all but 1'000 of their coin as fee. The sum is taken from block 1's
    // coinbase and doubled, which relies on block 2's paying the same amount.
    const std::uint64_t fees = 2 * (output_of(c.state.blocks[1].transactions[0], 0).coin.value - 1'000);
    EXPECT_TRUE(connect_block(c.state, test::next_block(c.state, c.config, alice, {one, two}, fees), c.config).ok());
    mine_blocks(c.state, c.config, alice, 2);
    return c;
  }();
  return made;
}

TEST(ChainExtensionTest, TellsWhetherOneChainHoldsTheOthersBlocks) {
  const Chains& c = chains();
  const std::vector<Block> all = c.state.blocks;
  // Paying bob instead of alice makes the forked blocks differ from the originals at the same
  // heights.
  const std::vector<Block> fork_at_tip = fork_of(c.state, c.config, 7, bob, 1);
  const std::vector<Block> fork_lower = fork_of(c.state, c.config, 3, bob, 6);
  // Equal length here, and a longer fork below (3 + 6 = 9 blocks against 8), mean that length
  // alone cannot give the right answers.
  ASSERT_EQ(fork_at_tip.size(), all.size());
  ASSERT_GT(fork_lower.size(), all.size());
  const std::vector<Block> none;

  struct Case {
    const char* name;
    std::vector<Block> later;
    std::vector<Block> earlier;
    bool extends;
  };
  const Case cases[] = {
      {"equal chains", all, all, true},
      {"two more blocks", all, prefix(c.state, 6), true},
      {"genesis alone below", all, prefix(c.state, 1), true},
      {"a shorter chain", prefix(c.state, 6), all, false},
      {"a fork at the tip", all, fork_at_tip, false},
      {"the fork at the tip, the other way", fork_at_tip, all, false},
      {"the fork at the tip over the blocks below it", fork_at_tip, prefix(c.state, 7), true},
      {"a longer fork lower down", fork_lower, all, false},
      {"the fork lower down over the blocks below it", fork_lower, prefix(c.state, 3), true},
      {"the fork lower down over one block more", fork_lower, prefix(c.state, 4), false},
      {"over the empty chain", all, none, true},
      {"both empty", none, none, true},
      {"the empty chain over one", none, all, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(extends_chain(k.later, k.earlier), k.extends);
    // The same answer must come from the earlier chain's end alone, without its blocks.
    EXPECT_EQ(extends_chain(k.later, chain_end(k.earlier)), k.extends);
  }
  EXPECT_EQ(chain_end(none), ChainEnd{});
  // The end holds the number of blocks, 8, not the tip's height, 7.
  EXPECT_EQ(chain_end(all), (ChainEnd{8, block_header_hash(all.back().header)}));
}

// The header at the tip cannot tell two blocks apart that differ only in
// their transactions: validation does, so only validated chains may be
// compared so.
TEST(ChainExtensionTest, BlocksTheTipHeaderCannotTellApartAreRefusedByValidation) {
  const Chains& c = chains();
  const Block& five = c.state.blocks[5];
  // The repeated-transaction case needs an odd count: ids a, b, c pair as (a,b), (c,c), exactly as
  // a, b, c, c do, so the root still matches.
  ASSERT_EQ(five.transactions.size(), 3u);
  const std::vector<Block> earlier = prefix(c.state, 6);

  struct Case {
    const char* name;
    void (*edit)(Block&);
    const char* refusal;
  };
  const Case cases[] = {
      // An odd list's root pairs its last id with itself.
      {"the last transaction repeated", [](Block& b) { b.transactions.push_back(b.transactions.back()); },
       "duplicate txid"},
      {"a transaction changed", [](Block& b) { b.transactions[1].locktime += 1; }, "merkle mismatch"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Block altered = five;
    k.edit(altered);
    ASSERT_FALSE(altered == five);
    std::vector<Block> later = prefix(c.state, 5);
    later.push_back(altered);
    // The edit left the header alone, so the sixth block hashes as the original does and the
    // comparison accepts it.
    EXPECT_TRUE(extends_chain(later, earlier));
    // A fresh copy for each case, since connect_block works on the state it is given.
    ChainState state = c.before_five;
    auto connected = connect_block(state, altered, c.config);
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error().chain(), k.refusal);
  }
}

}  // namespace
}  // namespace dax

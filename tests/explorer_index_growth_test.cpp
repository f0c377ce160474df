// An index built on the one of a shorter chain answers every document as an
// index built afresh, over a chain grown block by block, reorganised, and
// grown with names, second-asset transfers and spends of older outputs.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain/serialize.hpp"
#include "main/explorer/chain_index.hpp"
#include "main/explorer/router.hpp"
#include "support/addresses.hpp"
#include "support/explorer_chain.hpp"
#include "wallet/address.hpp"

namespace dax::explorer {
namespace {

const test::ExplorerChain& fixture() {
  static const test::ExplorerChain chain = test::build_explorer_chain();
  return chain;
}

ChainState prefix_of(const ChainState& state, std::size_t blocks) {
  ChainState prefix = state;
  prefix.blocks.resize(blocks);
  return prefix;
}

ChainState with_block(ChainState state, Block block) {
  state.blocks.push_back(std::move(block));
  return state;
}

std::string respond(const std::string& target, const NodeConfig& config, std::shared_ptr<const ChainState> state,
                    ChainIndexCache* indexes) {
  const ExplorerContext context{
      config,
      [state](const NodeConfig&) -> Result<std::shared_ptr<const ChainState>> { return state; },
      [](const NodeConfig&) -> Result<PeerCounts> {
        return PeerCounts{1, 1};
      },
      indexes,
  };
  return explorer_response("GET " + target + " HTTP/1.1\r\n\r\n", context);
}

struct Step {
  std::string name;
  ChainState state;
  bool extends;  // the previous step's blocks with more on top, only adding
};

// The fixture's chain as it grew: the name registration and the payment at
// 7, the transfer at 8, the spend of an output of 7 at 9; then a branch off
// 8 that wins, grows, and takes the pooled payment and a repeat of a txid.
std::vector<Step> growth() {
  const test::ExplorerChain& c = fixture();
  std::vector<Step> steps;
  steps.push_back({"genesis and 3 more", prefix_of(c.state, 4), false});
  steps.push_back({"one block on top", prefix_of(c.state, 5), true});
  steps.push_back({"the name and the payment", prefix_of(c.state, 8), true});
  steps.push_back({"the transfer", prefix_of(c.state, 9), true});
  steps.push_back({"the spend of an output of 7", prefix_of(c.state, 10), true});
  steps.push_back({"the tip", c.state, true});
  steps.push_back({"the same blocks again", c.state, false});

  ChainState branch = prefix_of(c.state, 9);
  branch.blocks.push_back(test::next_block(branch, c.config, c.carol));
  branch.blocks.push_back(test::next_block(branch, c.config, c.carol));
  steps.push_back({"a branch off 8", branch, false});
  steps.push_back(
      {"the branch with the spend", with_block(branch, test::next_block(branch, c.config, c.bob, {c.spend})), true});
  const ChainState spent = steps.back().state;
  steps.push_back({"the pooled payment confirmed",
                   with_block(spent, test::next_block(spent, c.config, c.alice, {c.pooled})), true});
  ChainState shorter_branch = prefix_of(branch, 10);
  steps.push_back({"back to a shorter branch", shorter_branch, false});
  ChainState repeated = with_block(shorter_branch, shorter_branch.blocks[5]);
  steps.push_back({"a block repeated on top", repeated, false});
  steps.push_back({"on top of the repeat", with_block(repeated, test::next_block(repeated, c.config, c.bob)), true});
  const ChainState on_repeat = steps.back().state;
  steps.push_back(
      {"the spend on top", with_block(on_repeat, test::next_block(on_repeat, c.config, c.bob, {c.spend})), true});
  // Not a valid chain: the lookups must still keep a fresh build's order rules.
  Transaction respend = c.spend;
  respend.outputs[0].value -= 1;
  const ChainState spent_twice = steps.back().state;
  steps.push_back({"a second spend of the same output",
                   with_block(spent_twice, test::next_block(spent_twice, c.config, c.bob, {respend})), false});
  const ChainState last = steps.back().state;
  steps.push_back({"the spend again", with_block(last, test::next_block(last, c.config, c.bob, {c.spend})), false});
  return steps;
}

TEST(ExplorerIndexGrowthTest, EveryDocumentOfAGrownIndexIsTheFreshOne) {
  const test::ExplorerChain& c = fixture();
  ChainIndexCache cache;
  std::size_t answered = 0;
  for (const Step& step : growth()) {
    SCOPED_TRACE(step.name);
    const auto state = std::make_shared<const ChainState>(step.state);
    const std::size_t indexed = cache.index_for(c.config, state)->indexed_blocks();
    if (step.extends) {
      EXPECT_LT(indexed, state->blocks.size());
    } else {
      EXPECT_EQ(indexed, state->blocks.size());
    }
    for (const std::string& target : test::explorer_targets(*state, c.config)) {
      EXPECT_EQ(respond(target, c.config, state, &cache), respond(target, c.config, state, nullptr)) << target;
      ++answered;
    }
  }
  EXPECT_GT(answered, 500u);
}

// The name service switched off, and on from a height the chain crosses
// while it grows: the registry of a grown index is the one built afresh,
// failures included.
TEST(ExplorerIndexGrowthTest, NameRegistryOfAGrownIndexIsTheOneBuiltFromTheBlocks) {
  const test::ExplorerChain& c = fixture();
  NodeConfig off = c.config;
  off.kns.enabled = false;
  NodeConfig late = c.config;
  late.kns.activation_height = 8;
  NodeConfig bad_treasury = c.config;
  bad_treasury.kns.protocol_address = "nonsense";
  for (const NodeConfig* config : std::vector<const NodeConfig*>{&c.config, &off, &late, &bad_treasury}) {
    std::shared_ptr<const ChainIndex> index;
    for (std::size_t blocks : {2, 7, 8, 9, 11}) {
      SCOPED_TRACE(blocks);
      const auto state = std::make_shared<const ChainState>(prefix_of(c.state, blocks));
      index = ChainIndex::build(*config, state, index.get());
      EXPECT_EQ(index->indexed_blocks() < blocks, blocks > 2);
      const auto built = build_kns_registry(*config, state->blocks);
      ASSERT_EQ(index->kns_registry().ok(), built.ok());
      if (built.ok()) {
        EXPECT_EQ(index->kns_registry().value(), built.value());
      } else {
        EXPECT_EQ(index->kns_registry().error().chain(), built.error().chain());
      }
      EXPECT_EQ(index->totals(), chain_totals(*state));
    }
  }
}

// Eight requests at once, half for a state and half for the state one block
// longer, which is built on the first one's index while that may still be
// in the making: every answer is the fresh one.
TEST(ExplorerIndexGrowthTest, ConcurrentRequestsForAStateAndItsGrowthShareTheirBuilds) {
  const test::ExplorerChain& c = fixture();
  const std::vector<std::string> targets = {"/api/v1/summary", "/api/v1/address/" + c.bob.text, "/api/v1/block/9",
                                            "/api/v1/tx/" + block_hash_hex(transaction_id(c.spend))};
  for (int round = 0; round < 3; ++round) {
    ChainIndexCache cache;
    const auto shorter = std::make_shared<const ChainState>(prefix_of(c.state, 9));
    const auto longer = std::make_shared<const ChainState>(prefix_of(c.state, 10));
    std::vector<std::vector<std::string>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
      threads.emplace_back([&, t] {
        const auto& state = t % 2 == 0 ? shorter : longer;
        for (const std::string& target : targets) seen[t].push_back(respond(target, c.config, state, &cache));
      });
    for (auto& thread : threads) thread.join();
    for (std::size_t t = 0; t < seen.size(); ++t) {
      const auto& state = t % 2 == 0 ? shorter : longer;
      for (std::size_t i = 0; i < targets.size(); ++i)
        EXPECT_EQ(seen[t][i], respond(targets[i], c.config, state, nullptr)) << targets[i];
    }
  }
}

}  // namespace
}  // namespace dax::explorer

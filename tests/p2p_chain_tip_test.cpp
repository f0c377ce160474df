// The tip a node tells its peers, kept between requests instead of summed
// over the whole chain each time, and what sessions tell from it.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "p2p/state/chain_tip_tracker.hpp"
#include "p2p/wire/chain_tip.hpp"
#include "p2p/wire/framing.hpp"
#include "support/session_rig.hpp"

namespace dax::p2p {
namespace {

using namespace std::chrono_literals;

std::vector<Block> mined_on(const ChainState& base, const NodeConfig& config, std::uint32_t payee, int count) {
  ChainState grown = base;
  test::mine_blocks(grown, config, test::make_key(payee), count);
  return grown.blocks;
}

TEST(ChainTipTrackerTest, TellsWhatASumOverTheWholeChainTells) {
  const NodeConfig config = test::regtest_config();
  const ChainState genesis = new_chain_state(config).value();
  ChainState base = genesis;
  test::mine_blocks(base, config, test::make_key(1), 3);
  const std::vector<Block> longer = mined_on(base, config, 1, 4);
  const std::vector<Block> fork_a = mined_on(base, config, 2, 2);
  const std::vector<Block> fork_b = mined_on(base, config, 3, 2);
  const std::vector<Block> from_genesis = mined_on(genesis, config, 4, 9);
  std::vector<Block> no_work = longer;
  no_work.back().header.bits = 0;
  std::vector<Block> above_no_work = no_work;
  above_no_work.push_back(longer.back());

  const struct {
    const char* name;
    std::vector<Block> blocks;
  } steps[] = {
      {"empty", {}},
      {"genesis", genesis.blocks},
      {"grown", base.blocks},
      {"unchanged", base.blocks},
      {"grown again", longer},
      {"shrunk below the counted tip", base.blocks},
      {"a fork", fork_a},
      {"another tip at the same height", fork_b},
      {"a chain that leaves at genesis", from_genesis},
      {"back to an earlier chain", longer},
      {"a tip whose bits give no work", no_work},
      {"a block above it", above_no_work},
      {"the same height with work again", longer},
      {"empty again", {}},
      {"a whole chain at once", longer},
  };
  ChainTipTracker tracker;
  for (const auto& step : steps) {
    EXPECT_EQ(tracker.tip_of(step.blocks), chain_tip_of(step.blocks)) << step.name;
  }
  EXPECT_EQ(chain_tip_of(no_work).work, "0");
  EXPECT_EQ(chain_tip_of({}), (ChainTip{0, std::string(64, '0'), "0"}));
}

// The one tracker of the process, asked by many threads at once for chains
// that grow, fork and shrink between their calls, tells each what a sum over
// its whole chain tells.
TEST(ChainTipTrackerTest, TheSharedTrackerTellsEveryThreadItsOwnChainsTip) {
  const NodeConfig config = test::regtest_config();
  const ChainState genesis = new_chain_state(config).value();
  ChainState base = genesis;
  test::mine_blocks(base, config, test::make_key(1), 6);
  std::vector<std::vector<Block>> chains = {base.blocks, mined_on(base, config, 1, 3), mined_on(base, config, 2, 3),
                                            mined_on(genesis, config, 3, 2), genesis.blocks};
  // Each a chain whose blocks name the one before, as every chain a process
  // loads or builds is: only its tip is changed.
  std::vector<Block> no_work = chains[1];
  no_work.back().header.bits = 0;
  chains.push_back(no_work);
  chains.push_back({});
  std::vector<ChainTip> expected;
  for (const auto& blocks : chains) expected.push_back(chain_tip_of(blocks));

  std::mutex lock;
  std::vector<std::string> wrong;
  std::vector<std::thread> askers;
  for (std::size_t t = 0; t < 4; ++t) {
    askers.emplace_back([&, t] {
      for (std::size_t i = 0; i < 200; ++i) {
        const std::size_t c = (i * (t + 1) + t) % chains.size();
        if (shared_chain_tip(chains[c]) == expected[c]) continue;
        const std::lock_guard hold(lock);
        wrong.push_back("thread " + std::to_string(t) + " chain " + std::to_string(c));
      }
    });
  }
  for (std::thread& asker : askers) asker.join();
  EXPECT_EQ(wrong, std::vector<std::string>{});
  EXPECT_EQ(shared_chain_tip(no_work).work, "0");
}

ChainTip told_by(const wire::Version& v) { return {v.height, v.tip_hash, v.work}; }

// A session that told one tip tells the grown chain's at a later refresh.
TEST(ChainTipTrackerTest, ARefreshTellsTheChainAsItIsNow) {
  test::SessionRig rig;
  rig.shared->timings.io_limit = 50ms;
  rig.shared->timings.refresh_after = 100ms;
  const ChainTip opened = chain_tip_of(rig.chain_copy().blocks);
  rig.start();
  EXPECT_EQ(told_by(rig.peer.expect<wire::Version>()), opened);

  ChainState longer = rig.chain_copy();
  test::mine_blocks(longer, rig.config, test::make_key(2), 3);
  rig.shared->chain.replace(std::move(longer));
  const ChainTip grown = chain_tip_of(rig.chain_copy().blocks);
  ASSERT_NE(grown, opened);
  // Refreshes made before the blocks came still tell the old tip.
  wire::Version refreshed = rig.peer.expect<wire::Version>();
  for (int i = 0; i < 50 && told_by(refreshed) == opened; ++i) refreshed = rig.peer.expect<wire::Version>();
  EXPECT_EQ(told_by(refreshed), grown);
  const auto inv = rig.peer.expect<wire::Inv>();
  EXPECT_EQ((ChainTip{inv.height, inv.tip_hash, inv.work}), grown);
  EXPECT_EQ(rig.shared->chain.tip(), grown);
  // The session refreshes every 100 ms, so closing may cut a refresh short.
  const Status ended = rig.end();
  EXPECT_TRUE(ended.ok() || is_benign_disconnect(ended.error())) << ended.error().chain();
}

}  // namespace
}  // namespace dax::p2p

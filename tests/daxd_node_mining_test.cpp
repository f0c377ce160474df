// "daxd node" on 127.0.0.1 answering a peer while one-shot "mine" processes
// keep growing "chain.json" beside it: every answer tells a chain the file
// held at some moment.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "p2p/exchange/relay.hpp"
#include "support/chain_fixture.hpp"
#include "support/node_daemon_fixture.hpp"
#include "support/fake_peer.hpp"
#include "support/session_rig.hpp"

namespace dax {
namespace {

using namespace std::chrono_literals;

constexpr int kMines = 8;

// What the peer was told, in the order it arrived: a tip, or a whole chain
// (the chain is shorter than a page).
struct Told {
  std::uint32_t height = 0;
  std::string tip;
  std::vector<Block> blocks;
};

class DaxdNodeMiningTest : public test::NodeDaemonTest {
 protected:
  // Asks for the chain from genesis and reads up to its answer, keeping every
  // tip told on the way.
  void ask_for_chain(test::FakePeer& peer, std::vector<Told>& told) {
    peer.send(p2p::wire::GetChain{0});
    while (auto m = peer.next(5000ms)) {
      if (const auto* inv = std::get_if<p2p::wire::Inv>(&*m)) told.push_back({inv->height, inv->tip_hash, {}});
      if (const auto* v = std::get_if<p2p::wire::Version>(&*m)) told.push_back({v->height, v->tip_hash, {}});
      if (auto* page = std::get_if<p2p::wire::Chain>(&*m)) {
        ASSERT_FALSE(page->blocks.empty());
        const auto height = static_cast<std::uint32_t>(page->blocks.size() - 1);
        const std::string tip = block_hash_hex(block_header_hash(page->blocks.back().header));
        told.push_back({height, tip, std::move(page->blocks)});
        return;
      }
    }
    FAIL() << "no chain message came";
  }
};

TEST_F(DaxdNodeMiningTest, APeerHearsOneGrowingChainWhileMinersRunBeside) {
  test::DaxdProcess node = start("node", {"node"});
  ASSERT_TRUE(
      node.wait_for_output([](const std::string& out) { return out.find("p2p status ") != std::string::npos; }, 10s))
      << node.err();
  auto connection = p2p::connect_peer(bind, 3s);
  ASSERT_TRUE(connection.ok()) << connection.error().chain();
  test::FakePeer peer(std::move(connection).value());
  peer.send(test::peer_version(config(), 0, test::tip_text(chain())));

  std::atomic<int> mines_left{kMines};
  std::vector<std::optional<int>> exits(kMines);
  std::thread miners([&] {
    for (int i = 0; i < kMines; ++i) {
      test::DaxdProcess mine = start("mine-" + std::to_string(i), {"mine", "1", test::make_key(1).text});
      exits[i] = mine.wait_exit(60s);
      --mines_left;
    }
  });
  std::vector<Told> told;
  while (mines_left > 0 && !HasFatalFailure()) {
    ask_for_chain(peer, told);
    std::this_thread::sleep_for(20ms);
  }
  miners.join();
  for (int i = 0; i < kMines; ++i) EXPECT_EQ(exits[i], 0) << "mine " << i;

  // Every block the miners saved reaches the peer.
  const ChainState file = chain();
  ASSERT_EQ(file.blocks.size(), static_cast<std::size_t>(kMines) + 1);
  for (int i = 0; i < 100 && !HasFatalFailure() && (told.empty() || told.back().blocks.size() < file.blocks.size());
       ++i) {
    std::this_thread::sleep_for(100ms);
    ask_for_chain(peer, told);
  }
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back().blocks, file.blocks);

  // The file's chain only grew, so each chain it held is a beginning of the
  // last one.
  std::uint32_t last_height = 0;
  for (const Told& t : told) {
    ASSERT_LT(t.height, file.blocks.size());
    EXPECT_GE(t.height, last_height) << "the told tip went back";
    last_height = t.height;
    EXPECT_EQ(t.tip, block_hash_hex(block_header_hash(file.blocks[t.height].header)));
    if (t.blocks.empty()) continue;
    EXPECT_TRUE(std::equal(t.blocks.begin(), t.blocks.end(), file.blocks.begin())) << "at height " << t.height;
  }
  EXPECT_EQ(node.wait_exit(0ms), std::nullopt) << node.err();
}

}  // namespace
}  // namespace dax

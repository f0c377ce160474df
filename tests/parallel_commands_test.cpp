// One-shot daxd commands started together as processes on one data
// directory, and beside a running node on it: every command that reports
// success keeps what it saved.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chain/serialize.hpp"
#include "support/chain_fixture.hpp"
#include "support/daemon_fixture.hpp"
#include "support/daxd_process.hpp"
#include "wallet/address.hpp"

namespace dax {
namespace {

using namespace std::chrono_literals;

// The 64 hex digits after "txid: " on a send's first line.
std::string printed_txid(const std::string& out) { return out.rfind("txid: ", 0) == 0 ? out.substr(6, 64) : ""; }

// The hash of "mined height={} hash={}".
std::string printed_block_hash(const std::string& out) {
  const std::size_t at = out.find(" hash=");
  return at == std::string::npos ? "" : out.substr(at + 6, 64);
}

// The hash of every "mined height={} hash={}" line.
std::vector<std::string> printed_block_hashes(const std::string& out) {
  std::vector<std::string> hashes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("mined height=", 0) == 0) hashes.push_back(printed_block_hash(line));
  return hashes;
}

class ParallelCommandsTest : public test::DaemonTest {
 protected:
  void SetUp() override {
    payer = new_key();
    // Twelve coinbases: the first seven are mature.
    mine(payer, 12);
  }

  std::unique_ptr<test::DaxdProcess> start(const std::string& name, const std::vector<std::string>& words) {
    return start_with(config_path, name, words);
  }

  std::unique_ptr<test::DaxdProcess> start_with(const std::string& config, const std::string& name,
                                                const std::vector<std::string>& words) {
    std::vector<std::string> args{"--config", config};
    args.insert(args.end(), words.begin(), words.end());
    auto process = std::make_unique<test::DaxdProcess>(dir.path(), name, args);
    EXPECT_TRUE(process->started()) << name;
    return process;
  }

  // Every transaction id of the chain's blocks and of its mempool.
  [[nodiscard]] std::set<std::string> stored_txids() const {
    std::set<std::string> ids;
    const ChainState state = chain();
    for (const Block& block : state.blocks)
      for (const Transaction& tx : block.transactions) ids.insert(block_hash_hex(transaction_id(tx)));
    for (const Transaction& tx : state.mempool) ids.insert(block_hash_hex(transaction_id(tx)));
    return ids;
  }

  [[nodiscard]] std::set<std::string> stored_block_hashes() const {
    std::set<std::string> hashes;
    for (const Block& block : chain().blocks) hashes.insert(block_hash_hex(block_header_hash(block.header)));
    return hashes;
  }

  std::string payer;
  const std::string payee = test::make_key(5).text;
};

TEST_F(ParallelCommandsTest, SixSendsAtOnceAllLand) {
  std::vector<std::unique_ptr<test::DaxdProcess>> sends;
  for (int i = 0; i < 6; ++i) sends.push_back(start("send" + std::to_string(i), {"send", payee, "1"}));

  std::set<std::string> reported;
  for (const auto& send : sends) {
    // Seven mature coins: each send finds the others' payments and pays from
    // a coin of its own.
    ASSERT_EQ(send->wait_exit(60s), 0) << send->out() << send->err();
    const std::string txid = printed_txid(send->out());
    ASSERT_EQ(txid.size(), 64u) << send->out();
    reported.insert(txid);
  }
  EXPECT_EQ(reported.size(), 6u);
  const ChainState state = chain();
  std::set<std::string> pooled;
  for (const Transaction& tx : state.mempool) pooled.insert(block_hash_hex(transaction_id(tx)));
  EXPECT_EQ(pooled, reported);
  EXPECT_EQ(run_ok({"validate"}).rfind("OK height=12 ", 0), 0u);
}

TEST_F(ParallelCommandsTest, SendsAndMiningBesideARunningNodeKeepEverything) {
  // The node reloads "chain.json" every second and saves what it takes in;
  // the one-shot commands beside it keep the peer-to-peer section off.
  const std::string node_config = dir.write(
      "node.toml", test::set_toml_value(
                       test::set_toml_value(test::set_toml_value(base_config_text(), "p2p", "enabled", "true"), "p2p",
                                            "bind", "\"127.0.0.1:" + std::to_string(test::free_tcp_port()) + "\""),
                       "p2p", "connect_interval_secs", "1"));
  auto node = start_with(node_config, "node", {"node"});
  ASSERT_TRUE(
      node->wait_for_output([](const std::string& out) { return out.find("p2p status ") != std::string::npos; }, 15s))
      << node->out() << node->err();

  std::set<std::string> paid;
  std::set<std::string> mined;
  for (int round = 0; round < 4; ++round) {
    const std::string tag = std::to_string(round);
    auto first = start("send-a" + tag, {"send", payee, "1"});
    auto miner = start("mine" + tag, {"mine", "1", payee});
    auto second = start("send-b" + tag, {"send", payee, "2"});
    for (auto* send : {first.get(), second.get()}) {
      ASSERT_EQ(send->wait_exit(60s), 0) << send->out() << send->err();
      paid.insert(printed_txid(send->out()));
    }
    ASSERT_EQ(miner->wait_exit(60s), 0) << miner->out() << miner->err();
    mined.insert(printed_block_hash(miner->out()));
  }

  // Once the node has taken the last block in and saved what it holds, the
  // file keeps every payment and every block that was reported.
  const std::string wanted = "p2p status height=16 tip=" + block_hash_hex(tip_hash(chain())) + " ";
  ASSERT_TRUE(node->wait_for_output(
      [&](const std::string& out) {
        const std::size_t last = out.rfind("p2p status ");
        return last != std::string::npos && out.compare(last, wanted.size(), wanted) == 0;
      },
      30s))
      << node->out() << node->err();
  node.reset();  // killed

  const std::set<std::string> ids = stored_txids();
  for (const std::string& txid : paid) EXPECT_TRUE(ids.contains(txid)) << txid;
  const std::set<std::string> hashes = stored_block_hashes();
  for (const std::string& hash : mined) EXPECT_TRUE(hashes.contains(hash)) << hash;
  EXPECT_EQ(paid.size(), 8u);
  EXPECT_EQ(mined.size(), 4u);
  EXPECT_EQ(run_ok({"validate"}).rfind("OK height=16 ", 0), 0u);
}

TEST_F(ParallelCommandsTest, ThreeMinesAtOnceEachEndWithAllTheirBlocks) {
  // Each pays a key of its own; a block found on a tip another one moved
  // meanwhile is mined again.
  constexpr std::size_t kBlocks = 10;
  std::vector<std::string> payouts;
  std::vector<std::unique_ptr<test::DaxdProcess>> miners;
  for (std::uint32_t i = 0; i < 3; ++i) {
    payouts.push_back(test::make_key(6 + i).text);
    miners.push_back(start("mine" + std::to_string(i), {"mine", std::to_string(kBlocks), payouts.back()}));
  }
  std::set<std::string> reported;
  for (const auto& miner : miners) {
    ASSERT_EQ(miner->wait_exit(180s), 0) << miner->out() << miner->err();
    const std::vector<std::string> hashes = printed_block_hashes(miner->out());
    EXPECT_EQ(hashes.size(), kBlocks) << miner->out();
    reported.insert(hashes.begin(), hashes.end());
  }
  EXPECT_EQ(reported.size(), 3 * kBlocks);
  const std::set<std::string> stored = stored_block_hashes();
  for (const std::string& hash : reported) EXPECT_TRUE(stored.contains(hash)) << hash;
  const ChainState state = chain();
  for (const std::string& payout : payouts) {
    const auto paid = std::count_if(state.blocks.begin(), state.blocks.end(), [&](const Block& block) {
      return coinbase_payee_address("rdax", block.transactions) == payout;
    });
    EXPECT_EQ(static_cast<std::size_t>(paid), kBlocks) << payout;
  }
  EXPECT_EQ(run_ok({"validate"}).rfind("OK height=" + std::to_string(12 + 3 * kBlocks) + " ", 0), 0u);
}

}  // namespace
}  // namespace dax

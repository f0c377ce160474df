// "daxd node" processes on 127.0.0.1, each with its own data directory and
// port, bootnodes pointing at each other; one-shot commands run beside them on
// their data directories. A block mined next to one node and a payment made
// next to another reach all of them; a payment confirmed only on the half of
// a split network that loses is mined again after the heal, and so is a chain
// of payments each spending the change of the one before. And "daxd sync"
// against a peer of the test's that counts the blocks it serves: the exchange
// moves what differs, never the chain.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "consensus/config_loader.hpp"
#include "consensus/validation.hpp"
#include "p2p/wire/version_messages.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/daemon_fixture.hpp"
#include "support/daxd_process.hpp"
#include "support/fake_peer.hpp"
#include "support/session_rig.hpp"
#include "support/temp_dir.hpp"
#include "support/wallet_fixture.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// `count` nodes, each with the others as its bootnodes unless a test says
// otherwise.
class ProcessNetwork : public ::testing::Test {
 protected:
  explicit ProcessNetwork(std::size_t count) : addrs(count), node_configs(count), client_configs(count), nodes(count) {
    for (std::string& addr : addrs) addr = "127.0.0.1:" + std::to_string(test::free_tcp_port());
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<std::size_t> others;
      for (std::size_t j = 0; j < count; ++j)
        if (j != i) others.push_back(j);
      set_bootnodes(i, others);
    }
  }

  // The nodes dial two peers; the one-shot commands beside them use a budget
  // of one peer, which keeps their synchronisation short.
  void set_bootnodes(std::size_t i, const std::vector<std::size_t>& peers) {
    node_configs[i] = dir.write("node" + std::to_string(i) + ".toml", config_text(i, 2, peers));
    client_configs[i] = dir.write("client" + std::to_string(i) + ".toml", config_text(i, 1, peers));
  }

  [[nodiscard]] std::string data_dir(std::size_t i) const {
    return (dir.path() / ("data" + std::to_string(i))).string();
  }

  [[nodiscard]] std::string config_text(std::size_t i, std::size_t outbound,
                                        const std::vector<std::size_t>& peers) const {
    std::string text = test::slurp(std::string(DAX_SOURCE_DIR) + "/config/regtest.toml");
    text = test::set_toml_value(text, "node", "data_dir", quoted(data_dir(i)));
    text = test::set_toml_value(text, "p2p", "enabled", "true");
    text = test::set_toml_value(text, "p2p", "bind", quoted(addrs[i]));
    text = test::set_toml_value(text, "p2p", "connect_interval_secs", "1");
    text = test::set_toml_value(text, "p2p", "max_outbound_peers", std::to_string(outbound));
    std::string boot = "[";
    for (std::size_t j : peers) {
      if (boot.size() > 1) boot += ", ";
      boot += quoted(addrs[j]);
    }
    return test::set_toml_value(text, "p2p", "bootnodes", boot + "]");
  }

  [[nodiscard]] NodeConfig node_config(std::size_t i) const {
    auto loaded = load_node_config(node_configs[i]);
    EXPECT_TRUE(loaded.ok()) << loaded.error().chain();
    return std::move(loaded).value();
  }

  [[nodiscard]] ChainState stored_chain(std::size_t i) const {
    auto loaded = load_chain_state(node_config(i));
    EXPECT_TRUE(loaded.ok()) << loaded.error().chain();
    return loaded.ok() ? std::move(loaded).value() : ChainState{};
  }

  void start_node(std::size_t i) {
    auto node = std::make_unique<test::DaxdProcess>(dir.path(), "node" + std::to_string(i),
                                                    std::vector<std::string>{"--config", node_configs[i], "node"});
    EXPECT_TRUE(node->started());
    EXPECT_TRUE(
        node->wait_for_output([](const std::string& out) { return out.find("p2p status ") != std::string::npos; }, 15s))
        << node->out() << node->err();
    nodes[i] = std::move(node);
  }

  // Runs a one-shot command next to node `i` and gives its standard output.
  std::string run_client(std::size_t i, const std::string& name, const std::vector<std::string>& words) {
    std::vector<std::string> args{"--config", client_configs[i]};
    args.insert(args.end(), words.begin(), words.end());
    test::DaxdProcess client(dir.path(), name, args);
    EXPECT_EQ(client.wait_exit(120s), 0) << name << ": " << client.out() << client.err();
    return client.out();
  }

  // Waits until the latest status line of each of `which` shows `height` and
  // `tip`.
  bool nodes_at(const std::vector<std::size_t>& which, std::uint32_t height, const std::string& tip) {
    const std::string wanted = "p2p status height=" + std::to_string(height) + " tip=" + tip + " ";
    for (std::size_t i : which) {
      const bool reached = nodes[i]->wait_for_output(
          [&](const std::string& out) {
            const std::size_t last = out.rfind("p2p status ");
            return last != std::string::npos && out.compare(last, wanted.size(), wanted) == 0;
          },
          30s);
      if (!reached) return false;
    }
    return true;
  }

  [[nodiscard]] std::vector<std::size_t> every_node() const {
    std::vector<std::size_t> all(nodes.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
  }

  [[nodiscard]] std::string outputs() const {
    std::string text;
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i]) text += "node " + std::to_string(i) + ":\n" + nodes[i]->out() + nodes[i]->err();
    return text;
  }

  // Waits until node `i`'s "chain.json" satisfies `ready`.
  bool stored_chain_becomes(std::size_t i, const std::function<bool(const ChainState&)>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready(stored_chain(i))) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  void expect_nodes_running() {
    for (const auto& node : nodes) {
      if (node) {
        EXPECT_EQ(node->wait_exit(0ms), std::nullopt) << node->err();
      }
    }
  }

  test::TempDir dir;
  std::vector<std::string> addrs;
  std::vector<std::string> node_configs;
  std::vector<std::string> client_configs;
  std::vector<std::unique_ptr<test::DaxdProcess>> nodes;
};

class NetworkProcessesTest : public ProcessNetwork {
 protected:
  NetworkProcessesTest() : ProcessNetwork(3) {}
};

TEST_F(NetworkProcessesTest, AMinedBlockAndAPaymentReachEveryNode) {
  // A common start: six blocks paying the payer's key, so its first coins
  // are mature, in every data directory; the payer's wallet beside node 1.
  const test::TestKey payer = test::make_key(61);
  const test::TestKey payee = test::make_key(62);
  ChainState start = new_chain_state(node_config(0)).value();
  test::mine_blocks(start, node_config(0), payer, 6);
  for (std::size_t i = 0; i < nodes.size(); ++i) ASSERT_TRUE(save_chain_state(node_config(i), start).ok());
  ASSERT_TRUE(save_wallet(node_config(1), test::wallet_of({payer})).ok());
  for (std::size_t i = 0; i < nodes.size(); ++i) start_node(i);

  // Mined beside node 0: every node takes the block in.
  std::string out = run_client(0, "mine-1", {"mine", "1", payee.text});
  ASSERT_NE(out.find("mined height=7 hash="), std::string::npos) << out;
  const std::string tip7 = block_hash_hex(block_header_hash(stored_chain(0).blocks.back().header));
  EXPECT_TRUE(nodes_at(every_node(), 7, tip7)) << outputs();

  // A payment beside node 1 reaches every mempool.
  out = run_client(1, "send", {"send", payee.text, "2"});
  ASSERT_EQ(out.rfind("txid: ", 0), 0u) << out;
  const std::string txid = out.substr(6, 64);
  EXPECT_NE(out.find("relayed_to_peers: 1\n"), std::string::npos) << out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_TRUE(stored_chain_becomes(i,
                                     [&](const ChainState& chain) {
                                       return chain.mempool.size() == 1 &&
                                              block_hash_hex(transaction_id(chain.mempool[0])) == txid;
                                     }))
        << "node " << i;
  }

  // Mined beside node 2: the payment is confirmed everywhere.
  out = run_client(2, "mine-2", {"mine", "1", payee.text});
  ASSERT_NE(out.find("mined height=8 hash="), std::string::npos) << out;
  const ChainState mined = stored_chain(2);
  ASSERT_EQ(mined.blocks.size(), 9u);
  ASSERT_EQ(mined.blocks.back().transactions.size(), 2u);
  EXPECT_EQ(block_hash_hex(transaction_id(mined.blocks.back().transactions[1])), txid);
  const std::string tip8 = block_hash_hex(block_header_hash(mined.blocks.back().header));
  EXPECT_TRUE(nodes_at(every_node(), 8, tip8)) << outputs();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_TRUE(stored_chain_becomes(
        i, [&](const ChainState& chain) { return chain.blocks.size() == 9 && chain.mempool.empty(); }))
        << "node " << i;
  }
  expect_nodes_running();
}

// Nodes 0 and 1 form one half, 2 and 3 the other; node 4 joins them.
class SplitNetworkProcessesTest : public ProcessNetwork {
 protected:
  SplitNetworkProcessesTest() : ProcessNetwork(5) {
    set_bootnodes(0, {1});
    set_bootnodes(1, {0});
    set_bootnodes(2, {3});
    set_bootnodes(3, {2});
    set_bootnodes(4, {1, 2});
  }
};

TEST_F(SplitNetworkProcessesTest, APaymentOfTheLosingHalfIsMinedAgainAfterTheHeal) {
  const NodeConfig config = node_config(0);
  const test::TestKey payer = test::make_key(71);
  const test::TestKey payee = test::make_key(72);
  const test::TestKey miner = test::make_key(73);
  ChainState start = new_chain_state(config).value();
  test::mine_blocks(start, config, payer, 6);
  const test::Spend first = test::output_of(start.blocks[1].transactions[0], 0);
  const test::Spend second = test::output_of(start.blocks[2].transactions[0], 0);
  const Transaction payment = test::signed_tx({first}, {TxOut{first.coin.value - 10'000, payee.script}}, payer);
  const Transaction lost_spend = test::signed_tx({second}, {TxOut{second.coin.value - 10'000, payee.script}}, payer);
  const Transaction settled = test::signed_tx({second}, {TxOut{second.coin.value - 20'000, miner.script}}, payer);

  // The halves mined apart: one block confirming both payments, against
  // three blocks of which the first spends the second coin another way.
  ChainState losing = start;
  Block losing_block = test::next_block(losing, config, payer, {payment, lost_spend}, 20'000);
  ASSERT_TRUE(connect_block(losing, losing_block, config).ok());
  ChainState winning = start;
  ASSERT_TRUE(connect_block(winning, test::next_block(winning, config, miner, {settled}, 20'000), config).ok());
  test::mine_blocks(winning, config, miner, 2);
  for (std::size_t i : {0, 1}) ASSERT_TRUE(save_chain_state(node_config(i), losing).ok());
  for (std::size_t i : {2, 3}) ASSERT_TRUE(save_chain_state(node_config(i), winning).ok());
  ASSERT_TRUE(save_chain_state(node_config(4), start).ok());
  for (std::size_t i = 0; i < 4; ++i) start_node(i);
  const std::string losing_tip = block_hash_hex(tip_hash(losing));
  const std::string winning_tip = block_hash_hex(tip_hash(winning));
  ASSERT_TRUE(nodes_at({0, 1}, 7, losing_tip)) << outputs();
  ASSERT_TRUE(nodes_at({2, 3}, 9, winning_tip)) << outputs();

  // The bridge heals the split: every node follows the heavier half and
  // pools the payment again; the spend the winner settled stays out.
  start_node(4);
  EXPECT_TRUE(nodes_at(every_node(), 9, winning_tip)) << outputs();
  const std::vector<Transaction> payment_only{payment};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_TRUE(stored_chain_becomes(
        i,
        [&](const ChainState& chain) { return tip_hash(chain) == tip_hash(winning) && chain.mempool == payment_only; }))
        << "node " << i << "\n"
        << outputs();
  }

  // The next block, mined beside a node of the winning half, confirms it.
  const std::string out = run_client(3, "mine", {"mine", "1", miner.text});
  ASSERT_NE(out.find("mined height=10 hash="), std::string::npos) << out;
  const ChainState mined = stored_chain(3);
  ASSERT_EQ(mined.blocks.size(), 11u);
  EXPECT_EQ(mined.blocks[10].transactions, (std::vector<Transaction>{mined.blocks[10].transactions[0], payment}));
  EXPECT_EQ(mined.blocks[7].transactions[1], settled);
  EXPECT_TRUE(nodes_at(every_node(), 10, block_hash_hex(tip_hash(mined)))) << outputs();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_TRUE(stored_chain_becomes(
        i, [&](const ChainState& chain) { return tip_hash(chain) == tip_hash(mined) && chain.mempool.empty(); }))
        << "node " << i;
  }
  expect_nodes_running();
}

// The DAX the chain's unspent outputs other than coinbases pay to `key`.
std::uint64_t paid_to(const ChainState& chain, const test::TestKey& key) {
  std::uint64_t total = 0;
  for (const auto& [outpoint, coin] : chain.utxos)
    if (coin.tx_out.script_pubkey == key.script && !coin.is_coinbase) total += coin.tx_out.value;
  return total;
}

TEST_F(SplitNetworkProcessesTest, APaymentOfTheChangeOfAnotherOfTheLosingHalfIsMinedAgainAfterTheHeal) {
  const NodeConfig config = node_config(0);
  const test::TestKey payer = test::make_key(81);
  const test::TestKey payee = test::make_key(82);
  const test::TestKey miner = test::make_key(83);
  ChainState start = new_chain_state(config).value();
  test::mine_blocks(start, config, payer, 6);
  const test::Spend coin = test::output_of(start.blocks[1].transactions[0], 0);
  const std::uint64_t dax = 100'000'000;
  auto pay = [&](const test::Spend& from) {
    return test::signed_tx({from}, {TxOut{dax, payee.script}, TxOut{from.coin.value - dax - 10'000, payer.script}},
                           payer);
  };
  const Transaction first = pay(coin);
  const Transaction second = pay(test::output_of(first, 1));

  // The losing half confirms the two payments in two blocks; the other half
  // mines four blocks.
  ChainState losing = start;
  for (const Transaction& tx : {first, second})
    ASSERT_TRUE(connect_block(losing, test::next_block(losing, config, payer, {tx}, 10'000), config).ok());
  ChainState winning = start;
  test::mine_blocks(winning, config, miner, 4);
  for (std::size_t i : {0, 1}) ASSERT_TRUE(save_chain_state(node_config(i), losing).ok());
  for (std::size_t i : {2, 3}) ASSERT_TRUE(save_chain_state(node_config(i), winning).ok());
  ASSERT_TRUE(save_chain_state(node_config(4), start).ok());
  for (std::size_t i = 0; i < 4; ++i) start_node(i);
  ASSERT_TRUE(nodes_at({0, 1}, 8, block_hash_hex(tip_hash(losing)))) << outputs();
  ASSERT_TRUE(nodes_at({2, 3}, 10, block_hash_hex(tip_hash(winning)))) << outputs();

  // After the heal the losing half pools both payments again, in order.
  start_node(4);
  EXPECT_TRUE(nodes_at(every_node(), 10, block_hash_hex(tip_hash(winning)))) << outputs();
  const std::vector<Transaction> both{first, second};
  for (std::size_t i : {0, 1}) {
    EXPECT_TRUE(stored_chain_becomes(
        i, [&](const ChainState& chain) { return tip_hash(chain) == tip_hash(winning) && chain.mempool == both; }))
        << "node " << i << "\n"
        << outputs();
  }

  // The next block, mined beside a node of the losing half, confirms both on
  // every node: the payee holds what was paid, the payer the last change.
  const std::string out = run_client(0, "mine", {"mine", "1", miner.text});
  ASSERT_NE(out.find("mined height=11 hash="), std::string::npos) << out;
  const ChainState mined = stored_chain(0);
  ASSERT_EQ(mined.blocks.size(), 12u);
  EXPECT_EQ(mined.blocks[11].transactions, (std::vector<Transaction>{mined.blocks[11].transactions[0], first, second}));
  EXPECT_TRUE(nodes_at(every_node(), 11, block_hash_hex(tip_hash(mined)))) << outputs();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_TRUE(stored_chain_becomes(i,
                                     [&](const ChainState& chain) {
                                       return tip_hash(chain) == tip_hash(mined) && chain.mempool.empty() &&
                                              paid_to(chain, payee) == 2 * dax &&
                                              paid_to(chain, payer) == coin.coin.value - 2 * dax - 20'000;
                                     }))
        << "node " << i;
  }
  expect_nodes_running();
}

// A peer that holds `chain`, answers every request of a one-shot exchange as
// a node does, and counts the chain pages and blocks it serves.
class CountingChainPeer {
 public:
  CountingChainPeer(const NodeConfig& config, const ChainState& chain)
      : peer_([this, &config, &chain](test::FakePeer& p) { serve(p, config, chain); }) {}

  [[nodiscard]] const std::string& addr() const { return peer_.addr(); }
  [[nodiscard]] std::size_t pages() const { return pages_.load(); }
  [[nodiscard]] std::size_t blocks() const { return blocks_.load(); }
  void stop() { peer_.stop(); }

 private:
  void serve(test::FakePeer& p, const NodeConfig& config, const ChainState& chain) {
    p.send(test::peer_version(config, tip_height(chain), test::tip_text(chain)));
    const std::size_t page = config.p2p.max_blocks_per_message;
    // A pass that finds the own tip may leave before the answers to its
    // lists and its ping.
    while (auto m = p.next(2000ms)) {
      if (const auto* headers = std::get_if<p2p::wire::GetHeaders>(&*m)) {
        p.send(p2p::build_headers_message(page, chain.blocks, headers->from_height));
      } else if (const auto* get = std::get_if<p2p::wire::GetChain>(&*m)) {
        p2p::wire::Chain reply = p2p::build_chain_message(page, chain.blocks, get->from_height);
        ++pages_;
        blocks_ += reply.blocks.size();
        p.send(reply);
      } else if (std::holds_alternative<p2p::wire::GetAddr>(*m)) {
        if (!p.try_send(p2p::wire::Addr{})) return;
      } else if (std::holds_alternative<p2p::wire::GetPeerList>(*m)) {
        if (!p.try_send(p2p::wire::PeerList{})) return;
      } else if (std::holds_alternative<p2p::wire::GetMempool>(*m)) {
        if (!p.try_send(p2p::wire::Mempool{})) return;
      } else if (const auto* ping = std::get_if<p2p::wire::Ping>(&*m)) {
        if (!p.try_send(p2p::wire::Pong{ping->nonce})) return;
      }
    }
  }

  std::atomic<std::size_t> pages_{0};
  std::atomic<std::size_t> blocks_{0};
  test::ScriptedPeer peer_;
};

// `count` blocks on `state` a second apart: each retarget of the two-block
// interval makes the next ones four times harder.
void mine_fast_blocks(ChainState& state, const NodeConfig& config, int count) {
  const std::uint64_t start = state.blocks.back().header.time;
  for (int i = 1; i <= count; ++i) {
    Block block = test::next_block(state, config, test::make_key(4));
    block.header.time = start + static_cast<std::uint64_t>(i);
    test::finish_block(block);
    ASSERT_TRUE(connect_block(state, std::move(block), config).ok());
  }
}

std::uint64_t report_member(const std::string& out, const std::string& name) {
  const std::string key = "\"" + name + "\": ";
  const std::size_t at = out.find(key);
  EXPECT_NE(at, std::string::npos) << out;
  return at == std::string::npos ? 0 : std::stoull(out.substr(at + key.size()));
}

TEST(OneShotSyncProcessTest, ASyncMovesWhatDiffersAndTakesOnlyMoreWork) {
  test::TempDir dir;
  std::string text = test::slurp(std::string(DAX_SOURCE_DIR) + "/config/regtest.toml");
  text = test::set_toml_value(text, "node", "data_dir", quoted((dir.path() / "data").string()));
  text = test::set_toml_value(text, "p2p", "enabled", "true");
  text = test::set_toml_value(text, "p2p", "bind", quoted("127.0.0.1:" + std::to_string(test::free_tcp_port())));
  text = test::set_toml_value(text, "p2p", "max_outbound_peers", "1");
  // Short retargets let a shorter branch of faster blocks carry more work.
  text = test::set_toml_value(text, "consensus", "difficulty_adjustment_interval", "2");
  const std::string base_text = text;
  const NodeConfig config = [&] {
    const std::string path = (dir.path() / "base.toml").string();
    std::ofstream(path) << base_text;
    return load_node_config(path).value();
  }();

  // Far more blocks than a page below the fork: a walk from genesis moves
  // them all.
  ChainState base = new_chain_state(config).value();
  test::mine_blocks(base, config, test::make_key(1), 2000);
  ChainState own = base;
  test::mine_blocks(own, config, test::make_key(2), 5);
  ChainState longer_fork = base;
  test::mine_blocks(longer_fork, config, test::make_key(3), 6);
  ChainState heavier_shorter = base;
  mine_fast_blocks(heavier_shorter, config, 4);
  ChainState lighter_shorter = base;
  test::mine_blocks(lighter_shorter, config, test::make_key(3), 3);
  ASSERT_GT(chain_work(heavier_shorter.blocks).value(), chain_work(own.blocks).value());
  ASSERT_LT(chain_work(lighter_shorter.blocks).value(), chain_work(own.blocks).value());

  struct Case {
    const char* name;
    const ChainState& peer;
    bool adopted;
    std::size_t branch;  // the peer's blocks above the shared ones
  };
  const Case cases[] = {
      {"the same chain", own, false, 0},
      {"a fork five blocks deep with more work", longer_fork, true, 6},
      {"a shorter fork with more work", heavier_shorter, true, 4},
      {"a shorter fork with less work", lighter_shorter, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = (dir.path() / "data").string();
    fs::remove_all(data);
    ASSERT_TRUE(save_chain_state(config, own).ok());
    CountingChainPeer peer(config, c.peer);
    const std::string config_path = (dir.path() / "client.toml").string();
    std::ofstream(config_path) << test::set_toml_value(base_text, "p2p", "bootnodes", "[" + quoted(peer.addr()) + "]");

    test::DaxdProcess sync(dir.path(), "sync", {"--config", config_path, "sync"});
    ASSERT_EQ(sync.wait_exit(60s), 0) << sync.out() << sync.err();
    peer.stop();
    EXPECT_EQ(report_member(sync.out(), "chains_adopted"), c.adopted ? 1u : 0u);
    const ChainState stored = load_chain_state(config).value();
    EXPECT_EQ(stored.blocks, c.adopted ? c.peer.blocks : own.blocks);
    // Only the branch moves, a few times at most; a peer on the own tip
    // serves no page at all.
    EXPECT_LE(peer.blocks(), 4 * c.branch);
    if (c.branch == 0) {
      EXPECT_EQ(peer.pages(), 0u);
    }
  }
}

}  // namespace
}  // namespace dax

// Three "daxd node" processes on 127.0.0.1, each with its own data directory
// and port, bootnodes pointing at each other; one-shot commands run beside
// them on their data directories. A block mined next to one node and a
// payment made next to another reach all three.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chain/serialize.hpp"
#include "consensus/chain_store.hpp"
#include "consensus/config_loader.hpp"
#include "support/chain_fixture.hpp"
#include "support/daemon_fixture.hpp"
#include "support/daxd_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wallet_fixture.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t kNodes = 3;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

class NetworkProcessesTest : public ::testing::Test {
 protected:
  NetworkProcessesTest() {
    for (std::size_t i = 0; i < kNodes; ++i) addrs[i] = "127.0.0.1:" + std::to_string(test::free_tcp_port());
    for (std::size_t i = 0; i < kNodes; ++i) {
      // The nodes dial both others; the one-shot commands beside them use a
      // budget of one peer, which keeps their synchronisation short.
      node_configs[i] = dir.write("node" + std::to_string(i) + ".toml", config_text(i, 2));
      client_configs[i] = dir.write("client" + std::to_string(i) + ".toml", config_text(i, 1));
    }
  }

  [[nodiscard]] std::string data_dir(std::size_t i) const { return (dir.path() / ("data" + std::to_string(i))).string(); }

  [[nodiscard]] std::string config_text(std::size_t i, std::size_t outbound) const {
    std::string text = test::slurp(std::string(DAX_SOURCE_DIR) + "/config/regtest.toml");
    text = test::set_toml_value(text, "node", "data_dir", quoted(data_dir(i)));
    text = test::set_toml_value(text, "p2p", "enabled", "true");
    text = test::set_toml_value(text, "p2p", "bind", quoted(addrs[i]));
    text = test::set_toml_value(text, "p2p", "connect_interval_secs", "1");
    text = test::set_toml_value(text, "p2p", "max_outbound_peers", std::to_string(outbound));
    std::string boot = "[";
    for (std::size_t j = 0; j < kNodes; ++j) {
      if (j == i) continue;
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

  std::unique_ptr<test::DaxdProcess> start_node(std::size_t i) {
    auto node = std::make_unique<test::DaxdProcess>(dir.path(), "node" + std::to_string(i),
                                                    std::vector<std::string>{"--config", node_configs[i], "node"});
    EXPECT_TRUE(node->started());
    EXPECT_TRUE(node->wait_for_output(
        [](const std::string& out) { return out.find("p2p status ") != std::string::npos; }, 15s))
        << node->out() << node->err();
    return node;
  }

  // Runs a one-shot command next to node `i` and gives its standard output.
  std::string run_client(std::size_t i, const std::string& name, const std::vector<std::string>& words) {
    std::vector<std::string> args{"--config", client_configs[i]};
    args.insert(args.end(), words.begin(), words.end());
    test::DaxdProcess client(dir.path(), name, args);
    EXPECT_EQ(client.wait_exit(120s), 0) << name << ": " << client.out() << client.err();
    return client.out();
  }

  // Waits until every node's latest status line shows `height` and `tip`.
  bool all_nodes_at(const std::vector<std::unique_ptr<test::DaxdProcess>>& nodes, std::uint32_t height,
                    const std::string& tip) {
    const std::string wanted = "p2p status height=" + std::to_string(height) + " tip=" + tip + " ";
    for (const auto& node : nodes) {
      const bool reached = node->wait_for_output(
          [&](const std::string& out) {
            const std::size_t last = out.rfind("p2p status ");
            return last != std::string::npos && out.compare(last, wanted.size(), wanted) == 0;
          },
          30s);
      if (!reached) return false;
    }
    return true;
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

  test::TempDir dir;
  std::array<std::string, kNodes> addrs;
  std::array<std::string, kNodes> node_configs;
  std::array<std::string, kNodes> client_configs;
};

TEST_F(NetworkProcessesTest, AMinedBlockAndAPaymentReachEveryNode) {
  // A common start: six blocks paying the payer's key, so its first coins
  // are mature, in every data directory; the payer's wallet beside node 1.
  const test::TestKey payer = test::make_key(61);
  const test::TestKey payee = test::make_key(62);
  ChainState start = new_chain_state(node_config(0)).value();
  test::mine_blocks(start, node_config(0), payer, 6);
  for (std::size_t i = 0; i < kNodes; ++i) ASSERT_TRUE(save_chain_state(node_config(i), start).ok());
  ASSERT_TRUE(save_wallet(node_config(1), test::wallet_of({payer})).ok());

  std::vector<std::unique_ptr<test::DaxdProcess>> nodes;
  for (std::size_t i = 0; i < kNodes; ++i) nodes.push_back(start_node(i));

  // Mined beside node 0: every node takes the block in.
  std::string out = run_client(0, "mine-1", {"mine", "1", payee.text});
  ASSERT_NE(out.find("mined height=7 hash="), std::string::npos) << out;
  const std::string tip7 = block_hash_hex(block_header_hash(stored_chain(0).blocks.back().header));
  EXPECT_TRUE(all_nodes_at(nodes, 7, tip7)) << nodes[0]->out() << nodes[1]->out() << nodes[2]->out();

  // A payment beside node 1 reaches every mempool.
  out = run_client(1, "send", {"send", payee.text, "2"});
  ASSERT_EQ(out.rfind("txid: ", 0), 0u) << out;
  const std::string txid = out.substr(6, 64);
  EXPECT_NE(out.find("relayed_to_peers: 1\n"), std::string::npos) << out;
  for (std::size_t i = 0; i < kNodes; ++i) {
    EXPECT_TRUE(stored_chain_becomes(i, [&](const ChainState& chain) {
      return chain.mempool.size() == 1 && block_hash_hex(transaction_id(chain.mempool[0])) == txid;
    })) << "node " << i;
  }

  // Mined beside node 2: the payment is confirmed everywhere.
  out = run_client(2, "mine-2", {"mine", "1", payee.text});
  ASSERT_NE(out.find("mined height=8 hash="), std::string::npos) << out;
  const ChainState mined = stored_chain(2);
  ASSERT_EQ(mined.blocks.size(), 9u);
  ASSERT_EQ(mined.blocks.back().transactions.size(), 2u);
  EXPECT_EQ(block_hash_hex(transaction_id(mined.blocks.back().transactions[1])), txid);
  const std::string tip8 = block_hash_hex(block_header_hash(mined.blocks.back().header));
  EXPECT_TRUE(all_nodes_at(nodes, 8, tip8)) << nodes[0]->out() << nodes[1]->out() << nodes[2]->out();
  for (std::size_t i = 0; i < kNodes; ++i) {
    EXPECT_TRUE(stored_chain_becomes(i, [&](const ChainState& chain) {
      return chain.blocks.size() == 9 && chain.mempool.empty();
    })) << "node " << i;
  }
  for (const auto& node : nodes) EXPECT_EQ(node->wait_exit(0ms), std::nullopt) << node->err();
}

}  // namespace
}  // namespace dax

// A dozen "daxd node" processes on 127.0.0.1 with few inbound slots, each
// bootstrapped from two others, left to fill their slots; then a newcomer
// node, a one-shot sync from an empty data directory and a mined block.
// Every node's status lines tell how many sessions it holds.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain/serialize.hpp"
#include "consensus/config_loader.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/daemon_fixture.hpp"
#include "support/daxd_process.hpp"
#include "support/temp_dir.hpp"

namespace dax {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMembers = 12;
constexpr std::size_t kMaxInbound = 4;
constexpr std::size_t kMaxOutbound = 3;
// The slots a node keeps for connections in their first seconds.
constexpr std::size_t kExtraSlots = 4;
constexpr std::uint32_t kHeight = 5;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string status_prefix(std::uint32_t height, const std::string& tip) {
  return "p2p status height=" + std::to_string(height) + " tip=" + tip + " ";
}

// Whether the latest status line in `out` starts with `prefix`.
bool latest_status_is(const std::string& out, const std::string& prefix) {
  const std::size_t last = out.rfind("p2p status ");
  return last != std::string::npos && out.compare(last, prefix.size(), prefix) == 0;
}

// The largest "active=N" of all status lines in `out`.
std::size_t most_sessions(const std::string& out) {
  std::size_t most = 0;
  for (std::size_t at = out.find(" active="); at != std::string::npos; at = out.find(" active=", at + 1))
    most = std::max<std::size_t>(most, std::stoul(out.substr(at + 8)));
  return most;
}

class MeshProcessesTest : public ::testing::Test {
 protected:
  MeshProcessesTest() {
    for (std::size_t i = 0; i <= kMembers; ++i) addrs.push_back("127.0.0.1:" + std::to_string(test::free_tcp_port()));
  }

  [[nodiscard]] std::string data_dir(const std::string& name) const { return (dir.path() / name).string(); }

  // A configuration "<file>.toml" of the network on data directory `data`,
  // listening on `bind`, with `boot` as its bootnodes.
  std::string write_config(const std::string& file, const std::string& data, const std::string& bind,
                           const std::vector<std::string>& boot, std::size_t outbound) {
    std::string text = test::slurp(std::string(DAX_SOURCE_DIR) + "/config/regtest.toml");
    text = test::set_toml_value(text, "node", "data_dir", quoted(data_dir(data)));
    text = test::set_toml_value(text, "p2p", "enabled", "true");
    text = test::set_toml_value(text, "p2p", "bind", quoted(bind));
    text = test::set_toml_value(text, "p2p", "connect_interval_secs", "1");
    text = test::set_toml_value(text, "p2p", "max_inbound_peers", std::to_string(kMaxInbound));
    text = test::set_toml_value(text, "p2p", "max_outbound_peers", std::to_string(outbound));
    std::string list = "[";
    for (const std::string& addr : boot) list += (list.size() > 1 ? ", " : "") + quoted(addr);
    text = test::set_toml_value(text, "p2p", "bootnodes", list + "]");
    return dir.write(file + ".toml", text);
  }

  // Member i is bootstrapped from the next two.
  std::string member_config(std::size_t i) {
    const std::string name = "member" + std::to_string(i);
    return write_config(name, name, addrs[i], {addrs[(i + 1) % kMembers], addrs[(i + 2) % kMembers]}, kMaxOutbound);
  }

  std::unique_ptr<test::DaxdProcess> start_node(const std::string& name, const std::string& config) {
    auto node =
        std::make_unique<test::DaxdProcess>(dir.path(), name, std::vector<std::string>{"--config", config, "node"});
    EXPECT_TRUE(node->started());
    return node;
  }

  test::TempDir dir;
  std::vector<std::string> addrs;
};

TEST_F(MeshProcessesTest, AFullNetworkTakesNewcomersAndCarriesABlockToEveryNode) {
  std::vector<std::string> configs;
  for (std::size_t i = 0; i < kMembers; ++i) configs.push_back(member_config(i));
  const NodeConfig config = load_node_config(configs[0]).value();
  ChainState start = new_chain_state(config).value();
  test::mine_blocks(start, config, test::make_key(71), kHeight);
  const std::string tip = block_hash_hex(block_header_hash(start.blocks.back().header));
  for (const std::string& path : configs) ASSERT_TRUE(save_chain_state(load_node_config(path).value(), start).ok());

  std::vector<std::unique_ptr<test::DaxdProcess>> nodes;
  for (std::size_t i = 0; i < kMembers; ++i) nodes.push_back(start_node("member" + std::to_string(i), configs[i]));
  for (const auto& node : nodes)
    ASSERT_TRUE(node->wait_for_output(
        [&](const std::string& out) { return latest_status_is(out, status_prefix(kHeight, tip)); }, 15s))
        << node->out() << node->err();
  // The members learn each other's addresses and fill their slots.
  std::this_thread::sleep_for(8s);

  // A newcomer bootstrapped from two members reaches the tip.
  const auto joined = Clock::now();
  nodes.push_back(start_node(
      "newcomer", write_config("newcomer", "newcomer", addrs[kMembers], {addrs[0], addrs[1]}, kMaxOutbound)));
  EXPECT_TRUE(nodes.back()->wait_for_output(
      [&](const std::string& out) { return latest_status_is(out, status_prefix(kHeight, tip)); }, 10s))
      << nodes.back()->out() << nodes.back()->err();
  const auto join_time = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - joined);

  // A one-shot sync from an empty data directory.
  const std::string sync_config = write_config("fresh", "fresh", "127.0.0.1:1", {addrs[3], addrs[4]}, kMaxOutbound);
  const auto synced = Clock::now();
  test::DaxdProcess sync(dir.path(), "sync", {"--config", sync_config, "sync"});
  EXPECT_EQ(sync.wait_exit(20s), 0) << sync.out() << sync.err();
  const auto sync_time = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - synced);
  EXPECT_NE(sync.out().find("\"height\": " + std::to_string(kHeight)), std::string::npos) << sync.out();
  EXPECT_LE(sync_time, 5s);

  // A block mined beside one member reaches every node.
  const std::string mine_config = write_config("miner6", "member6", "127.0.0.1:1", {addrs[7], addrs[8]}, 2);
  test::DaxdProcess mine(dir.path(), "mine", {"--config", mine_config, "mine", "1", test::make_key(72).text});
  ASSERT_EQ(mine.wait_exit(60s), 0) << mine.out() << mine.err();
  const auto mined = Clock::now();
  const std::string tip6 = block_hash_hex(
      block_header_hash(load_chain_state(load_node_config(mine_config).value()).value().blocks.back().header));
  for (const auto& node : nodes) {
    const auto left = 10s - (Clock::now() - mined);
    EXPECT_TRUE(node->wait_for_output(
        [&](const std::string& out) { return latest_status_is(out, status_prefix(kHeight + 1, tip6)); },
        std::chrono::duration_cast<std::chrono::milliseconds>(std::max<Clock::duration>(left, 0s))))
        << node->out();
  }

  // Never more sessions than the members' slots, the newcomers' extra slots
  // and the outbound limit.
  const std::size_t limit = kMaxInbound + kExtraSlots + kMaxOutbound;
  for (const auto& node : nodes) {
    EXPECT_LE(most_sessions(node->out()), limit) << node->out();
    EXPECT_EQ(node->wait_exit(0ms), std::nullopt) << node->err();
  }
  std::printf("newcomer at the tip after %lld ms, sync took %lld ms\n", static_cast<long long>(join_time.count()),
              static_cast<long long>(sync_time.count()));
}

}  // namespace
}  // namespace dax

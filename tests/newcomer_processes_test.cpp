// A newcomer joins a chain: a "daxd node" with an empty data directory and
// one bootnode, a "daxd node" holding a few thousand blocks, both on
// 127.0.0.1. It reaches the bootnode's tip having written its chain to disk
// a few times at most, not once per page. And when its only peer is killed
// part way and comes back, the rest it takes is in its file, as its status
// line tells, also after a stop by SIGINT or SIGTERM.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "chain/serialize.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/config_loader.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/daemon_fixture.hpp"
#include "support/daxd_process.hpp"
#include "support/temp_dir.hpp"

namespace dax {
namespace {

using namespace std::chrono_literals;

std::string toml_string(const std::string& text) { return "\"" + text + "\""; }

// A field of /proc/PID/io; none when it cannot be read.
std::optional<std::uint64_t> io_field(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == name + ":") return value;
  return std::nullopt;
}

struct NodeFiles {
  std::string data;
  std::string config;
};

class NewcomerProcessTest : public ::testing::Test {
 protected:
  NodeFiles node_files(const std::string& name, const std::string& bind, const std::vector<std::string>& boot,
                       const std::string& advertise = "") {
    NodeFiles files{(dir.path() / name).string(), {}};
    std::string text = test::slurp(std::string(DAX_SOURCE_DIR) + "/config/regtest.toml");
    text = test::set_toml_value(text, "node", "data_dir", toml_string(files.data));
    text = test::set_toml_value(text, "p2p", "enabled", "true");
    text = test::set_toml_value(text, "p2p", "bind", toml_string(bind));
    text = test::set_toml_value(text, "p2p", "connect_interval_secs", "1");
    text = test::set_toml_value(text, "p2p", "advertise_addr", toml_string(advertise));
    std::string list = "[";
    for (const std::string& addr : boot) list += (list.size() > 1 ? ", " : "") + toml_string(addr);
    text = test::set_toml_value(text, "p2p", "bootnodes", list + "]");
    files.config = dir.write(name + ".toml", text);
    return files;
  }

  std::unique_ptr<test::DaxdProcess> start_node(const std::string& name, const NodeFiles& files) {
    auto node = std::make_unique<test::DaxdProcess>(dir.path(), name,
                                                    std::vector<std::string>{"--config", files.config, "node"});
    EXPECT_TRUE(node->started());
    return node;
  }

  // The node's status line for `chain`'s tip, up to the peer counts.
  static std::string status_at(const ChainState& chain) {
    return "p2p status height=" + std::to_string(tip_height(chain)) + " tip=" + block_hash_hex(tip_hash(chain)) + " ";
  }

  static bool wait_for_status(const test::DaxdProcess& node, const std::string& status) {
    return node.wait_for_output([&](const std::string& out) { return out.find(status) != std::string::npos; }, 120s);
  }

  // The blocks of `files`' "chain.json" once it holds `count`, else when
  // `limit` has passed.
  static std::size_t wait_for_file_blocks(const NodeFiles& files, std::size_t count, std::chrono::seconds limit) {
    const NodeConfig config = load_node_config(files.config).value();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t blocks = 0;
    for (;;) {
      if (auto loaded = load_chain_state_shared(config); loaded.ok()) blocks = loaded.value()->blocks.size();
      if (blocks >= count || std::chrono::steady_clock::now() >= deadline) return blocks;
      std::this_thread::sleep_for(100ms);
    }
  }

  // The "height" that "daxd info" gives for `files`' data directory.
  std::int64_t info_height(const NodeFiles& files, const std::string& name) {
    test::DaxdProcess info(dir.path(), name, {"--config", files.config, "info"});
    if (info.wait_exit(60s) != 0) return -1;
    return nlohmann::json::parse(info.out()).at("height").get<std::int64_t>();
  }

  test::TempDir dir;
};

TEST_F(NewcomerProcessTest, ANewcomerReachesTheTipWritingAtMostThreeTimesTheFinalFile) {
  const std::string boot_addr = "127.0.0.1:" + std::to_string(test::free_tcp_port());
  const NodeFiles boot = node_files("boot", boot_addr, {});
  const NodeConfig config = load_node_config(boot.config).value();
  // Fifteen pages of the shipped page size.
  ChainState chain = new_chain_state(config).value();
  test::mine_blocks(chain, config, test::make_key(1), 3000);
  ASSERT_TRUE(save_chain_state(config, chain).ok());
  const std::string tip = "p2p status height=3000 tip=" + block_hash_hex(tip_hash(chain)) + " ";
  const auto bootnode = start_node("boot", boot);
  ASSERT_TRUE(
      bootnode->wait_for_output([&](const std::string& out) { return out.find(tip) != std::string::npos; }, 60s))
      << bootnode->out() << bootnode->err();

  const NodeFiles newcomer_files =
      node_files("newcomer", "127.0.0.1:" + std::to_string(test::free_tcp_port()), {boot_addr});
  const auto newcomer = start_node("newcomer", newcomer_files);
  ASSERT_TRUE(
      newcomer->wait_for_output([&](const std::string& out) { return out.find(tip) != std::string::npos; }, 120s))
      << newcomer->out() << newcomer->err();
  // The last page is a full one: the save follows the peer's empty answer.
  const NodeConfig newcomer_config = load_node_config(newcomer_files.config).value();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (load_chain_state(newcomer_config).value().blocks.size() < chain.blocks.size() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  const std::optional<std::uint64_t> written = io_field(newcomer->pid(), "write_bytes");
  ASSERT_TRUE(written.has_value());

  EXPECT_EQ(load_chain_state(newcomer_config).value().blocks, chain.blocks);
  const auto final_size = std::filesystem::file_size(std::filesystem::path(newcomer_files.data) / "chain.json");
  EXPECT_LE(*written, 3 * final_size) << "final file " << final_size;
}

// Both newcomers hold more than half of the chain already, as a newcomer's
// file does once the session with a peer killed after half its pages has
// saved them: the rest comes in full pages kept back until the run's end,
// and the last one is full too, so only that end writes it.
TEST_F(NewcomerProcessTest, WhatTheStatusLineToldAfterThePeerCameBackIsInTheFile) {
  const std::string boot_addr = "127.0.0.1:" + std::to_string(test::free_tcp_port());
  const NodeFiles boot = node_files("boot", boot_addr, {});
  const NodeConfig config = load_node_config(boot.config).value();
  ChainState chain = new_chain_state(config).value();
  test::mine_blocks(chain, config, test::make_key(1), 4000);
  ASSERT_TRUE(save_chain_state(config, chain).ok());
  const std::size_t seeded = 2201;
  ASSERT_LT(chain.blocks.size(), 2 * seeded);
  ASSERT_EQ((chain.blocks.size() - seeded) % config.p2p.max_blocks_per_message, 0u);

  struct Newcomer {
    std::string name;
    int stop_signal = 0;
    NodeFiles files;
    std::unique_ptr<test::DaxdProcess> node;
  };
  // The one stopped at once first: the other's wait gives it no time.
  std::vector<Newcomer> newcomers(2);
  newcomers[0].name = "stopped";
  newcomers[0].stop_signal = SIGTERM;
  newcomers[1].name = "running";
  newcomers[1].stop_signal = SIGINT;
  for (Newcomer& n : newcomers) {
    n.files = node_files(n.name, "127.0.0.1:" + std::to_string(test::free_tcp_port()), {boot_addr});
    const NodeConfig own = load_node_config(n.files.config).value();
    ChainState half = new_chain_state(own).value();
    half.blocks.assign(chain.blocks.begin(), chain.blocks.begin() + static_cast<std::ptrdiff_t>(seeded));
    half = build_candidate_chain(half.blocks, own).value();
    ASSERT_TRUE(save_chain_state(own, half).ok());
  }

  auto bootnode = start_node("boot", boot);
  ASSERT_TRUE(wait_for_status(*bootnode, status_at(chain))) << bootnode->out() << bootnode->err();
  for (Newcomer& n : newcomers) n.node = start_node(n.name, n.files);
  // Killed once a newcomer is talking to it, wherever its pages are.
  ASSERT_TRUE(newcomers[0].node->wait_for_output(
      [](const std::string& out) { return out.find(" active=1") != std::string::npos; }, 60s))
      << newcomers[0].node->out();
  ASSERT_EQ(::kill(bootnode->pid(), SIGKILL), 0);
  ASSERT_TRUE(bootnode->wait_signalled(10s).has_value());
  std::this_thread::sleep_for(1s);
  bootnode = start_node("boot-again", boot);

  for (Newcomer& n : newcomers) {
    SCOPED_TRACE(n.name);
    ASSERT_TRUE(wait_for_status(*n.node, status_at(chain))) << n.node->out() << n.node->err();
    if (n.stop_signal == SIGINT) {
      // Running on, it writes what it told.
      EXPECT_EQ(wait_for_file_blocks(n.files, chain.blocks.size(), 30s), chain.blocks.size());
    }
    // Stopped right after telling the tip, it leaves the tip on disk.
    ASSERT_EQ(::kill(n.node->pid(), n.stop_signal), 0);
    EXPECT_EQ(n.node->wait_signalled(60s), n.stop_signal) << n.node->err();
    EXPECT_EQ(info_height(n.files, n.name + "-info"), static_cast<std::int64_t>(tip_height(chain)));
  }
}

// The inode of a file, 0 while there is none: every replacement by rename
// gives it a new one.
std::uint64_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// Three bootnodes hold the same chain, one of them mining a block every half
// second while a newcomer that advertises its address joins all three: the
// peers' relays reach it while it is far behind. It reaches the moving tip
// replacing "chain.json" no more often than the doubling rule allows for the
// catch-up, plus once for each block that arrives when it is at the tip.
TEST_F(NewcomerProcessTest, ANewcomerToAMovingNetworkSavesByTheDoublingRule) {
  std::vector<std::string> addrs;
  for (int i = 0; i < 3; ++i) addrs.push_back("127.0.0.1:" + std::to_string(test::free_tcp_port()));
  std::vector<NodeFiles> peers;
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    std::vector<std::string> others;
    for (const std::string& a : addrs)
      if (a != addrs[i]) others.push_back(a);
    peers.push_back(node_files("peer" + std::to_string(i), addrs[i], others, addrs[i]));
  }
  const NodeConfig config = load_node_config(peers[0].config).value();
  ChainState chain = new_chain_state(config).value();
  test::mine_blocks(chain, config, test::make_key(1), 4000);
  for (const NodeFiles& p : peers) ASSERT_TRUE(save_chain_state(load_node_config(p.config).value(), chain).ok());
  std::vector<std::unique_ptr<test::DaxdProcess>> nodes;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    nodes.push_back(start_node("peer" + std::to_string(i), peers[i]));
    ASSERT_TRUE(wait_for_status(*nodes.back(), status_at(chain))) << nodes.back()->err();
  }

  constexpr int kMined = 12;
  std::atomic<int> mined{0};
  std::thread miner([&] {
    for (int i = 0; i < kMined; ++i) {
      test::DaxdProcess mine(dir.path(), "mine-" + std::to_string(i),
                             {"--config", peers[0].config, "mine", "1", test::make_key(1).text});
      if (mine.wait_exit(60s) == 0) ++mined;
      std::this_thread::sleep_for(500ms);
    }
  });
  const std::string new_addr = "127.0.0.1:" + std::to_string(test::free_tcp_port());
  const NodeFiles newcomer_files = node_files("newcomer", new_addr, addrs, new_addr);
  const std::string new_file = newcomer_files.data + "/chain.json";
  // Joins once the network has begun to move.
  while (mined.load() < 2) std::this_thread::sleep_for(10ms);
  const auto newcomer = start_node("newcomer", newcomer_files);
  std::size_t replaced = 0;
  std::uint64_t inode = 0;
  auto watch = [&] {
    if (const std::uint64_t now = inode_of(new_file); now != inode && now != 0) {
      inode = now;
      ++replaced;
    }
  };
  while (mined.load() < kMined) {
    watch();
    std::this_thread::sleep_for(1ms);
  }
  miner.join();
  ASSERT_EQ(mined.load(), kMined);
  const ChainState final_chain = load_chain_state(config).value();
  const NodeConfig newcomer_config = load_node_config(newcomer_files.config).value();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool level = false;
  while (!level && std::chrono::steady_clock::now() < deadline) {
    watch();
    if (auto loaded = load_chain_state_shared(newcomer_config); loaded.ok())
      level = loaded.value()->blocks == final_chain.blocks;
    if (!level) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(level) << newcomer->out() << newcomer->err();

  // The first page's save, one per doubling from there to the tip, the save
  // at the end of the catch-up, and one for each block that may find the
  // newcomer at the tip.
  const std::size_t pages = final_chain.blocks.size() / config.p2p.max_blocks_per_message;
  EXPECT_LE(replaced, 2 + std::bit_width(pages) + kMined) << newcomer->out() << newcomer->err();
}

}  // namespace
}  // namespace dax

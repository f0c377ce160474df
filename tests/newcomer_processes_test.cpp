// A newcomer joins a chain: a "daxd node" with an empty data directory and
// one bootnode, a "daxd node" holding a few thousand blocks, both on
// 127.0.0.1. It reaches the bootnode's tip having written its chain to disk
// a few times at most, not once per page.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chain/serialize.hpp"
#include "consensus/chain_store.hpp"
#include "consensus/config_loader.hpp"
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
  NodeFiles node_files(const std::string& name, const std::string& bind, const std::vector<std::string>& boot) {
    NodeFiles files{(dir.path() / name).string(), {}};
    std::string text = test::slurp(std::string(DAX_SOURCE_DIR) + "/config/regtest.toml");
    text = test::set_toml_value(text, "node", "data_dir", toml_string(files.data));
    text = test::set_toml_value(text, "p2p", "enabled", "true");
    text = test::set_toml_value(text, "p2p", "bind", toml_string(bind));
    text = test::set_toml_value(text, "p2p", "connect_interval_secs", "1");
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

}  // namespace
}  // namespace dax

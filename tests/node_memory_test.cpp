// What "daxd node" processes hold in memory under traffic: six nodes with few
// slots on a chain of megabytes, fed a payment every second and a block every
// two by this process, each block and payment relayed on among the nodes.
// Every save and page of that work is transient; what a node holds at the end
// stays near its chain.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain/serialize.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/config_loader.hpp"
#include "consensus/validation.hpp"
#include "p2p/exchange/relay.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/daemon_fixture.hpp"
#include "support/daxd_process.hpp"
#include "support/temp_dir.hpp"

namespace dax {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kNodes = 6;
constexpr int kChainBlocks = 1500;
// A payment a second and a block every other for this long; the first
// sample is taken after kEarly.
constexpr auto kTraffic = 60s;
constexpr auto kEarly = 20s;
constexpr std::uint64_t kMB = 1024 * 1024;

// Under AddressSanitizer freed memory waits in its quarantine, so a node's
// RSS tells nothing of what it holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif
// Under ThreadSanitizer a node's RSS holds the checker's shadow of its
// memory: the traffic still runs, for the races, but the bounds are the
// ordinary build's.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The resident size of process `pid` in bytes, from /proc.
std::uint64_t resident_bytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

class NodeMemoryProcessesTest : public ::testing::Test {
 protected:
  NodeMemoryProcessesTest() {
    for (std::size_t i = 0; i < kNodes; ++i) addrs.push_back("127.0.0.1:" + std::to_string(test::free_tcp_port()));
  }

  [[nodiscard]] std::string data_dir(const std::string& name) const { return (dir.path() / name).string(); }

  std::string write_config(const std::string& name, const std::string& bind, const std::vector<std::string>& boot) {
    std::string text = test::slurp(std::string(DAX_SOURCE_DIR) + "/config/regtest.toml");
    text = test::set_toml_value(text, "node", "data_dir", quoted(data_dir(name)));
    text = test::set_toml_value(text, "p2p", "bind", quoted(bind));
    text = test::set_toml_value(text, "p2p", "connect_interval_secs", "1");
    text = test::set_toml_value(text, "p2p", "max_inbound_peers", "4");
    text = test::set_toml_value(text, "p2p", "max_outbound_peers", "3");
    std::string list = "[";
    for (const std::string& addr : boot) list += (list.size() > 1 ? ", " : "") + quoted(addr);
    text = test::set_toml_value(text, "p2p", "bootnodes", list + "]");
    return dir.write(name + ".toml", text);
  }

  [[nodiscard]] std::uint64_t file_bytes(std::size_t node) const {
    return std::filesystem::file_size(dir.path() / ("node" + std::to_string(node)) / "chain.json");
  }

  test::TempDir dir;
  std::vector<std::string> addrs;
};

TEST_F(NodeMemoryProcessesTest, NodesUnderTrafficHoldMemoryNearTheirChain) {
  if (kAddressSanitizer) GTEST_SKIP() << "RSS under AddressSanitizer includes its quarantine";
  std::vector<std::string> configs;
  for (std::size_t i = 0; i < kNodes; ++i)
    configs.push_back(
        write_config("node" + std::to_string(i), addrs[i], {addrs[(i + 1) % kNodes], addrs[(i + 2) % kNodes]}));
  // This process mines on a data directory of its own and hands each block
  // and payment to two of the nodes.
  NodeConfig feeder = load_node_config(write_config("feeder", "127.0.0.1:1", {})).value();
  const test::TestKey miner = test::make_key(81);
  const test::TestKey payee = test::make_key(82);
  ChainState chain = new_chain_state(feeder).value();
  test::mine_blocks(chain, feeder, miner, kChainBlocks);
  ASSERT_TRUE(save_chain_state(feeder, chain).ok());
  for (const std::string& path : configs) ASSERT_TRUE(save_chain_state(load_node_config(path).value(), chain).ok());

  std::vector<std::unique_ptr<test::DaxdProcess>> nodes;
  for (std::size_t i = 0; i < kNodes; ++i) {
    nodes.push_back(std::make_unique<test::DaxdProcess>(dir.path(), "node" + std::to_string(i),
                                                        std::vector<std::string>{"--config", configs[i], "node"}));
    ASSERT_TRUE(nodes.back()->started());
  }
  std::this_thread::sleep_for(5s);

  const std::uint64_t fee = feeder.mempool.min_relay_fee_atoms;
  std::vector<Transaction> pending;
  std::uint32_t next_coin = 1;  // the coinbase of this height is spent next
  std::vector<std::uint64_t> early_rss(kNodes), early_file(kNodes);
  bool sampled = false;
  const auto began = std::chrono::steady_clock::now();
  for (int tick = 0; std::chrono::steady_clock::now() - began < kTraffic; ++tick) {
    feeder.p2p.bootnodes = {addrs[tick % kNodes], addrs[(tick + 3) % kNodes]};
    const Transaction& coinbase = chain.blocks[next_coin++].transactions[0];
    const std::uint64_t value = coinbase.outputs[0].value;
    Transaction tx =
        test::signed_tx({test::output_of(coinbase, 0)},
                        {TxOut{value / 2, payee.script}, TxOut{value - value / 2 - fee, miner.script}}, miner);
    (void)p2p::broadcast_transaction(feeder, tx);
    pending.push_back(std::move(tx));
    if (tick % 2 == 1) {
      Block block = test::next_block(chain, feeder, miner, pending, fee * pending.size());
      ASSERT_TRUE(connect_block(chain, block, feeder).ok());
      pending.clear();
      ASSERT_TRUE(save_chain_state(feeder, chain).ok());
      (void)p2p::relay_found_block(feeder, block);
    }
    if (!sampled && std::chrono::steady_clock::now() - began >= kEarly) {
      sampled = true;
      for (std::size_t i = 0; i < kNodes; ++i) {
        early_rss[i] = resident_bytes(nodes[i]->pid());
        early_file[i] = file_bytes(i);
      }
    }
    std::this_thread::sleep_until(began + (tick + 1) * 1s);
  }
  const int ticks = static_cast<int>((std::chrono::steady_clock::now() - began) / 1s);
  std::this_thread::sleep_for(3s);

  std::printf("traffic for %d s up to height %zu\n", ticks, chain.blocks.size() - 1);
  const std::string tip = block_hash_hex(block_header_hash(chain.blocks.back().header));
  for (std::size_t i = 0; i < kNodes; ++i) {
    ASSERT_EQ(nodes[i]->wait_exit(0ms), std::nullopt) << nodes[i]->err();
    // What stays resident: a node still taking in the last block maps the
    // file for a moment, which a loaded machine can stretch past the pause.
    std::uint64_t rss = resident_bytes(nodes[i]->pid());
    for (int look = 0; look < 4; ++look) {
      std::this_thread::sleep_for(300ms);
      rss = std::min(rss, resident_bytes(nodes[i]->pid()));
    }
    const std::uint64_t file = file_bytes(i);
    const std::uint64_t growth = file > early_file[i] ? file - early_file[i] : 0;
    std::printf("node%zu: RSS %.1f MB early, %.1f MB at the end; chain.json %.2f MB\n", i,
                static_cast<double>(early_rss[i]) / kMB, static_cast<double>(rss) / kMB,
                static_cast<double>(file) / kMB);
    if (!kThreadSanitizer) {
      EXPECT_LE(rss, 3 * file + 48 * kMB) << "node" << i;
      EXPECT_LE(rss, early_rss[i] * 13 / 10 + growth) << "node" << i;
    }
    EXPECT_NE(nodes[i]->out().find("height=" + std::to_string(chain.blocks.size() - 1) + " tip=" + tip),
              std::string::npos)
        << "node" << i << " did not reach the tip";
  }
}

}  // namespace
}  // namespace dax

// "daxd node" as a process on 127.0.0.1: its start lines and status lines, the
// starts it refuses, and a one-shot "mine" on the same data directory.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "platform/net.hpp"
#include "support/chain_fixture.hpp"
#include "support/node_daemon_fixture.hpp"

namespace dax {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class DaxdNodeTest : public test::NodeDaemonTest {
 protected:
  [[nodiscard]] std::string genesis_hex() const {
    return block_hash_hex(block_header_hash(build_genesis_block(config()).value().header));
  }
};

TEST_F(DaxdNodeTest, PrintsItsStartLinesThenAStatusLineEveryPass) {
  test::DaxdProcess node = start("node", {"node"});
  ASSERT_TRUE(node.started());
  ASSERT_TRUE(node.wait_for_output([](const std::string& out) { return count_of(out, "p2p status ") >= 2; }, 10s))
      << node.out() << node.err();
  const std::string status = "p2p status height=0 tip=" + genesis_hex() + " peers=0 active=0\n";
  EXPECT_EQ(node.out().rfind("DAX P2P node listening on " + bind +
                                 "\n"
                                 "Network=regtest advertise_addr= automatic_discovery=dns public_seed_domains=0\n" +
                                 status + status,
                             0),
            0u)
      << node.out();
  EXPECT_EQ(node.wait_exit(0ms), std::nullopt);
}

TEST_F(DaxdNodeTest, RefusedStartsEndTheRunWithTheirError) {
  const platform::TcpListener taken = platform::TcpListener::bind(bind).value();
  test::DaxdProcess in_use = start("in-use", {"node"});
  EXPECT_EQ(in_use.wait_exit(10s), 1);
  EXPECT_EQ(in_use.err(), "error: failed to bind p2p listener on " + bind + ": Address already in use (os error 98)\n");
  EXPECT_EQ(in_use.out(), "");

  fs::remove_all(data_dir());
  set_config("p2p", "enabled", "false");
  test::DaxdProcess off = start("off", {"node"});
  EXPECT_EQ(off.wait_exit(10s), 1);
  EXPECT_EQ(off.err(), "error: p2p.enabled=false in config; set it true for node mode\n");
  EXPECT_EQ(off.out(), "");
  // Nothing was loaded: no data directory was made.
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(DaxdNodeTest, ABlockMinedBesideTheNodeIsTakenInWithoutARewrite) {
  test::DaxdProcess node = start("node", {"node"});
  ASSERT_TRUE(
      node.wait_for_output([](const std::string& out) { return out.find("p2p status ") != std::string::npos; }, 10s))
      << node.err();

  test::DaxdProcess mine = start("mine", {"mine", "1", test::make_key(1).text});
  ASSERT_EQ(mine.wait_exit(20s), 0) << mine.out() << mine.err();
  const std::string mined = chain_text();
  const fs::file_time_type written = fs::last_write_time(chain_path());
  const std::string tip = block_hash_hex(tip_hash(chain()));

  const std::string taken_in = "p2p status height=1 tip=" + tip + " ";
  ASSERT_TRUE(node.wait_for_output([&](const std::string& out) { return count_of(out, taken_in) >= 2; }, 10s))
      << node.out() << node.err();
  EXPECT_EQ(chain_text(), mined);
  EXPECT_EQ(fs::last_write_time(chain_path()), written);
}

}  // namespace
}  // namespace dax

/*
 * Checks how a node settles its id, the address it advertises and the address it mines to. Files
 * are written to a temporary directory and loaded back, while route lookups mostly go through
 * lambdas put in RouteProbe, so the outcome does not hang on the machine's network. Each table
 * runs from input that is accepted to input that is ignored or replaced.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "p2p/peers/node_identity.hpp"
#include "support/chain_fixture.hpp"
#include "support/temp_dir.hpp"

namespace dax::p2p {
namespace {

// An empty string passes too, so callers check the length as well.
bool is_lower_hex(const std::string& s) { return s.find_first_not_of("0123456789abcdef") == std::string::npos; }

TEST(NodeIdentityTest, NodeIdIsKeptWhenValidAndReplacedOtherwise) {
  test::TempDir tmp;
  const std::string dir = (tmp.path() / "a" / "b").string();
  const std::string file = dir + "/node_id";

  // No directory yet: created, with an id and no line end.
  std::string fresh = load_or_create_node_id(dir).value();
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_TRUE(is_lower_hex(fresh));
  EXPECT_EQ(test::slurp(file), fresh);
  EXPECT_EQ(load_or_create_node_id(dir).value(), fresh);

  // Outer whitespace is cut, but case and length are kept: 16 digits are enough, and 36 are not
  // shortened to the 32 of a fresh id.
  const std::pair<std::string, std::string> kept[] = {
      {"0123456789abcdef\n", "0123456789abcdef"},
      {" 0123456789ABCDEF ", "0123456789ABCDEF"},
      {"0123456789abcdef0123456789abcdef0123", "0123456789abcdef0123456789abcdef0123"},
  };
  for (const auto& [text, id] : kept) {
    std::ofstream(file, std::ios::binary) << text;
    EXPECT_EQ(load_or_create_node_id(dir).value(), id);
  }
  // Fifteen digits, a letter beyond f, a blank inside and bytes that are not text each lead to a
  // new id, which also replaces the file.
  for (const std::string replaced : {"0123456789abcde", "0123456789abcdeg", "0123456789ab cdef", "\xff\xfe"}) {
    std::ofstream(file, std::ios::binary) << replaced;
    std::string id = load_or_create_node_id(dir).value();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_TRUE(is_lower_hex(id));
    EXPECT_EQ(test::slurp(file), id);
  }
}

TEST(NodeIdentityTest, DetectionProbesBootnodesThenTheFallbackTarget) {
  std::vector<std::string> probed;
  RouteProbe route;
  route.fallback_target = "127.0.0.1:9";
  std::optional<platform::Ipv4Addr> answer;
  // Each target is recorded, so the list shows both the order of the search and where it stops.
  // The answer is captured by reference, so setting it later changes what port 2 gives.
  route.probe = [&](const platform::SocketAddress& target) {
    probed.push_back(target.to_string());
    return target.port() == 2 ? answer : std::nullopt;
  };

  EXPECT_FALSE(detect_local_ip({}, route).has_value());
  EXPECT_EQ(probed, std::vector<std::string>{"127.0.0.1:9"});

  probed.clear();
  answer = platform::Ipv4Addr{{192, 0, 2, 10}};
  // An entry without a port is skipped unprobed, and the scheme and outer blanks are removed. Port
  // 2 answers, so neither port 3 nor the fallback is asked.
  auto ip = detect_local_ip({"no port", "tcp://127.0.0.1:1", " [::1]:2 ", "127.0.0.1:3"}, route);
  ASSERT_TRUE(ip.has_value());
  EXPECT_EQ(ip->to_string(), "192.0.2.10");
  EXPECT_EQ(probed, (std::vector<std::string>{"127.0.0.1:1", "[::1]:2"}));

  // The real probe aimed at this machine finds only loopback, which does not count.
  RouteProbe local;
  local.fallback_target = "127.0.0.1:9";
  EXPECT_FALSE(detect_local_ip({"127.0.0.1:1"}, local).has_value());
}

TEST(NodeIdentityTest, AdvertisedAddress) {
  NodeConfig config = test::regtest_config();
  RouteProbe detected;
  detected.probe = [](const platform::SocketAddress&) { return platform::Ipv4Addr{{192, 0, 2, 10}}; };
  RouteProbe nothing;
  nothing.probe = [](const platform::SocketAddress&) { return std::optional<platform::Ipv4Addr>{}; };

  struct Case {
    std::string advertise;
    std::string bind;
    const RouteProbe* route;
    std::string expected;
  };
  // A set advertise address wins, trimmed and without its scheme. Otherwise the bind address
  // decides: a concrete one is used as it is, loopback gives nothing, and an unspecified one takes
  // the detected IP with the bind port. A host name or a leading blank in the bind text gives
  // nothing, even where a probe would answer.
  const Case cases[] = {
      {" tcp://203.0.113.7:17444 ", "127.0.0.1:1", &nothing, "203.0.113.7:17444"},
      {"", "127.0.0.1:17444", &detected, ""},
      {"", "198.51.100.4:17444", &nothing, "198.51.100.4:17444"},
      {"", "0.0.0.0:17444", &detected, "192.0.2.10:17444"},
      {"", "[::]:17444", &detected, "192.0.2.10:17444"},
      {"", "0.0.0.0:17444", &nothing, ""},
      {"", "node.example:17444", &detected, ""},
      {"", " 198.51.100.4:17444", &detected, ""},
      {"", "[fe80::1%2]:17444", &nothing, "[fe80::1%2]:17444"},
  };
  for (const auto& c : cases) {
    config.p2p.advertise_addr = c.advertise;
    config.p2p.bind = c.bind;
    EXPECT_EQ(advertised_addr(config, *c.route), c.expected) << c.advertise << " / " << c.bind;
  }
}

TEST(NodeIdentityTest, EffectiveMinerAddress) {
  test::TempDir tmp;
  NodeConfig config = test::regtest_config();
  config.node.data_dir = tmp.path().string();
  const std::string file = (tmp.path() / "node-identity.json").string();

  EXPECT_FALSE(effective_miner_address(config).has_value());  // no file
  // The address may stand in an object or as the only item of an array, and other fields are
  // ignored. A blank value, a wrong type, a repeated key or text after the document gives no
  // address rather than an error.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"{\n  \"miner_address\": \"  rdax1abc \"\n}", "rdax1abc"},
      {R"(["rdax1abc"])", "rdax1abc"},
      {R"({"miner_address":"rdax1abc","other":1})", "rdax1abc"},
      {"{}", std::nullopt},
      {R"({"miner_address":"  "})", std::nullopt},
      {R"({"miner_address":5})", std::nullopt},
      {R"({"miner_address":"a","miner_address":"b"})", std::nullopt},
      {R"({"miner_address":"a"} x)", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    std::ofstream(file, std::ios::binary) << text;
    EXPECT_EQ(effective_miner_address(config), expected) << text;
  }
  // The configured address wins without the file being read.
  std::ofstream(file, std::ios::binary) << "{\"miner_address\":\"from-file\"}";
  config.mining.miner_address = " rdax1configured ";
  EXPECT_EQ(effective_miner_address(config), "rdax1configured");
}

}  // namespace
}  // namespace dax::p2p

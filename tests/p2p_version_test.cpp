/*
 * Checks how a node describes its chain to a peer and how it judges the description a peer sends
 * back. Each test builds a fresh regtest chain on disk-backed settings, then passes the
 * configuration and a span of blocks to the message builders. Results are compared directly, or
 * written through one end of a socket pair and read from the other. Tests change the fixture's
 * configuration as they go, so later assertions depend on the earlier edits in the same test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "p2p/wire/framing.hpp"
#include "p2p/wire/peer_identity.hpp"
#include "p2p/exchange/own_version.hpp"
#include "p2p/wire/version_messages.hpp"
#include "support/chain_fixture.hpp"
#include "support/socket_pair.hpp"
#include "support/temp_dir.hpp"

namespace dax::p2p {
namespace {

// Members initialise in declaration order, and the order matters: config reads the path of tmp,
// state is built and mined from config, and genesis_hash reads the first block of state.
struct ChainFixture {
  test::TempDir tmp;
  NodeConfig config = [this] {
    NodeConfig c = test::regtest_config();
    c.node.data_dir = tmp.path().string();
    return c;
  }();
  RouteProbe route = [] {
    RouteProbe r;
    // The probe reports no address, so the expected listen address cannot vary with the network of
    // the machine running the test.
    r.probe = [](const platform::SocketAddress&) { return std::optional<platform::Ipv4Addr>{}; };
    return r;
  }();
  ChainState state = [this] {
    ChainState s = new_chain_state(config).value();
    // Four blocks on top of genesis give five blocks at heights 0 to 4, which the expected
    // heights, work and page sizes below rely on.
    test::mine_blocks(s, config, test::make_key(1), 4);
    return s;
  }();
  std::string genesis_hash = block_hash_hex(block_header_hash(state.blocks[0].header));
};

TEST(VersionMessageTest, VersionDescribesTheChainAndTheNode) {
  ChainFixture f;
  f.config.mining.enabled = false;
  // The spaces around the address must be gone in the message, and the address is reported even
  // though mining is off.
  f.config.mining.miner_address = " rdax1payout ";

  auto empty = build_version_message(f.config, {}, f.route);
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_EQ(empty->protocol, 2u);
  EXPECT_EQ(empty->network, "regtest");
  EXPECT_EQ(empty->magic, "0xdab5e701");
  EXPECT_EQ(empty->user_agent, "/DAX Doza:1.2.0/");
  EXPECT_EQ(empty->height, 0u);
  EXPECT_EQ(empty->tip_hash, std::string(64, '0'));
  EXPECT_EQ(empty->work, "0");
  // The block span is empty here, so this hash can only come from the configuration.
  EXPECT_EQ(empty->genesis_hash, f.genesis_hash);
  EXPECT_EQ(empty->listen_addr, "");  // loopback bind
  // A second load from the same data directory must give the id already used in the message, so
  // the id has to persist between calls.
  EXPECT_EQ(empty->node_id, load_or_create_node_id(f.config.node.data_dir).value());
  EXPECT_EQ(empty->role, "node");
  EXPECT_EQ(empty->miner_address, "rdax1payout");

  std::span<const Block> genesis_only(f.state.blocks.data(), 1);
  auto one = build_version_message(f.config, genesis_only, f.route).value();
  EXPECT_EQ(one.tip_hash, f.genesis_hash);
  EXPECT_EQ(one.work, "2");  // floor(2^256 / (target + 1)) for bits 0x207fffff

  f.config.mining.enabled = true;
  f.config.p2p.advertise_addr = "203.0.113.7:19444";
  auto full = build_version_message(f.config, f.state.blocks, f.route).value();
  EXPECT_EQ(full.height, 4u);
  EXPECT_EQ(full.tip_hash, block_hash_hex(block_header_hash(f.state.blocks.back().header)));
  // Work is summed over the chain and written in hex without a prefix: five blocks at 2 each make
  // 10, which is "a".
  EXPECT_EQ(full.work, "a");
  EXPECT_EQ(full.role, "miner");
  EXPECT_EQ(full.listen_addr, "203.0.113.7:19444");
  EXPECT_EQ(build_inv_message(f.state.blocks), (wire::Inv{4, full.tip_hash, "a"}));
  EXPECT_EQ(build_inv_message({}), (wire::Inv{0, std::string(64, '0'), "0"}));

  // Work that cannot be computed is "0"; a genesis that cannot be built fails.
  std::vector<Block> broken = f.state.blocks;
  // The edit is made on a copy, so the intact chain is still there for the genesis check below,
  // whose failure then comes from the configuration alone.
  broken[2].header.bits = 0;
  EXPECT_EQ(build_inv_message(broken).work, "0");
  f.config.consensus.genesis_bits = "not bits";
  EXPECT_FALSE(build_version_message(f.config, f.state.blocks, f.route).ok());
}

TEST(VersionMessageTest, HeadersPages) {
  ChainFixture f;
  // Arguments are the page limit, the blocks and the first height wanted. Limit 2 from height 1
  // gives heights 1 and 2.
  auto page = build_headers_message(2, f.state.blocks, 1);
  ASSERT_EQ(page.headers.size(), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(page.headers[i].height, i + 1);
    EXPECT_EQ(page.headers[i].header, f.state.blocks[i + 1].header);
    EXPECT_EQ(page.headers[i].hash, block_hash_hex(block_header_hash(f.state.blocks[i + 1].header)));
  }
  // The page stops at the tip: from height 3 only heights 3 and 4 remain, whatever the limit.
  EXPECT_EQ(build_headers_message(100, f.state.blocks, 3).headers.size(), 2u);
  EXPECT_TRUE(build_headers_message(100, f.state.blocks, 5).headers.empty());
  // The largest 32-bit start height must also give an empty page; adding the limit to it in 32
  // bits would wrap round to 99 and look like a valid range.
  EXPECT_TRUE(build_headers_message(100, f.state.blocks, 4294967295u).headers.empty());
}

TEST(VersionMessageTest, SendsGoOutAsLines) {
  ChainFixture f;
  auto pair = test::connected_pair();
  LineReader reader(std::move(pair.server));
  LineWriter writer(pair.client);
  ASSERT_TRUE(send_version(writer, f.config, f.state.blocks, f.route).ok());
  ASSERT_TRUE(send_inv(writer, f.state.blocks).ok());
  // Height 9 is past the tip at 4, yet an empty headers message is still sent, so the reader gets
  // an answer to read.
  ASSERT_TRUE(send_headers(writer, 2, f.state.blocks, 9).ok());
  // The version is built a second time for comparison, so equal inputs must give equal messages.
  EXPECT_EQ(read_wire_message(reader, 1 << 16).value(),
            WireMessage(build_version_message(f.config, f.state.blocks, f.route).value()));
  EXPECT_EQ(read_wire_message(reader, 1 << 16).value(), WireMessage(build_inv_message(f.state.blocks)));
  EXPECT_EQ(read_wire_message(reader, 1 << 16).value(), WireMessage(wire::Headers{}));

  // Nothing goes out when the version cannot be built.
  f.config.consensus.genesis_bits = "not bits";
  ASSERT_FALSE(send_version(writer, f.config, f.state.blocks, f.route).ok());
  // This message acts as a marker: had the failed send left any bytes on the stream, the next read
  // would return those instead.
  ASSERT_TRUE(send_wire_message(writer, wire::GetAddr{}).ok());
  EXPECT_EQ(read_wire_message(reader, 1 << 16).value(), WireMessage(wire::GetAddr{}));
}

TEST(PeerIdentityTest, NetworkMagicAndGenesisMustMatchAsText) {
  ChainFixture f;
  const std::string upper_genesis = [&] {
    std::string s = f.genesis_hash;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  struct Case {
    // An empty error means the identity must be accepted.
    std::string network, magic, genesis, error;
  };
  const Case cases[] = {
      {"regtest", "0xdab5e701", f.genesis_hash, ""},
      {"mainnet", "1", "x", "network mismatch"},
      {"regtest ", "0xdab5e701", f.genesis_hash, "network mismatch"},
      {"Regtest", "0xdab5e701", f.genesis_hash, "network mismatch"},
      {"regtest", "0xDAB5E701", f.genesis_hash, "magic mismatch"},
      {"regtest", "3669354241", f.genesis_hash, "magic mismatch"},
      {"regtest", "0xdab5e701", upper_genesis, "genesis hash mismatch"},
      {"regtest", "0xdab5e701", "", "genesis hash mismatch"},
  };
  for (const auto& c : cases) {
    Status st = check_peer_identity(f.config, c.network, c.magic, c.genesis);
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.error) << c.network << " " << c.magic << " " << c.genesis;
  }

  // Judged from the configuration, so the state of the local chain does not matter.
  wire::Version version = build_version_message(f.config, {}, f.route).value();
  EXPECT_TRUE(check_peer_version(f.config, version).ok());
  version.protocol = 3;
  EXPECT_EQ(check_peer_version(f.config, version).error().message(), "unsupported protocol 3");
  // The expected genesis is derived from the configuration, so a new nonce makes the hash saved in
  // the fixture the wrong one.
  f.config.consensus.genesis_nonce += 1;
  EXPECT_EQ(check_peer_identity(f.config, "regtest", "0xdab5e701", f.genesis_hash).error().message(),
            "genesis hash mismatch");
}

// The texts a version tells about its sender are kept and passed on, so each
// has a bound: one byte past it refuses the version.
TEST(PeerIdentityTest, TextsAboutThePeerPastTheirBoundsRefuseTheVersion) {
  ChainFixture f;
  const wire::Version base = build_version_message(f.config, {}, f.route).value();
  struct Case {
    const char* member;
    // A pointer to member lets one loop fill and test a different string of the version in each
    // case.
    std::string wire::Version::*text;
    std::size_t bound;
  };
  const Case cases[] = {
      {"user_agent", &wire::Version::user_agent, 256},
      {"node_id", &wire::Version::node_id, 64},
      {"listen_addr", &wire::Version::listen_addr, 255},
      {"tip_hash", &wire::Version::tip_hash, 64},
      {"role", &wire::Version::role, 16},
      {"miner_address", &wire::Version::miner_address, 128},
  };
  for (const Case& c : cases) {
    // Starting from the valid base each time keeps the overlong text of one case from causing the
    // refusal in the next.
    wire::Version version = base;
    // Exactly at the bound passes, for example 16 bytes of role, and 17 fails. The filler is no
    // real role or hash, so only length is judged here.
    version.*c.text = std::string(c.bound, 'a');
    EXPECT_TRUE(check_peer_version(f.config, version).ok()) << c.member;
    version.*c.text += 'a';
    const Status refused = check_peer_version(f.config, version);
    ASSERT_FALSE(refused.ok()) << c.member;
    EXPECT_EQ(refused.error().message(), std::string("oversized ") + c.member + " in version");
  }
  // The identity is judged first.
  wire::Version other = base;
  other.network = "mainnet";
  // Both the network and the user agent are now unacceptable, so the message returned shows which
  // check ran first.
  other.user_agent = std::string(4'000'000, 'u');
  EXPECT_EQ(check_peer_version(f.config, other).error().message(), "network mismatch");
}

}  // namespace
}  // namespace dax::p2p

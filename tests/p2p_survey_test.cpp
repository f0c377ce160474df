// The peer survey against scripted peers and a library node on 127.0.0.1, with
// the peer registry and the local chain as further sources.
// ctest-labels: threads
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "chain/serialize.hpp"
#include "consensus/validation.hpp"
#include "main/explorer/summary_document.hpp"
#include "main/peers_commands.hpp"
#include "p2p/exchange/survey.hpp"
#include "p2p/node/listener.hpp"
#include "p2p/peers/node_identity.hpp"
#include "p2p/peers/peer_book.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/fake_peer.hpp"
#include "support/library_node.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace dax::p2p {

void PrintTo(const PeerStatus& row, std::ostream* out) {
  PeerSnapshot one;
  one.peers = {row};
  *out << peer_snapshot_text(one);
}

namespace {

using namespace std::chrono_literals;
using Tags = std::vector<std::string>;

// Limits for loopback peers that answer at once: a probe or list ends as soon
// as its answer is in, so only a peer that never answers waits them out. They
// are generous because a loaded machine may hold a scripted peer's reply back
// for a good while.
SurveyTimings quick_timings() {
  SurveyTimings t;
  t.probe_connect = 2000ms;
  t.probe_io = 2000ms;
  t.version_wait = 2000ms;
  // Lists come only from peers that answer, and the scripted peer may still
  // be finishing the probe's connection when the list is asked for.
  t.bootstrap_list = 1000ms;
  t.answered_list = 1000ms;
  return t;
}

std::string genesis_hash_of(const NodeConfig& config) {
  return block_hash_hex(block_header_hash(build_genesis_block(config).value().header));
}

wire::Version version_of(const NodeConfig& config, std::string node_id, std::string miner_address = "") {
  wire::Version v;
  v.protocol = 2;
  v.network = config.network.name;
  v.magic = config.network.magic;
  v.user_agent = " /peer:1/ ";
  v.height = 7;
  v.tip_hash = std::string(64, 'a');
  v.work = "8";
  v.genesis_hash = genesis_hash_of(config);
  v.node_id = std::move(node_id);
  v.role = "node";
  v.miner_address = std::move(miner_address);
  return v;
}

using test::ScriptedPeer;

// Answers a version with `version` and get_peer_list with `listed`.
ScriptedPeer::Script answering(wire::Version version, std::vector<P2PObservedPeer> listed = {}) {
  return [version, listed](test::FakePeer& peer, const std::atomic<bool>& stop) {
    while (!stop && !peer.closed()) {
      auto m = peer.next(50ms);
      if (!m) continue;
      if (std::holds_alternative<wire::Version>(*m)) peer.send(version);
      if (std::holds_alternative<wire::GetPeerList>(*m)) peer.send(wire::PeerList{listed});
    }
  };
}

// Sends `opening` at once, then reads and answers nothing.
ScriptedPeer::Script sending(std::vector<WireMessage> opening) {
  return [opening](test::FakePeer& peer, const std::atomic<bool>& stop) {
    for (const WireMessage& m : opening) peer.send(m);
    while (!stop && !peer.closed()) (void)peer.next(50ms);
  };
}

struct SurveyFixture {
  test::TempDir tmp;
  std::string dir = (tmp.path() / "data").string();
  NodeConfig config = [this] {
    NodeConfig c = test::regtest_config();
    c.node.data_dir = dir;
    c.p2p.enabled = true;
    return c;
  }();
  SurveyTimings timings = quick_timings();

  // Candidates that come from the peer book are probed without being asked
  // for their lists first, as bootstrap peers are.
  void book(const PeerAddrSet& addrs) const { ASSERT_TRUE(save_peer_book(config, addrs).ok()); }

  PeerSnapshot survey(const Clock& clock = system_clock()) const {
    auto snapshot = survey_peers(config, timings, clock);
    EXPECT_TRUE(snapshot.ok()) << snapshot.error().chain();
    return snapshot.ok() ? std::move(snapshot).value() : PeerSnapshot{};
  }

  [[nodiscard]] std::string own_id() const { return load_or_create_node_id(dir).value(); }
};

Tags addrs_of(const PeerSnapshot& snapshot) {
  Tags out;
  for (const PeerStatus& row : snapshot.peers) out.push_back(row.addr);
  return out;
}

TEST(PeerSurveyTest, DisabledSurveysNothingAndTouchesNoFile) {
  SurveyFixture f;
  test::RecordingListener peer;
  f.config.p2p.enabled = false;
  f.config.p2p.bootnodes = {peer.addr()};
  EXPECT_EQ(f.survey(), PeerSnapshot{});
  EXPECT_EQ(survey_peers(f.config).value(), PeerSnapshot{});
  EXPECT_FALSE(std::filesystem::exists(f.dir));
  EXPECT_TRUE(peer.connections(1, 200ms).empty());
}

TEST(PeerSurveyTest, AnUnreadablePeerBookIsTheOnlyError) {
  SurveyFixture f;
  std::filesystem::create_directories(f.dir);
  (void)f.tmp.write("data/peers.json", "{\"peers\": [\"\xff\"]}");
  auto snapshot = survey_peers(f.config, f.timings, system_clock());
  ASSERT_FALSE(snapshot.ok());
}

TEST(PeerSurveyTest, OnlyTheFirstSixCandidatesAreProbed) {
  SurveyFixture f;
  f.config.p2p.max_outbound_peers = 20;
  // Nothing listens on these ports: every probe is refused at once.
  for (int port = 1; port <= 8; ++port) f.config.p2p.bootnodes.push_back("127.0.0.1:" + std::to_string(port));
  const PeerSnapshot snapshot = f.survey();
  EXPECT_TRUE(snapshot.enabled);
  EXPECT_EQ(snapshot.known_peers, 8u);
  EXPECT_EQ(snapshot.reachable_peers, 0u);
  EXPECT_EQ(snapshot.globally_live_peers, 0u);
  EXPECT_EQ(addrs_of(snapshot),
            (Tags{"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3", "127.0.0.1:4", "127.0.0.1:5", "127.0.0.1:6"}));
  for (const PeerStatus& row : snapshot.peers) {
    PeerStatus refused;
    refused.addr = row.addr;
    refused.error = "could not connect to " + row.addr;
    EXPECT_EQ(row, refused);
  }
}

TEST(PeerSurveyTest, AProbeThatGetsNoAcceptableVersionRecordsWhy) {
  SurveyFixture f;
  wire::Version other_protocol = version_of(f.config, "p1");
  other_protocol.protocol = 3;
  wire::Version other_network = version_of(f.config, "p2");
  other_network.network = "regtest ";
  wire::Version other_genesis = version_of(f.config, "p3");
  other_genesis.genesis_hash = ascii_upper(other_genesis.genesis_hash);
  struct Case {
    const char* name;
    std::vector<WireMessage> opening;
    const char* error;
  };
  const Case cases[] = {
      {"silent", {}, "no version response"},
      {"only other messages", {wire::Ping{1}, wire::Inv{3, "ab", "1"}}, "no version response"},
      {"another protocol", {wire::Ping{1}, other_protocol}, "unsupported protocol 3"},
      {"another network", {other_network}, "network mismatch"},
      {"another genesis", {other_genesis}, "genesis hash mismatch"},
  };
  // The silent cases wait the probe's limits out.
  f.timings.probe_io = 1000ms;
  f.timings.version_wait = 1000ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(sending(c.opening));
    f.book({peer.addr()});
    const PeerSnapshot snapshot = f.survey();
    ASSERT_EQ(snapshot.peers.size(), 1u);
    PeerStatus failed;
    failed.addr = peer.addr();
    failed.error = c.error;
    EXPECT_EQ(snapshot.peers[0], failed);
    EXPECT_EQ(snapshot.reachable_peers, 0u);
    EXPECT_EQ(snapshot.known_peers, 1u);
  }
}

TEST(PeerSurveyTest, AnAnsweringPeerIsRecordedAndMergedWithItsRegistryEntry) {
  SurveyFixture f;
  FixedClock clock(1'800'000'000);
  const std::uint64_t now = 1'800'000'000;
  // The peer announces no payout address; its own list tells one, under its
  // node id, at an address where it was seen before.
  P2PObservedPeer listed{"p1", "127.0.0.1:9", "", 3, "", "", "miner", " rdax-payout ", now + 100};
  ScriptedPeer peer(answering(version_of(f.config, "p1"), {listed}));
  f.book({peer.addr()});

  const PeerSnapshot snapshot = f.survey(clock);
  PeerStatus want;
  want.addr = peer.addr();
  want.reachable = true;
  want.global_live = true;
  want.height = 7;
  want.tip_hash = std::string(64, 'a');
  want.user_agent = "/peer:1/";
  want.node_id = "p1";
  want.observed_addr = "127.0.0.1:9";
  want.role = "miner";
  want.miner_address = "rdax-payout";
  want.last_seen_unix = now;  // the list's time from the future is clamped
  want.seen_age_secs = 0;
  ASSERT_EQ(snapshot.peers.size(), 1u);
  EXPECT_EQ(snapshot.peers[0], want);
  EXPECT_EQ(snapshot.reachable_peers, 1u);
  EXPECT_EQ(snapshot.direct_reachable_peers, 1u);
  EXPECT_EQ(snapshot.globally_live_peers, 1u);
  EXPECT_EQ(snapshot.known_peers, 1u);
  // The probe wrote the peer into the registry before its list replaced the
  // entry; a probe and a list fetch were two connections.
  const auto registry = load_peer_registry(f.dir).value();
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[0].node_id, "p1");
  EXPECT_EQ(registry[0].observed_addr, "127.0.0.1:9");
  EXPECT_EQ(peer.connections(), 2u);
}

TEST(PeerSurveyTest, RowsOfTheSameMinerKeepTheBetterOrderedOne) {
  SurveyFixture f;
  FixedClock clock(1'800'000'000);
  const std::uint64_t now = 1'800'000'000;
  // An entry listening where nothing answers now, paid to the same address as
  // the peer that answers; it sorts first among the candidates.
  ASSERT_TRUE(save_peer_registry(f.dir, {{"p1", "", "127.0.0.1:1", 2, "", "", "node", "rdaxM", now - 300}}).ok());
  ScriptedPeer peer(answering(version_of(f.config, "p2", "rdaxM")));
  f.book({peer.addr()});

  const PeerSnapshot snapshot = f.survey(clock);
  EXPECT_EQ(snapshot.known_peers, 2u);
  ASSERT_EQ(addrs_of(snapshot), (Tags{peer.addr()}));
  EXPECT_EQ(snapshot.peers[0].node_id, "p2");
  EXPECT_EQ(snapshot.globally_live_peers, 1u);
}

TEST(PeerSurveyTest, RegistryRowsKeepTheirOrderAndLeaveOutTheNodeItself) {
  SurveyFixture f;
  FixedClock clock(1'800'000'000);
  const std::uint64_t now = 1'800'000'000;
  std::vector<P2PObservedPeer> entries;
  Tags live, stale;
  for (int i = 0; i < 25; ++i) {
    const std::string observed = "127.0.0.1:" + std::to_string(2000 + i);
    const bool is_live = i % 2 == 0;
    entries.push_back({fmt::format("n{:02}", i), observed, " ", 1, "", "", "node", "", now - (is_live ? 900 : 901)});
    (is_live ? live : stale).push_back(observed);
  }
  entries.push_back({f.own_id(), "127.0.0.1:3000", "", 1, "", "", "node", "", now});
  ASSERT_TRUE(save_peer_registry(f.dir, entries).ok());

  const PeerSnapshot snapshot = f.survey(clock);
  Tags want = live;
  want.insert(want.end(), stale.begin(), stale.end());
  EXPECT_EQ(addrs_of(snapshot), want);
  EXPECT_EQ(snapshot.known_peers, 25u);
  EXPECT_EQ(snapshot.globally_live_peers, 13u);
  PeerStatus first;
  first.addr = "127.0.0.1:2000";
  first.global_live = true;
  first.height = 1;
  first.tip_hash = "";
  first.user_agent = "";
  first.node_id = "n00";
  first.observed_addr = "127.0.0.1:2000";
  first.listen_addr = " ";
  first.role = "node";
  first.miner_address = "";
  first.last_seen_unix = now - 900;
  first.seen_age_secs = 900;
  EXPECT_EQ(snapshot.peers[0], first);
}

// Mines a block paying `payee` at `time` onto `state`.
void add_block(ChainState& state, const NodeConfig& config, const test::TestKey& payee, std::uint32_t time) {
  Block block = test::next_block(state, config, payee);
  block.header.time = time;
  test::finish_block(block);
  auto connected = connect_block(state, std::move(block), config);
  ASSERT_TRUE(connected.ok()) << connected.error().chain();
}

std::string hash_at(const ChainState& state, std::size_t height) {
  return block_hash_hex(block_header_hash(state.blocks[height].header));
}

TEST(PeerSurveyTest, RecentMinersOfTheOwnChainBecomeRows) {
  SurveyFixture f;
  const std::uint32_t t = f.config.consensus.genesis_time + 10'000;
  FixedClock clock(t);
  const test::TestKey a = test::make_key(1), b = test::make_key(2), c = test::make_key(3), d = test::make_key(4),
                      own = test::make_key(5);
  f.config.mining.miner_address = " " + own.text + " ";
  ChainState state = new_chain_state(f.config).value();
  add_block(state, f.config, a, t - 901);  // too old
  add_block(state, f.config, d, t - 900);
  add_block(state, f.config, b, t - 100);
  add_block(state, f.config, b, t - 100);  // as late as the block below it
  add_block(state, f.config, own, t - 50);
  add_block(state, f.config, c, t - 40);
  add_block(state, f.config, c, t - 45);  // earlier than the block below it
  ASSERT_TRUE(save_chain_state(f.config, state).ok());

  const PeerSnapshot snapshot = f.survey(clock);
  auto miner = [&](const test::TestKey& key, std::uint32_t height, std::uint32_t time) {
    PeerStatus row;
    row.addr = "miner:" + key.text;
    row.global_live = true;
    row.height = height;
    row.tip_hash = hash_at(state, height);
    row.user_agent = "observed-from-active-chain";
    row.node_id = "miner:" + key.text;
    row.role = "miner · recent block";
    row.miner_address = key.text;
    row.last_seen_unix = time;
    row.seen_age_secs = t - time;
    return row;
  };
  EXPECT_EQ(snapshot.peers, (std::vector<PeerStatus>{miner(c, 6, t - 40), miner(b, 3, t - 100), miner(d, 2, t - 900)}));
  EXPECT_EQ(snapshot.known_peers, 3u);
  EXPECT_EQ(snapshot.globally_live_peers, 3u);

  // Only the 48 newest blocks count: the one below them pays `a`.
  ChainState long_chain = new_chain_state(f.config).value();
  for (std::uint32_t h = 1; h <= 49; ++h) add_block(long_chain, f.config, h == 1 ? a : b, t - 500 + h * 5);
  ASSERT_TRUE(save_chain_state(f.config, long_chain).ok());
  const PeerSnapshot window = f.survey(clock);
  ASSERT_EQ(addrs_of(window), (Tags{"miner:" + b.text}));
  EXPECT_EQ(window.peers[0].height, 49u);
}

TEST(PeerSurveyTest, ARunningNodeAnswersAndSharesItsRegistry) {
  const NodeConfig base = test::regtest_config();
  ChainState chain = new_chain_state(base).value();
  test::mine_blocks(chain, base, test::make_key(1), 5);
  const std::uint64_t now = unix_time_u64(system_clock());
  test::LibraryNode node(chain);
  node.start();
  // A peer the node saw, known only by the address it was seen at.
  ASSERT_TRUE(
      save_peer_registry(node.config.node.data_dir, {{"feed", "127.0.0.1:7", "", 2, "", "/x/", "node", "", now - 60}})
          .ok());

  SurveyFixture f;
  f.config.p2p.bootnodes = {node.addr};
  const PeerSnapshot snapshot = f.survey(FixedClock(static_cast<std::int64_t>(now)));
  ASSERT_EQ(addrs_of(snapshot), (Tags{node.addr, "127.0.0.1:7"})) << peer_snapshot_text(snapshot);
  const PeerStatus& probed = snapshot.peers[0];
  EXPECT_TRUE(probed.reachable);
  EXPECT_EQ(probed.node_id, load_or_create_node_id(node.config.node.data_dir).value());
  EXPECT_EQ(probed.height, 5u);
  EXPECT_EQ(probed.tip_hash, hash_at(chain, 5));
  EXPECT_EQ(probed.user_agent, "/DAX Doza:1.2.0/");
  EXPECT_FALSE(probed.error);
  const PeerStatus& seen = snapshot.peers[1];
  EXPECT_FALSE(seen.reachable);
  EXPECT_TRUE(seen.global_live);
  EXPECT_EQ(seen.node_id, "feed");
  EXPECT_EQ(seen.seen_age_secs, 60u);
  EXPECT_EQ(snapshot.reachable_peers, 1u);
  EXPECT_EQ(snapshot.known_peers, 2u);
  // The node lists the surveying node too, which never becomes a row.
  for (const PeerStatus& row : snapshot.peers) EXPECT_NE(row.node_id, f.own_id());
}

TEST(PeerSurveyTest, TheExplorerSummaryShowsTheCandidateAndAnswerCounts) {
  SurveyFixture f;
  ScriptedPeer peer(answering(version_of(f.config, "p1")));
  f.config.p2p.bootnodes = {peer.addr(), "127.0.0.1:1"};
  auto counts = explorer::survey_peer_counts(f.config);
  ASSERT_TRUE(counts.ok()) << counts.error().chain();
  EXPECT_EQ(counts->known_peers, 2u);
  EXPECT_EQ(counts->reachable_peers, 1u);
}

}  // namespace
}  // namespace dax::p2p

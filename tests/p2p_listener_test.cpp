// ctest-labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "p2p/node/listener.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "p2p/state/node_shared.hpp"
#include "support/chain_fixture.hpp"
#include "support/fake_peer.hpp"
#include "support/session_rig.hpp"
#include "support/temp_dir.hpp"

namespace dax::p2p {
namespace {

using namespace std::chrono_literals;
using Tags = std::vector<std::string>;

const Tags kOpening = {"version", "get_addr", "get_peer_list", "get_mempool"};

// A node's listener with no chain traffic: its sessions only open and answer.
struct ListeningNode {
  test::TempDir tmp;
  NodeConfig config = [this] {
    NodeConfig c = test::regtest_config();
    c.node.data_dir = tmp.path().string();
    return c;
  }();
  std::shared_ptr<NodeShared> shared = std::make_shared<NodeShared>();
  platform::SocketAddress addr;

  explicit ListeningNode(std::size_t max_inbound, std::chrono::milliseconds read_limit = 3000ms,
                         std::chrono::milliseconds accept_poll = 10ms, InboundPolicy policy = {}) {
    config.p2p.max_inbound_peers = max_inbound;
    shared->chain.replace(new_chain_state(config).value());
    shared->timings.accept_poll = accept_poll;
    shared->timings.io_limit = read_limit;
    shared->inbound_policy = policy;
    auto listener = platform::TcpListener::bind("127.0.0.1:0");
    EXPECT_TRUE(listener.ok());
    EXPECT_TRUE(listener->set_nonblocking(true).ok());
    addr = listener->local_addr().value();
    EXPECT_TRUE(start_p2p_listener(config, std::move(listener).value(), shared));
  }
  ~ListeningNode() {
    shared->request_stop();
    EXPECT_TRUE(shared->wait_for_threads(5s));
  }

  bool wait_inbound(std::size_t count) {
    for (int i = 0; i < 300 && shared->inbound_sessions.load() != count; ++i) std::this_thread::sleep_for(10ms);
    return shared->inbound_sessions.load() == count;
  }

  ChainState chain() { return shared->chain.copy(); }

  // A peer that has opened and whose version the node has accepted.
  test::FakePeer versioned_peer() {
    auto peer = test::FakePeer::dial(addr);
    EXPECT_EQ(peer.take(4), kOpening);
    peer.send(test::peer_version(config, 0, test::tip_text(chain())));
    (void)peer.expect<wire::Inv>();
    return peer;
  }

  // `peer` hands the node a block on its tip; returns once it is handled.
  void give_block(test::FakePeer& peer) {
    ChainState longer = chain();
    test::mine_blocks(longer, config, test::make_key(9), 1);
    peer.send(wire::Block{longer.blocks.back()});
    peer.send(wire::Ping{77});
    EXPECT_EQ(peer.expect<wire::Pong>().nonce, 77u);
    EXPECT_EQ(tip_height(chain()), tip_height(longer));
  }
};

// Extra slots off: a full node refuses whoever comes.
const InboundPolicy kNoExtraSlots{.extra_slots = 0};
// Newcomers get a short first while, yet long enough for a loaded machine
// to answer their version and a ping within it; one eviction at most while a
// test runs.
const InboundPolicy kShortFirstSeconds{.extra_slots = 2, .first_seconds = 1000ms, .eviction_interval = 10min};

TEST(ListenerTest, NoInboundSessionsAllowed) {
  ListeningNode node(0);
  auto peer = test::FakePeer::dial(node.addr);
  EXPECT_TRUE(peer.wait_closed());
  EXPECT_EQ(peer.tags(), Tags{});
}

// The listener's longest wait is far beyond the test's limits: connections
// are taken when they come, and the stop in ~ListeningNode ends the wait.
TEST(ListenerTest, ALongWaitNeitherDelaysAConnectionNorTheStop) {
  ListeningNode node(4, 3000ms, std::chrono::minutes(10));
  auto first = test::FakePeer::dial(node.addr);
  EXPECT_EQ(first.take(4), kOpening);
  auto second = node.versioned_peer();
  EXPECT_EQ(second.drain(), Tags{});
}

TEST(ListenerTest, ASecondConnectionWaitsForAVersionedFirstToEnd) {
  ListeningNode node(1, 3000ms, 10ms, kNoExtraSlots);
  auto first = node.versioned_peer();
  ASSERT_TRUE(node.wait_inbound(1));

  auto second = test::FakePeer::dial(node.addr);
  EXPECT_TRUE(second.wait_closed());
  EXPECT_EQ(second.tags(), Tags{});

  first.close();
  ASSERT_TRUE(node.wait_inbound(0));
  auto third = test::FakePeer::dial(node.addr);
  EXPECT_EQ(third.take(4), kOpening);
  EXPECT_EQ(third.drain(), Tags{});
}

TEST(ListenerTest, ConnectionsWithoutAVersionGiveTheirSlotsToNewcomers) {
  ListeningNode node(2, 3000ms, 10ms, kNoExtraSlots);
  // Two connections that never finish their version hold both slots...
  auto silent = test::FakePeer::dial(node.addr);
  EXPECT_EQ(silent.take(4), kOpening);
  auto halfway = test::FakePeer::dial(node.addr);
  EXPECT_EQ(halfway.take(4), kOpening);
  halfway.send_raw(R"({"type":"ver)");
  ASSERT_TRUE(node.wait_inbound(2));

  // ...until newcomers come: each takes the slot of the oldest of them.
  auto first = node.versioned_peer();
  EXPECT_TRUE(silent.wait_closed());
  EXPECT_FALSE(halfway.closed());
  auto second = node.versioned_peer();
  EXPECT_TRUE(halfway.wait_closed());

  // Peers whose version passed keep their slots.
  auto third = test::FakePeer::dial(node.addr);
  EXPECT_TRUE(third.wait_closed());
  EXPECT_EQ(third.tags(), Tags{});
  EXPECT_EQ(first.drain(), Tags{});
  EXPECT_EQ(second.drain(), Tags{});
}

// One-shot clients and relays come and go: a full node serves them beside
// its members, and one that stays past its first seconds while every member
// is kept goes without costing anyone a slot.
TEST(ListenerTest, AFullNodeServesANewcomerForItsFirstSeconds) {
  ListeningNode node(1, 3000ms, 10ms, kShortFirstSeconds);
  auto member = node.versioned_peer();
  ASSERT_TRUE(node.wait_inbound(1));

  auto newcomer = node.versioned_peer();
  newcomer.send(wire::Ping{5});
  EXPECT_EQ(newcomer.expect<wire::Pong>().nonce, 5u);
  // The only member is the longest-lived: it keeps its slot.
  EXPECT_TRUE(newcomer.wait_closed());
  EXPECT_TRUE(node.wait_inbound(1));
  EXPECT_EQ(member.drain(), Tags{});
  EXPECT_FALSE(member.closed());
  EXPECT_EQ(node.shared->inbound.members(), 1u);
}

TEST(ListenerTest, ANewcomerThatStaysTakesTheSlotOfTheMemberThatGaveNothingNew) {
  // Four members; one of the longest-lived and one of the latest givers of
  // something new are kept.
  ListeningNode node(4, 3000ms, 10ms, kShortFirstSeconds);
  auto oldest = node.versioned_peer();
  auto giver = node.versioned_peer();  // else the first to go
  auto idle = node.versioned_peer();
  auto young = node.versioned_peer();
  node.give_block(giver);
  ASSERT_TRUE(node.wait_inbound(4));

  auto newcomer = node.versioned_peer();
  EXPECT_TRUE(idle.wait_closed());
  EXPECT_TRUE(node.wait_inbound(4));
  EXPECT_EQ(node.shared->inbound.members(), 4u);

  // One eviction per interval: the next newcomer has its first seconds only.
  auto second = node.versioned_peer();
  EXPECT_TRUE(second.wait_closed());
  for (test::FakePeer* kept : {&oldest, &giver, &young, &newcomer}) {
    (void)kept->drain();
    EXPECT_FALSE(kept->closed());
  }
  EXPECT_EQ(node.shared->inbound.members(), 4u);
}

// With the extra slots full, the newcomer served longest makes room; the
// member keeps its slot.
TEST(ListenerTest, PastTheExtraSlotsTheOldestNewcomerMakesRoom) {
  ListeningNode node(1, 3000ms, 10ms, InboundPolicy{.extra_slots = 1, .first_seconds = 10min});
  auto member = node.versioned_peer();
  auto first = node.versioned_peer();
  ASSERT_TRUE(node.wait_inbound(2));
  auto second = node.versioned_peer();
  EXPECT_TRUE(first.wait_closed());
  EXPECT_TRUE(node.wait_inbound(2));
  EXPECT_EQ(member.drain(), Tags{});
  EXPECT_EQ(second.drain(), Tags{});
  EXPECT_FALSE(member.closed());
}

TEST(ListenerTest, AConnectionWithoutAVersionIsClosedOnceTheReadLimitHasPassed) {
  // The limit leaves a loaded machine time to send each opening and the
  // versioned peer's version before it passes; no idle refresh comes while
  // the test runs.
  ListeningNode node(4, 1000ms);
  node.shared->timings.refresh_after = std::chrono::minutes(10);
  auto silent = test::FakePeer::dial(node.addr);
  EXPECT_EQ(silent.take(4), kOpening);
  auto dribbling = test::FakePeer::dial(node.addr);
  EXPECT_EQ(dribbling.take(4), kOpening);
  auto versioned = node.versioned_peer();
  // A byte now and then keeps reads from timing out; it does not keep the
  // connection open.
  for (int i = 0; i < 100 && !dribbling.closed(); ++i) {
    dribbling.send_raw(" ");
    (void)dribbling.wait_closed(50ms);
  }
  EXPECT_TRUE(dribbling.wait_closed());
  EXPECT_TRUE(silent.wait_closed());
  EXPECT_EQ(versioned.drain(), Tags{});
  EXPECT_FALSE(versioned.closed());
}

TEST(ListenerTest, OrdinaryEndingsPrintNothing) {
  ListeningNode node(4);
  testing::internal::CaptureStderr();
  {
    auto web = test::FakePeer::dial(node.addr);
    EXPECT_EQ(web.take(4), kOpening);
    web.send_raw("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(web.wait_closed());
    auto quiet = test::FakePeer::dial(node.addr);
    EXPECT_EQ(quiet.take(4), kOpening);
  }
  ASSERT_TRUE(node.wait_inbound(0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ListenerTest, AnotherEndingIsPrintedWithItsAddress) {
  ListeningNode node(4);
  testing::internal::CaptureStderr();
  {
    auto peer = test::FakePeer::dial(node.addr);
    EXPECT_EQ(peer.take(4), kOpening);
    peer.send_raw(R"({"type":"ping"})"
                  "\n");
    EXPECT_TRUE(peer.wait_closed());
  }
  ASSERT_TRUE(node.wait_inbound(0));
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.rfind("p2p inbound 127.0.0.1:", 0), 0u) << printed;
  EXPECT_NE(printed.find(" ended: missing field `nonce`\n"), std::string::npos) << printed;
}

// A change of the node's chain that mines a block, held in its editor (the
// chain lock and the data directory taken) until finish().
class HeldChange {
 public:
  explicit HeldChange(ListeningNode& node)
      : thread_([this, &node] {
          (void)node.shared->chain.change(node.config, [&](ChainState& own) -> Result<bool> {
            editing_ = true;
            while (!release_) std::this_thread::sleep_for(5ms);
            test::mine_blocks(own, node.config, test::make_key(9), 1);
            return true;
          });
        }) {
    while (!editing_) std::this_thread::sleep_for(5ms);
  }
  ~HeldChange() { finish(); }
  HeldChange(const HeldChange&) = delete;
  HeldChange& operator=(const HeldChange&) = delete;

  void finish() {
    release_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> release_{false};
  std::atomic<bool> editing_{false};
  std::thread thread_;
};

// A change under way (a long save) holds the chain lock: a newcomer still
// gets the version of its opening, telling the tip the chain had before the
// change; a change made is told once it is done.
TEST(ListenerTest, AChangeUnderWayHoldsUpNoOpeningVersion) {
  ListeningNode node(4);
  // The node's id is written at its first version.
  (void)node.versioned_peer();
  const ChainState before = node.chain();
  HeldChange change(node);
  auto peer = test::FakePeer::dial(node.addr);
  const auto version = peer.expect<wire::Version>();
  EXPECT_EQ(version.tip_hash, test::tip_text(before));
  change.finish();
  const ChainState after = node.chain();
  ASSERT_EQ(after.blocks.size(), before.blocks.size() + 1);
  auto later = test::FakePeer::dial(node.addr);
  EXPECT_EQ(later.expect<wire::Version>().tip_hash, test::tip_text(after));
}

// Nor does it hold up the answers to a peer's opening: the version is taken
// in, the peer's record written beside the save, and addresses, peer list,
// mempool and pong come while the change still holds the chain lock and the
// data directory; the mempool told is the one before the change.
TEST(ListenerTest, AChangeUnderWayHoldsUpNoAnswerToAnOpening) {
  ListeningNode node(4);
  (void)node.versioned_peer();
  const ChainState before = node.chain();
  HeldChange change(node);
  auto peer = test::FakePeer::dial(node.addr);
  EXPECT_EQ(peer.take(4), kOpening);
  // Another user agent: the peer's record in the registry changes.
  wire::Version version = test::peer_version(node.config, 0, test::tip_text(before));
  version.user_agent = "/fake:0.2/";
  peer.send(version);
  peer.send(wire::GetAddr{});
  peer.send(wire::GetPeerList{});
  peer.send(wire::GetMempool{});
  peer.send(wire::Ping{5});
  // Far past any answer's time: only a wait for the change runs into it.
  constexpr auto kLimit = 20s;
  (void)peer.expect<wire::Inv>(kLimit);
  (void)peer.expect<wire::Addr>(kLimit);
  EXPECT_EQ(peer.expect<wire::PeerList>(kLimit).peers.size(), 1u);
  EXPECT_EQ(peer.expect<wire::Mempool>(kLimit).txs, before.mempool);
  EXPECT_EQ(peer.expect<wire::Pong>(kLimit).nonce, 5u);
  const std::vector<P2PObservedPeer> registry = load_peer_registry(node.config.node.data_dir).value();
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[0].user_agent, "/fake:0.2/");
  change.finish();
  EXPECT_EQ(node.chain().blocks.size(), before.blocks.size() + 1);
}

}  // namespace
}  // namespace dax::p2p

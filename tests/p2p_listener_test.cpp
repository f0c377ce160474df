#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "p2p/listener.hpp"
#include "p2p/node_shared.hpp"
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
                         std::chrono::milliseconds accept_poll = 10ms) {
    config.p2p.max_inbound_peers = max_inbound;
    shared->chain.replace(new_chain_state(config).value());
    shared->timings.accept_poll = accept_poll;
    shared->timings.io_limit = read_limit;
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

  // A peer that has opened and whose version the node has accepted.
  test::FakePeer versioned_peer() {
    auto peer = test::FakePeer::dial(addr);
    EXPECT_EQ(peer.take(4), kOpening);
    peer.send(test::peer_version(config, 0, test::tip_text(shared->chain.copy())));
    (void)peer.expect<wire::Inv>();
    return peer;
  }
};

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
  ListeningNode node(1);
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
  ListeningNode node(2);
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
    peer.send_raw(R"({"type":"ping"})" "\n");
    EXPECT_TRUE(peer.wait_closed());
  }
  ASSERT_TRUE(node.wait_inbound(0));
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.rfind("p2p inbound 127.0.0.1:", 0), 0u) << printed;
  EXPECT_NE(printed.find(" ended: missing field `nonce`\n"), std::string::npos) << printed;
}

}  // namespace
}  // namespace dax::p2p

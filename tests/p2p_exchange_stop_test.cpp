// A stop asked from another thread ends a one-shot synchronisation with a
// silent peer at once: the read under way ends, no candidate is dialled and
// no pass runs after it.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "p2p/exchange/exchange_stop.hpp"
#include "p2p/exchange/sync.hpp"
#include "platform/net.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/temp_dir.hpp"

namespace dax::p2p {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Listeners whose connections the kernel completes and nobody answers.
struct SilentPeers {
  std::vector<platform::TcpListener> listeners;
  std::vector<std::string> addrs;
  explicit SilentPeers(int count) {
    for (int i = 0; i < count; ++i) {
      listeners.push_back(platform::TcpListener::bind("127.0.0.1:0").value());
      EXPECT_TRUE(listeners.back().set_nonblocking(true).ok());
      addrs.push_back(listeners.back().local_addr().value().to_string());
    }
  }
  std::vector<platform::Socket> taken;  // held open, never answered
  // Connections waiting in the listen queues, taken now.
  std::size_t take_pending() {
    std::size_t n = 0;
    for (const auto& l : listeners) {
      for (auto accepted = l.accept(); accepted.ok(); accepted = l.accept()) {
        taken.push_back(std::move(accepted->socket));
        ++n;
      }
    }
    return n;
  }
};

struct StopRig {
  test::TempDir tmp;
  SilentPeers peers{3};
  NodeConfig config = [this] {
    NodeConfig c = test::regtest_config();
    c.node.data_dir = tmp.path().string();
    c.p2p.enabled = true;
    c.p2p.max_outbound_peers = 4;
    c.p2p.bootnodes = peers.addrs;
    return c;
  }();
  SyncTimings timings = [] {
    SyncTimings t;  // today's limits: a silent peer holds a read for 8 s
    t.stop = std::make_shared<ExchangeStop>();
    return t;
  }();
  StopRig() { EXPECT_TRUE(save_chain_state(config, new_chain_state(config).value()).ok()); }
};

TEST(ExchangeStop, AStopEndsTheReadOnASilentPeerAndDialsNoMore) {
  StopRig rig;
  Result<SyncReport> synced = Error("not run");
  std::thread sync([&] { synced = sync_with_peers(rig.config, 4, 250, rig.timings); });
  // The first candidate is connected and its opening read.
  const auto deadline = SteadyClock::now() + 10s;
  std::size_t connected = 0;
  while (connected == 0 && SteadyClock::now() < deadline) {
    connected = rig.peers.take_pending();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(connected, 1U);
  std::this_thread::sleep_for(200ms);  // into the read
  const auto asked = SteadyClock::now();
  rig.timings.stop->request_stop();
  sync.join();
  const auto took = SteadyClock::now() - asked;
  EXPECT_LT(took, 3s) << "the read waited out its limit";
  EXPECT_EQ(rig.peers.take_pending(), 0U) << "a candidate was dialled after the stop";
  // The report of what was done, or the failed send of an ended connection.
  if (synced.ok()) {
    EXPECT_EQ(synced->peers_contacted, 1U);
  }
}

TEST(ExchangeStop, AskedBeforeNothingIsDialledAndWatchesAreEmpty) {
  StopRig rig;
  rig.timings.stop->request_stop();
  EXPECT_TRUE(rig.timings.stop->stop_requested());
  const auto started = SteadyClock::now();
  const Result<SyncReport> synced = sync_with_peers(rig.config, 4, 250, rig.timings);
  ASSERT_TRUE(synced.ok()) << synced.error().chain();
  EXPECT_EQ(synced->peers_contacted, 0U);
  EXPECT_LT(SteadyClock::now() - started, 2s);
  EXPECT_EQ(rig.peers.take_pending(), 0U);

  // A connection watched before the stop is shut down by it; none is watched after.
  ExchangeStop stop;
  auto first = platform::connect_tcp(*platform::parse_socket_addr(rig.peers.addrs[0]), 1s);
  ASSERT_TRUE(first.ok());
  ExchangeStop::Watch watch = stop.watch(first.value());
  ASSERT_TRUE(first->set_read_timeout(5s).ok());
  std::thread asker([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  std::array<std::uint8_t, 16> buffer{};
  const auto reading = SteadyClock::now();
  auto got = first->recv(buffer);
  asker.join();
  EXPECT_TRUE(!got.ok() || got.value() == 0);
  EXPECT_LT(SteadyClock::now() - reading, 3s);
}

}  // namespace
}  // namespace dax::p2p

// Closing the application while its workers run: the miner and the embedded
// node stop, every worker ends soon and is joined, each holding its own share
// of the seams it uses, and a payment that is already saving finishes its
// save and offers nothing more.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/frame_logic.hpp"
#include "app/shutdown.hpp"
#include "app/wallet_refresh.hpp"
#include "core/embedded_node.hpp"
#include "core/linux_platform.hpp"
#include "jobs/send_form.hpp"
#include "jobs/tx_submission.hpp"
#include "platform/net.hpp"
#include "support/funded_app.hpp"
#include "wallet/payment.hpp"

namespace dax::desktop {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A peer that takes connections and never says a word. The kernel completes
// each connection from the listen queue; the test accepts them to see them
// come, and reads them to see them go.
struct SilentPeer {
  platform::TcpListener listener = platform::TcpListener::bind("127.0.0.1:0").value();
  std::string addr = listener.local_addr().value().to_string();
  std::vector<platform::Socket> taken;

  SilentPeer() { EXPECT_TRUE(listener.set_nonblocking(true).ok()); }

  // Accepts until `count` connections came in all; false after `limit`.
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    while (taken.size() < count && SteadyClock::now() < deadline) {
      auto accepted = listener.accept();
      if (accepted.ok()) {
        taken.push_back(std::move(accepted->socket));
        continue;
      }
      std::this_thread::sleep_for(10ms);
    }
    return taken.size() >= count;
  }

  // Takes every connection waiting now.
  void take_pending() {
    for (auto accepted = listener.accept(); accepted.ok(); accepted = listener.accept())
      taken.push_back(std::move(accepted->socket));
  }

  // Whether every connection taken was closed by the other side within `limit`.
  bool all_closed_within(std::chrono::milliseconds limit) {
    for (platform::Socket& s : taken) {
      if (!s.set_read_timeout(limit).ok()) return false;
      std::array<std::uint8_t, 4096> sink{};
      for (;;) {
        auto got = s.recv(sink);
        if (!got.ok()) return false;  // still open when the limit passed
        if (got.value() == 0) break;
      }
    }
    return true;
  }
};

std::string free_loopback_addr() {
  auto bound = platform::TcpListener::bind("127.0.0.1:0");
  return bound.value().local_addr().value().to_string();
}

bool port_free(const std::string& addr) { return platform::TcpListener::bind(addr).ok(); }

// The funded application with the peer network on: its one bootnode is the
// silent peer, its node listens on a loopback port of its own.
struct NetworkedApp {
  SilentPeer peer;
  test::FundedApp funded;
  std::string node_addr = free_loopback_addr();
  JoinedThreads threads;
  std::unique_ptr<Platform> platform;
  std::unique_ptr<DesktopApp> app;

  NetworkedApp() {
    funded.config.p2p.enabled = true;
    funded.config.p2p.bootnodes = {peer.addr};
    funded.config.p2p.bind = node_addr;
    funded.config.p2p.advertise_addr = node_addr;
    funded.rewrite();
    test::FakePlatform& fakes = funded.fakes;
    platform = std::make_unique<Platform>(Platform{fakes.clock, fakes.wall_clock_share, fakes.env, fakes.process_share,
                                                   fakes.audio_share, fakes.textures, fakes.window, threads,
                                                   test::offline_updater_services()});
    app = std::make_unique<DesktopApp>(*platform);
    app->prefs = funded.app->prefs;
    app->timers.last_sync_at = funded.now();
    app->timers.last_update_check_at = funded.now();
    app->timers.last_refresh_at = funded.now() - 10s;  // the next frame starts a refresh
  }
};

TEST(Shutdown, ClosingWhileTheNodeASyncARefreshAndAPaymentRunEndsSoonAndJoinsThemAll) {
  NetworkedApp n;
  DesktopApp& app = *n.app;
  start_embedded_node(app);
  start_wallet_sync(app, true);
  app.send.recipient = test::payee_key().text;
  app.send.amount = "1";
  app.send.fee = "0.0001";
  submit_send_form(app);
  ASSERT_TRUE(app.channels.send.has_value()) << app.send.message;
  // The sync and the payment's first synchronisation wait on the silent peer.
  ASSERT_TRUE(n.peer.wait_for_connections(2, 20s));
  frame_logic(app);
  EXPECT_TRUE(app.flags.refresh_running);
  const std::size_t mempool_before = n.funded.chain().mempool.size();

  // The window closes: its application and platform go; the workers hold
  // their own shares of what they use.
  const auto closing = SteadyClock::now();
  stop_desktop_app(app);
  n.app.reset();
  n.platform.reset();
  n.threads.join_all();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - closing);
  std::printf("closing with a sync, a refresh, a payment and the node running took %lld ms\n",
              static_cast<long long>(took.count()));
  EXPECT_LT(took, 5s) << "a sync waiting on a silent peer held the close";
  EXPECT_EQ(n.threads.unjoined(), 0U);

  EXPECT_TRUE(n.peer.all_closed_within(1s)) << "a worker still holds its connection";
  EXPECT_TRUE(port_free(n.node_addr)) << "the node still listens";
  // The payment was still synchronising: it was never made.
  EXPECT_EQ(n.funded.chain().mempool.size(), mempool_before);
}

// A builder that the test holds while the stop is asked: the payment is
// already inside its save.
TEST(Shutdown, APaymentAlreadySavingFinishesItsSaveAndOffersNothingMore) {
  SilentPeer peer;
  test::FundedApp f;
  f.config.p2p.enabled = true;
  f.config.p2p.bootnodes = {peer.addr};
  f.config.p2p.bind = free_loopback_addr();
  f.rewrite();

  p2p::SyncTimings timings;
  timings.window = 200ms;
  timings.io_limit = 200ms;
  timings.stop = std::make_shared<p2p::ExchangeStop>();
  std::mutex lock;
  std::condition_variable changed;
  bool building = false;
  bool released = false;
  const TransactionBuilder build = [&](const NodeConfig& config, const ChainState& state,
                                       const WalletFile& wallet) -> Result<Transaction> {
    {
      std::unique_lock guard(lock);
      building = true;
      changed.notify_all();
      changed.wait(guard, [&] { return released; });
    }
    return build_payment_transaction(wallet, state, config, test::payee_key().address, 100'000'000, 10'000);
  };
  Result<TxSubmitted> submitted = Error("not run");
  std::thread worker([&] {
    submitted = submit_wallet_transaction(*f.fakes.process_share, "config/regtest.toml", build, nullptr, timings);
  });
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 30s, [&] { return building; }));
  }
  peer.take_pending();
  ASSERT_GE(peer.taken.size(), 1U);  // the first synchronisation met the peer
  const std::size_t connections = peer.taken.size();
  timings.stop->request_stop();
  {
    std::lock_guard guard(lock);
    released = true;
  }
  changed.notify_all();
  worker.join();

  ASSERT_TRUE(submitted.ok()) << submitted.error().chain();
  EXPECT_EQ(submitted->relayed_peers, 0U);
  const ChainState stored = f.chain();
  ASSERT_EQ(stored.mempool.size(), 1U);
  EXPECT_EQ(block_hash_hex(transaction_id(stored.mempool.front())), submitted->txid);
  // Neither the broadcast nor the second synchronisation dialled the peer.
  (void)peer.wait_for_connections(connections + 1, 300ms);
  EXPECT_EQ(peer.taken.size(), connections);
}

// The report comes once the payment is stored and offered to peers; the
// closing synchronisation dials the peer only after it.
TEST(Shutdown, APaymentIsReportedBeforeTheClosingPasses) {
  SilentPeer peer;
  test::FundedApp f;
  f.config.p2p.enabled = true;
  f.config.p2p.bootnodes = {peer.addr};
  f.config.p2p.bind = free_loopback_addr();
  f.rewrite();

  p2p::SyncTimings timings;
  timings.window = 200ms;
  timings.io_limit = 200ms;
  const TransactionBuilder build = [](const NodeConfig& config, const ChainState& state,
                                      const WalletFile& wallet) -> Result<Transaction> {
    return build_payment_transaction(wallet, state, config, test::payee_key().address, 100'000'000, 10'000);
  };
  std::size_t dialled_at_report = 0;
  std::vector<std::string> stored_at_report;
  Result<TxSubmitted> submitted = submit_wallet_transaction(*f.fakes.process_share, "config/regtest.toml", build,
                                                            nullptr, timings, [&](const TxSubmitted&) {
                                                              peer.take_pending();
                                                              dialled_at_report = peer.taken.size();
                                                              stored_at_report = test::mempool_txids(f.chain());
                                                            });
  ASSERT_TRUE(submitted.ok()) << submitted.error().chain();
  EXPECT_EQ(stored_at_report, std::vector<std::string>{submitted->txid});
  EXPECT_GE(dialled_at_report, 1U);
  peer.take_pending();
  EXPECT_GT(peer.taken.size(), dialled_at_report) << "the closing passes ran before the report";
}

}  // namespace
}  // namespace dax::desktop

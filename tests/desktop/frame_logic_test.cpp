// The frame logic as a state machine: channels fed by the test, a clock the
// test moves, threads queued instead of run.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <thread>

#include "app/frame_logic.hpp"
#include "app/wallet_refresh.hpp"
#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "consensus/mempool.hpp"
#include "core/embedded_node.hpp"
#include "store/chain_store.hpp"
#include "support/app_fixture.hpp"
#include "util/hex.hpp"

namespace dax::desktop {
namespace {

using namespace std::chrono_literals;
using test::AppFixture;

// A stored chain of a few blocks with one payment waiting in the mempool.
struct StoredChain {
  std::string confirmed_txid;  // the coinbase of block 1
  // The payment that spends that coinbase; it waits in the mempool and is in no block.
  std::string pending_txid;
};

// Mines four blocks to key 1, spends the first block's coinbase to key 2 with 10,000 units left as
// the fee, and saves the state, mempool included, in the fixture's data directory. The workers
// started by a frame load it from there. Failures use EXPECT because a gtest ASSERT returns
// without a value and does not compile in a function that returns one.
StoredChain store_chain_with_pending_payment(const AppFixture& f) {
  NodeConfig config = f.config;
  config.node.data_dir = f.data_dir();
  ChainState state = new_chain_state(config).value();
  const auto miner = test::make_key(1);
  test::mine_blocks(state, config, miner, 4);
  const Transaction& coinbase = state.blocks.at(1).transactions.at(0);
  const auto spend = test::output_of(coinbase, 0);
  const Transaction payment =
      test::signed_tx({spend}, {TxOut{spend.coin.value - 10'000, test::make_key(2).script}}, miner);
  const Hash256 pending = accept_to_mempool(state, payment, config).value();
  EXPECT_TRUE(save_chain_state(config, state).ok());
  return {fmt_hash_hex(transaction_id(coinbase)), fmt_hash_hex(pending)};
}

// Leaves the app as a finished send worker would: the sender is destroyed on return, so the
// channel holds one result and is already disconnected. The frame has to take the result before it
// treats the channel as lost.
void feed_send_result(DesktopApp& app, TxResult result) {
  auto [tx, rx] = make_channel<TxResult>();
  tx.send(std::move(result));
  app.channels.send.emplace(std::move(rx));
}

TEST(FrameLogic, PaymentFoundInMempoolIsPolledInTheSameFrame) {
  AppFixture f;
  const StoredChain chain = store_chain_with_pending_payment(f);
  DesktopApp& app = *f.app;
  app.timers.tx_status_polled_at = f.now();  // would block a poll without the back-dating
  app.snapshot = WalletSnapshot{};
  // The 3 is the number of peers that appears as relayed_to_peers=3 in the final message.
  feed_send_result(app, TxSubmitted{chain.pending_txid, 1, 3});
  frame_logic(app);
  // The frame only started the snapshot build and the status look-up: both
  // load the chain, on workers; their answers land in the next frame.
  EXPECT_EQ(app.snapshot.tip_height, 0U);
  // With a start position of 0, rfind can match at the beginning alone, so a result of 0 means
  // "starts with". The same idiom is used throughout these tests.
  EXPECT_EQ(app.send.message.rfind("Pending confirmation. txid=", 0), 0U) << app.send.message;
  EXPECT_TRUE(app.channels.send_status.has_value());
  // Runs the queued workers to their end, so their answers are waiting in the channels before the
  // next frame looks.
  f.fakes.threads.run_all();
  frame_logic(app);
  EXPECT_EQ(app.snapshot.tip_height, 4U);  // the balances after the payment
  EXPECT_EQ(app.send.state, SendState::Pending);
  EXPECT_EQ(app.send.message,
            "Pending in local mempool. relayed_to_peers=3. Waiting for a miner to include it in a block.");
  // A txid has 64 hex characters, so substr(56) is its last 8: the notice shows the first 10 and
  // the last 8.
  EXPECT_EQ(app.messages.notice,
            "Transaction created: " + chain.pending_txid.substr(0, 10) + "..." + chain.pending_txid.substr(56));
  EXPECT_FALSE(app.channels.send.has_value());
  // The clock has not moved, so a stamp equal to now shows that the back-dated value was replaced
  // when the look-up started.
  EXPECT_EQ(app.timers.tx_status_polled_at, f.now());
}

TEST(FrameLogic, ConfirmedPaymentAndNotFoundTexts) {
  AppFixture f;
  const StoredChain chain = store_chain_with_pending_payment(f);
  DesktopApp& app = *f.app;
  app.send.state = SendState::Pending;
  app.send.txid = chain.confirmed_txid;
  app.snapshot = WalletSnapshot{};
  app.timers.last_refresh_at = f.now();  // no periodic refresh is due
  frame_logic(app);                      // the look-up starts
  f.fakes.threads.run_all();
  frame_logic(app);  // its answer asks for a snapshot
  f.fakes.threads.run_all();
  frame_logic(app);
  EXPECT_EQ(app.snapshot.tip_height, 4U);  // refreshed at once on the confirmation
  EXPECT_EQ(app.send.state, SendState::Confirmed);
  // The count includes the block itself: block 1 under a tip at height 4 gives 4 - 1 + 1 = 4.
  EXPECT_EQ(app.send.message,
            "Confirmed in block #1 with 4 confirmation(s). Receiver balance should update after sync.");
  EXPECT_EQ(app.messages.notice, "Transaction confirmed in block #1.");

  app.send.state = SendState::Pending;
  // A well-formed txid that the stored chain does not hold. The payment stays Pending and is not
  // failed, since it may still turn up.
  app.send.txid = std::string(64, 'a');
  // The previous look-up was stamped at this very instant and would block another one, so the
  // clock has to move first.
  f.advance(1s);
  frame_logic(app);
  f.fakes.threads.run_all();
  frame_logic(app);
  EXPECT_EQ(app.send.state, SendState::Pending);
  EXPECT_EQ(app.send.message.rfind("Transaction is not in the local active chain or mempool yet.", 0), 0U);
}

// Once confirmed, the count follows the blocks that arrive after it (each
// new tip comes with a snapshot), for a payment and a registration alike.
TEST(FrameLogic, AConfirmedTransactionsCountGoesOnAsBlocksArrive) {
  for (const bool registration : {false, true}) {
    AppFixture f;
    const StoredChain chain = store_chain_with_pending_payment(f);
    DesktopApp& app = *f.app;
    // Both branches are cast to the shared base because the conditional operator needs one common
    // type; the rest of the test then works on either form.
    TxForm& form = registration ? static_cast<TxForm&>(app.kns) : static_cast<TxForm&>(app.send);
    // One answer can start further work: the status look-up asks for a snapshot, which needs a
    // worker and a frame of its own. Four rounds leave room for such a chain, and the last frame
    // takes what the last worker sent. The clock stands still meanwhile, so nothing periodic
    // becomes due.
    const auto settle = [&] {
      for (int i = 0; i < 4; ++i) {
        frame_logic(app);
        f.fakes.threads.run_all();
      }
      frame_logic(app);
    };
    // Compared as a prefix, which leaves the sentence after the count free to differ between the
    // two forms.
    const auto count_text = [&](int n) { return fmt::format("Confirmed in block #1 with {} confirmation(s).", n); };
    form.state = SendState::Pending;
    form.txid = chain.confirmed_txid;
    app.timers.last_refresh_at = f.now();
    settle();
    ASSERT_EQ(form.state, SendState::Confirmed) << registration;
    EXPECT_EQ(form.message.rfind(count_text(4), 0), 0U) << form.message;

    // Extends the chain on disk behind the app's back, as blocks arriving from elsewhere would.
    // Two more blocks bring the tip to 6, so the transaction in block 1 goes from 4 to 6
    // confirmations.
    NodeConfig config = f.config;
    config.node.data_dir = f.data_dir();
    ChainState state = load_chain_state(config).value();
    test::mine_blocks(state, config, test::make_key(3), 2);
    ASSERT_TRUE(save_chain_state(config, state).ok());
    // Cleared so that a second announcement of the same confirmation would show up below.
    app.messages.notice.reset();
    // Asked for explicitly, because the clock has not moved since last_refresh_at and no periodic
    // refresh would pick up the new blocks.
    request_wallet_snapshot(app);
    settle();
    EXPECT_EQ(app.snapshot.tip_height, 6U);
    EXPECT_EQ(form.state, SendState::Confirmed);
    EXPECT_EQ(form.message.rfind(count_text(6), 0), 0U) << form.message;
    EXPECT_FALSE(app.messages.notice.has_value()) << "the confirmation was told once";
  }
}

TEST(FrameLogic, MinerEventsAreAppliedFirstInTheFrame) {
  AppFixture f;
  DesktopApp& app = *f.app;
  auto [events, received] = make_channel<MinerEvent>();
  // The test plays the worker through `events`; the thread is an empty one that fills the handle.
  // `events` lives to the end of the test, so the frame sees two messages and no disconnection.
  app.miner.emplace(std::move(received), std::make_shared<std::atomic<bool>>(false), std::thread([] {}));
  app.mining.phase = MiningPhase::Preparing;
  events.send(miner_event::Started{4, 12, 80});
  // Sent after Started and taken in the same frame, so the status ends with the rate: 2500.0 H/s
  // reads as 2.50 kH/s.
  events.send(miner_event::CpuStats{2500.0, 10'000, 4, 12, 80});
  frame_logic(app);
  EXPECT_EQ(app.mining.phase, MiningPhase::Hashing);
  EXPECT_EQ(app.messages.status, "Mining block #12 at 2.50 kH/s with 4 CPU worker(s).");
  EXPECT_EQ(app.mining.cpu_total_hashes, 10'000U);
}

TEST(FrameLogic, PaymentFailureAndDisconnection) {
  AppFixture f;
  DesktopApp& app = *f.app;
  feed_send_result(app, std::string("insufficient spendable balance"));
  frame_logic(app);
  EXPECT_EQ(app.send.state, SendState::Failed);
  EXPECT_EQ(app.send.message, "insufficient spendable balance");

  {
    // The sender dies with this block without having sent anything, which is how a worker that
    // ended with no result looks to the frame.
    auto [tx, rx] = make_channel<TxResult>();
    app.channels.send.emplace(std::move(rx));
  }
  // The first half left the state at Failed; without this reset the check below would pass even if
  // the frame ignored the disconnection.
  app.send.state = SendState::Submitting;
  frame_logic(app);
  EXPECT_EQ(app.send.state, SendState::Failed);
  EXPECT_EQ(app.send.message, "Send worker disconnected.");
  EXPECT_FALSE(app.channels.send.has_value());

  {
    auto [tx, rx] = make_channel<TxResult>();
    app.channels.kns.emplace(std::move(rx));
  }
  frame_logic(app);
  EXPECT_EQ(app.kns.state, SendState::Failed);
  EXPECT_EQ(app.kns.message, "KNS worker disconnected.");
}

// Payment and registration share tx_status_polled_at, and the payment is asked first. As long as
// the payment is pending it takes the turn and its stamp holds the registration back; once it is
// confirmed, the registration gets the next turn.
TEST(FrameLogic, PollsShareOneTimeStampPaymentFirst) {
  AppFixture f;
  DesktopApp& app = *f.app;
  // No such file, so a look-up ends in a warning. That makes it visible in the message which of
  // the two forms was polled.
  app.prefs.config_path = "config/absent.toml";
  app.send.state = SendState::Pending;
  app.send.txid = std::string(64, 'b');
  app.kns.state = SendState::Pending;
  app.kns.txid = std::string(64, 'c');
  app.kns.message = "untouched";
  // Each look-up runs on a worker; its answer lands in the next frame.
  const auto frame_and_answers = [&] {
    // The clock does not move between the two frames, so the stamp set by a look-up in the first
    // still blocks another in the second, which just collects the answer.
    frame_logic(app);
    f.fakes.threads.run_all();
    frame_logic(app);
  };
  frame_and_answers();
  EXPECT_EQ(app.send.message.rfind("Status check warning: failed to read ", 0), 0U) << app.send.message;
  EXPECT_EQ(app.kns.message, "untouched");
  f.advance(1s);
  frame_and_answers();
  EXPECT_EQ(app.kns.message, "untouched");  // the payment polled again

  app.send.state = SendState::Confirmed;
  f.advance(1s);
  frame_and_answers();
  EXPECT_EQ(app.kns.message.rfind("Status check warning: ", 0), 0U);

  // A pending registration without a txid is never polled.
  app.kns.txid.clear();
  app.kns.message = "still";
  // Long past the spacing between polls, so it is the empty txid and not the stamp that holds the
  // look-up back.
  f.advance(5s);
  frame_and_answers();
  EXPECT_EQ(app.kns.message, "still");
}

TEST(FrameLogic, SyncProgressReplacesEarlierTexts) {
  AppFixture f;
  DesktopApp& app = *f.app;
  app.flags.sync_running = true;
  // 7.4 seconds ago; the status drops the fraction and says 7s.
  app.timers.last_sync_at = f.now() - 7s - 400ms;
  auto [tx, rx] = make_channel<BenchmarkResult>();
  tx.send(BenchmarkSuccess{1500.0, 3.04});
  app.channels.benchmark.emplace(std::move(rx));
  app.mining.benchmark_running = true;
  frame_logic(app);
  EXPECT_FALSE(app.mining.benchmark_running);
  // The duration is rounded to one decimal, 3.04 to 3.0. The benchmark's text has a field of its
  // own and survives, while the status line ends up with the sync's progress.
  EXPECT_EQ(app.messages.benchmark_result, "1.50 kH/s over 3.0s");
  EXPECT_EQ(app.messages.status, "Syncing wallet balances and chain state... 7s elapsed");
}

TEST(FrameLogic, BenchmarkOutcomes) {
  AppFixture f;
  DesktopApp& app = *f.app;
  {
    auto [tx, rx] = make_channel<BenchmarkResult>();
    tx.send(std::string("no workers"));
    app.channels.benchmark.emplace(std::move(rx));
  }
  frame_logic(app);
  EXPECT_EQ(app.messages.alert, "no workers");
  EXPECT_EQ(app.messages.status, "Benchmark failed.");
  // A reported failure writes the alert and the status, a disconnection the alert alone. This
  // marker text shows that the second case leaves the status as it was.
  app.messages.status = "kept";
  {
    auto [tx, rx] = make_channel<BenchmarkResult>();
    app.channels.benchmark.emplace(std::move(rx));
  }
  app.mining.benchmark_running = true;
  frame_logic(app);
  EXPECT_FALSE(app.mining.benchmark_running);
  EXPECT_EQ(app.messages.alert, "Benchmark worker disconnected.");
  EXPECT_EQ(app.messages.status, "kept");
}

TEST(FrameLogic, NodeEndTextBecomesTheAlertAndTheStatus) {
  AppFixture f;
  DesktopApp& app = *f.app;
  app.messages.status = "Embedded P2P node starting...";
  {
    auto [tx, rx] = make_channel<std::string>();
    tx.send("Embedded P2P listener stopped: failed to bind p2p listener on 0.0.0.0:1");
    app.channels.node.emplace(std::move(rx));
  }
  frame_logic(app);
  EXPECT_EQ(app.messages.alert, "Embedded P2P listener stopped: failed to bind p2p listener on 0.0.0.0:1");
  EXPECT_EQ(app.messages.status, "Embedded P2P listener stopped: failed to bind p2p listener on 0.0.0.0:1");
  EXPECT_FALSE(app.channels.node.has_value());
  // The snapshots that follow leave the status alone.
  for (int i = 0; i < 10; ++i) {
    f.advance(2s);
    frame_logic(app);
  }
  EXPECT_EQ(app.messages.status, "Embedded P2P listener stopped: failed to bind p2p listener on 0.0.0.0:1");
  // Emptied so that an alert raised by the next ending would be seen: a node channel that closes
  // without a text is an ordinary end and tells the user nothing.
  app.messages.alert.reset();
  {
    auto [tx, rx] = make_channel<std::string>();
    app.channels.node.emplace(std::move(rx));
  }
  frame_logic(app);
  EXPECT_FALSE(app.messages.alert.has_value());
  EXPECT_FALSE(app.channels.node.has_value());
}

// The status line said the node was starting until the program closed.
TEST(FrameLogic, TheStartingTextGivesWayOnceTheNodeListens) {
  AppFixture f;
  f.config.p2p.enabled = true;
  // Port 0 lets the system choose a free port, so the test cannot collide with another listener.
  // With no bootnodes there is no peer to dial from the configuration.
  f.config.p2p.bind = "127.0.0.1:0";
  f.config.p2p.bootnodes.clear();
  f.write_config();
  DesktopApp& app = *f.app;
  // Keeps a periodic refresh from queueing a thread of its own: the front of the queue, taken
  // below, has to be the node's.
  app.timers.last_refresh_at = f.now();
  start_embedded_node(app);
  ASSERT_TRUE(app.node);
  ASSERT_EQ(f.fakes.threads.queued.size(), 1U);
  EXPECT_EQ(app.messages.status, "Embedded P2P node starting...");
  frame_logic(app);
  EXPECT_EQ(app.messages.status, "Embedded P2P node starting...");  // its thread has not run

  // This one needs a real thread, because the node keeps running until stop() and run_all() would
  // not return. From here to the join use EXPECT and not ASSERT: an early return would destroy a
  // joinable std::thread, and that ends the program through std::terminate.
  std::thread node(std::move(f.fakes.threads.queued.front()));
  f.fakes.threads.queued.clear();
  // Waits at most about ten seconds (1000 times 10 ms) and leaves as soon as the status changes; a
  // node that never listens fails the check after the loop.
  for (int i = 0; i < 1000 && app.messages.status == "Embedded P2P node starting..."; ++i) {
    std::this_thread::sleep_for(10ms);
    frame_logic(app);
  }
  EXPECT_EQ(app.messages.status, "Embedded P2P node running.");
  // Another text is never replaced.
  app.messages.status = "Mining block #3.";
  frame_logic(app);
  EXPECT_EQ(app.messages.status, "Mining block #3.");
  // Must come before the join, which otherwise waits for a node that nobody has told to end.
  app.node->stop();
  node.join();
}

// Leaves one outcome in the update channel and raises check_running, as if a check had been under
// way; the tests rely on the frame to lower the flag again.
void feed_update(DesktopApp& app, UpdateOutcome outcome) {
  auto [tx, rx] = make_channel<UpdateOutcome>();
  tx.send(std::move(outcome));
  app.channels.update.emplace(std::move(rx));
  app.updater.check_running = true;
}

TEST(FrameLogic, UpdateOutcomes) {
  AppFixture f;
  DesktopApp& app = *f.app;
  app.prefs.auto_install_updates = false;
  feed_update(app, UpdateReady{"v1.3.0", "/x/DAX-Doza-Latest", "k1", "Ready to install."});
  frame_logic(app);
  EXPECT_EQ(app.updater.state, UpdateState::Ready);
  EXPECT_TRUE(app.updater.open);
  EXPECT_FALSE(app.updater.install_deadline.has_value());
  EXPECT_EQ(app.updater.message, "Ready to install.");
  EXPECT_EQ(app.messages.status, "Update v1.3.0 ready. Install and restart from the Updates window.");
  EXPECT_FALSE(app.updater.check_running);

  // A later check that finds nothing newer must not take away an installer that is already
  // waiting: state and message stay, and just the identity key moves on to k2.
  feed_update(app, UpdateNoUpdate{"k2", "Up to date."});
  frame_logic(app);
  EXPECT_EQ(app.updater.state, UpdateState::Ready);
  EXPECT_EQ(app.updater.message, "Ready to install.");
  EXPECT_EQ(app.updater.identity_key, "k2");

  // With automatic installs on, the same outcome also sets a deadline 15 seconds ahead and appends
  // the countdown sentence to the message it came with.
  app.prefs.auto_install_updates = true;
  feed_update(app, UpdateReady{"v1.3.0", "/x/DAX-Doza-Latest", "k1", "Ready."});
  frame_logic(app);
  EXPECT_EQ(app.updater.install_deadline, f.now() + 15s);
  EXPECT_EQ(app.updater.message, "Ready. Installing automatically in 15 seconds unless you click Later.");
}

TEST(FrameLogic, FailedCheckOpensTheWindowOnlyWhenManual) {
  AppFixture f;
  DesktopApp& app = *f.app;
  feed_update(app, UpdateFailed{"no route"});
  frame_logic(app);
  EXPECT_EQ(app.updater.state, UpdateState::Failed);
  EXPECT_EQ(app.messages.alert, "Update check failed: no route");
  EXPECT_FALSE(app.updater.open);
  feed_update(app, UpdateFailed{"no route"});
  // Set by hand to stand for a check the user asked for. The frame opens the window for it and
  // clears the flag, so the next automatic failure does not open the window as well.
  app.updater.check_manual = true;
  frame_logic(app);
  EXPECT_TRUE(app.updater.open);
  EXPECT_FALSE(app.updater.check_manual);
  // A check that disconnects leaves state and texts.
  {
    auto [tx, rx] = make_channel<UpdateOutcome>();
    app.channels.update.emplace(std::move(rx));
  }
  app.updater.check_running = true;
  frame_logic(app);
  EXPECT_FALSE(app.updater.check_running);
  EXPECT_EQ(app.updater.state, UpdateState::Failed);
}

TEST(FrameLogic, ReadyStopsARunningMiner) {
  AppFixture f;
  DesktopApp& app = *f.app;
  auto [events_tx, events_rx] = make_channel<MinerEvent>();
  // The flag is shared with the miner handle. The test keeps its own pointer and can read the flag
  // whatever the frame does with the handle.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  app.miner.emplace(std::move(events_rx), stop, std::thread([] {}));
  app.mining.phase = MiningPhase::Hashing;
  app.prefs.auto_install_updates = false;
  feed_update(app, UpdateReady{"v2.0.0", "/x/i", "k", "m"});
  frame_logic(app);
  EXPECT_TRUE(stop->load());
  EXPECT_EQ(app.messages.alert, "DAX Doza v2.0.0 is ready. Mining was stopped until you install the update.");
  EXPECT_EQ(app.messages.status, "Update v2.0.0 ready. Install and restart from the Updates window.");
}

TEST(FrameLogic, AutomaticInstallStartsAtTheDeadline) {
  AppFixture f;
  DesktopApp& app = *f.app;
  app.updater.state = UpdateState::Ready;
  app.updater.latest_version = "v1.3.0";
  // Nothing exists at this path, so the install starts, fails and launches no process.
  app.updater.installer_path = (f.base.path() / "data" / "updater" / "missing").string();
  app.updater.install_deadline = f.now() + 15s;
  f.advance(14s);
  frame_logic(app);
  EXPECT_EQ(app.updater.state, UpdateState::Ready);
  EXPECT_TRUE(app.updater.install_deadline.has_value());
  // Now 15 seconds after the deadline was set: the install starts when the clock reaches the
  // deadline, not after it has passed.
  f.advance(1s);
  frame_logic(app);
  // The install ran and failed (no installer on disk): it says so once and
  // does not start again every frame.
  EXPECT_EQ(app.updater.state, UpdateState::Failed);
  EXPECT_FALSE(app.updater.install_deadline.has_value());
  ASSERT_TRUE(app.messages.alert.has_value());
  EXPECT_EQ(app.messages.alert->rfind("Update install failed: ", 0), 0U) << *app.messages.alert;
  EXPECT_TRUE(f.fakes.process.spawned.empty());
}

// The refresh and the sync carry the same result type over two channels, and the channel decides
// the wording: an error becomes "Refresh failed" or "Wallet sync failed". A snapshot that came
// through the sync also replaces the status.
TEST(FrameLogic, SnapshotResults) {
  AppFixture f;
  DesktopApp& app = *f.app;
  app.timers.last_refresh_at = f.now();  // no periodic refresh in this test
  {
    auto [tx, rx] = make_channel<SnapshotResult>();
    tx.send(std::string("chain unreadable"));
    app.channels.refresh.emplace(std::move(rx));
    app.flags.refresh_running = true;
  }
  frame_logic(app);
  EXPECT_FALSE(app.flags.refresh_running);
  EXPECT_EQ(app.messages.alert, "Refresh failed: chain unreadable");
  {
    auto [tx, rx] = make_channel<SnapshotResult>();
    WalletSnapshot s = placeholder_snapshot();
    s.network = "regtest";
    tx.send(s);
    app.channels.sync.emplace(std::move(rx));
    app.flags.sync_running = true;
  }
  frame_logic(app);
  EXPECT_FALSE(app.flags.sync_running);
  EXPECT_EQ(app.messages.status, "Wallet balances synced.");
  EXPECT_EQ(app.snapshot.network, "regtest");
  {
    auto [tx, rx] = make_channel<SnapshotResult>();
    tx.send(std::string("peers gone"));
    app.channels.sync.emplace(std::move(rx));
    app.flags.sync_running = true;
  }
  frame_logic(app);
  EXPECT_EQ(app.messages.alert, "Wallet sync failed: peers gone");
}

// A snapshot whose activity is loading is shown in the frame it arrives,
// and the refresh goes on until the same worker's whole one came.
TEST(FrameLogic, AnEarlySnapshotIsShownWhileItsRefreshGoesOn) {
  AppFixture f;
  DesktopApp& app = *f.app;
  app.timers.last_refresh_at = f.now();  // no periodic refresh in this test
  // The sender stays in the test's hands, so the channel remains open after the early snapshot, as
  // it does while a worker is still loading the activity.
  auto [tx, rx] = make_channel<SnapshotResult>();
  app.channels.refresh.emplace(std::move(rx));
  app.flags.refresh_running = true;
  WalletSnapshot early = placeholder_snapshot();
  early.network = "regtest";
  early.spendable = "5";
  early.activity_loading = true;
  tx.send(early);
  frame_logic(app);
  EXPECT_EQ(app.snapshot, early);
  EXPECT_TRUE(app.flags.refresh_running);
  ASSERT_TRUE(app.channels.refresh.has_value());
  // The channel is now empty but still open. The frame has to tell this from a disconnection and
  // keep waiting.
  frame_logic(app);
  EXPECT_TRUE(app.flags.refresh_running) << "nothing more came yet";
  WalletSnapshot whole = early;
  whole.activity_loading = false;
  whole.activity = {ActivityEntry{}};
  // The sender is dropped right after this send, as when a worker ends. The frame then finds a
  // last snapshot in a closed channel and has to apply it before giving the channel up.
  tx.send(whole);
  { auto gone = std::move(tx); }
  frame_logic(app);
  EXPECT_EQ(app.snapshot, whole);
  EXPECT_FALSE(app.flags.refresh_running);
  EXPECT_FALSE(app.channels.refresh.has_value());
}

void feed_refresh(DesktopApp& app, SnapshotResult result) {
  auto [tx, rx] = make_channel<SnapshotResult>();
  tx.send(std::move(result));
  app.channels.refresh.emplace(std::move(rx));
  app.flags.refresh_running = true;
}

// Snapshots apply every 2 s; an alert stays until another replaces it, or
// until a snapshot applies once it has been shown for 15 s.
TEST(FrameLogic, AnAlertOutlivesTheSnapshotsOfItsFirstFifteenSeconds) {
  AppFixture f;
  DesktopApp& app = *f.app;
  // One step is 2 seconds with one snapshot applied. Moving last_refresh_at along keeps the frame
  // from starting a refresh beside the one fed here.
  const auto frame_with_snapshot = [&] {
    f.advance(2s);
    app.timers.last_refresh_at = f.now();  // the test feeds the refreshes
    feed_refresh(app, placeholder_snapshot());
    frame_logic(app);
  };
  feed_refresh(app, std::string("chain unreadable"));
  app.timers.last_refresh_at = f.now();
  frame_logic(app);
  const auto shown_at = f.now();
  // Seven steps reach 14 seconds, still under the limit of 15; the eighth, below, is at 16 and
  // clears the alert.
  for (int i = 0; i < 7; ++i) {
    frame_with_snapshot();
    EXPECT_EQ(app.messages.alert, "Refresh failed: chain unreadable") << "after " << (f.now() - shown_at) / 1s << " s";
  }
  frame_with_snapshot();  // 16 s
  EXPECT_FALSE(app.messages.alert.has_value());

  // One set by the window between frames (a click) counts from the next frame.
  app.messages.alert = "Set a payout address first.";
  frame_with_snapshot();
  // The frame before this loop starts the alert's time, so six more make it 12 seconds old.
  for (int i = 0; i < 6; ++i) frame_with_snapshot();
  EXPECT_EQ(app.messages.alert, "Set a payout address first.");
  // A new alert replaces it and starts its own time.
  app.messages.alert = "Could not save GUI settings: disk full";
  // The first of these frames starts the new alert's time, so the seventh is at 12 seconds and the
  // two that follow are at 14 and 16. Had the old alert's time run on, the second frame here would
  // already have been at 16 and cleared it.
  for (int i = 0; i < 7; ++i) frame_with_snapshot();
  EXPECT_EQ(app.messages.alert, "Could not save GUI settings: disk full");
  frame_with_snapshot();
  frame_with_snapshot();
  EXPECT_FALSE(app.messages.alert.has_value());

  // An alert set and a snapshot applied in one step (a confirmed payment's
  // refresh) keeps it.
  app.messages.alert = "Wallet sync failed: peers gone";
  apply_wallet_snapshot(app, placeholder_snapshot());
  EXPECT_EQ(app.messages.alert, "Wallet sync failed: peers gone");
}

// The refresh is due after 2 seconds when idle and after 3 while mining is being prepared. The
// checks stand on both sides of each limit: 1900 ms and 2000 ms, then 2 s and 3 s.
TEST(FrameLogic, PeriodicRefreshPeriodFollowsMining) {
  AppFixture f;
  DesktopApp& app = *f.app;
  frame_logic(app);  // back-dated by start-up: the first frame starts a refresh
  ASSERT_TRUE(app.flags.refresh_running);
  ASSERT_EQ(f.fakes.threads.queued.size(), 1U);
  EXPECT_EQ(app.timers.last_refresh_at, f.now());
  // Drops the refresh without running it. The channel and the flag have to go too, or the app
  // would still count it as running and start no other.
  f.fakes.threads.queued.clear();
  app.channels.refresh.reset();
  app.flags.refresh_running = false;

  f.advance(1900ms);
  frame_logic(app);
  EXPECT_FALSE(app.flags.refresh_running);
  f.advance(100ms);
  frame_logic(app);
  EXPECT_TRUE(app.flags.refresh_running);

  app.channels.refresh.reset();
  app.flags.refresh_running = false;
  app.mining.phase = MiningPhase::Preparing;
  f.advance(2s);
  frame_logic(app);
  EXPECT_FALSE(app.flags.refresh_running);
  f.advance(1s);
  frame_logic(app);
  EXPECT_TRUE(app.flags.refresh_running);
}

TEST(FrameLogic, RefreshWorkerReportsThroughItsChannel) {
  AppFixture f;
  DesktopApp& app = *f.app;
  frame_logic(app);
  ASSERT_EQ(f.fakes.threads.run_all(), 1U);
  // Keeps the second frame from starting another refresh, which would set the flag and the channel
  // again and hide that the first one was finished.
  app.timers.last_refresh_at = f.now();
  frame_logic(app);
  EXPECT_FALSE(app.flags.refresh_running);
  EXPECT_FALSE(app.channels.refresh.has_value());
}

// At start-up both are due at once: the sync's snapshot would load the
// chain beside the first one instead of after it.
TEST(FrameLogic, TheAutomaticSyncWaitsForAnAskedForSnapshot) {
  AppFixture f;
  DesktopApp& app = *f.app;
  app.prefs.auto_sync_wallet_balances = true;
  // An hour is beyond the longest interval, so the sync is overdue and the wanted snapshot alone
  // holds it back.
  app.timers.last_sync_at = f.now() - 1h;
  request_wallet_snapshot(app);
  frame_logic(app);
  EXPECT_FALSE(app.flags.sync_running);
  f.fakes.threads.run_all();
  frame_logic(app);  // the snapshot lands, then the sync starts
  EXPECT_FALSE(app.flags.snapshot_wanted);
  EXPECT_TRUE(app.flags.sync_running);
}

TEST(FrameLogic, AutomaticSyncIntervalIsClamped) {
  struct Case {
    std::uint64_t interval;
    std::chrono::seconds not_yet;
    std::chrono::seconds due;
  };
  // The interval is held between 5 and 600 seconds: 0 acts as 5 and 1000 as 600, while 30 is used
  // as it stands. One second before the limit must not start a sync, and the limit itself must.
  for (const Case c : {Case{0, 4s, 5s}, Case{1000, 599s, 600s}, Case{30, 29s, 30s}}) {
    AppFixture f;
    DesktopApp& app = *f.app;
    app.prefs.auto_sync_wallet_balances = true;
    app.prefs.auto_sync_wallet_interval_secs = c.interval;
    app.timers.last_sync_at = f.now() - c.not_yet;
    app.timers.last_refresh_at = f.now();
    frame_logic(app);
    EXPECT_FALSE(app.flags.sync_running) << c.interval;
    app.timers.last_sync_at = f.now() - c.due;
    frame_logic(app);
    EXPECT_TRUE(app.flags.sync_running) << c.interval;
  }
}

TEST(FrameLogic, LoopSoundEveryFourSecondsWhileHashing) {
  AppFixture f;
  DesktopApp& app = *f.app;
  // A stamp in the future keeps the periodic refresh out for the whole test, so the queue holds
  // nothing but sounds. They are never run, and its size is the number played so far.
  app.timers.last_refresh_at = f.now() + 1h;
  app.mining.phase = MiningPhase::Hashing;
  frame_logic(app);  // no due time yet: set, nothing plays
  EXPECT_EQ(app.mining.loop_sound_due_at, f.now());
  EXPECT_TRUE(f.fakes.threads.queued.empty());
  frame_logic(app);
  EXPECT_EQ(f.fakes.threads.queued.size(), 1U);
  EXPECT_EQ(app.mining.loop_sound_due_at, f.now() + 4s);
  f.advance(3999ms);
  frame_logic(app);
  EXPECT_EQ(f.fakes.threads.queued.size(), 1U);
  f.advance(1ms);
  frame_logic(app);
  EXPECT_EQ(f.fakes.threads.queued.size(), 2U);
  app.prefs.mining_loop_sound_enabled = false;
  // Well past the next due time, so it is the switched-off preference that keeps the count at 2.
  f.advance(10s);
  frame_logic(app);
  EXPECT_EQ(f.fakes.threads.queued.size(), 2U);
}

TEST(FrameLogic, ThemeIsAppliedOnceWhenItChanges) {
  AppFixture f;
  DesktopApp& app = *f.app;
  frame_logic(app);
  // The theme in force at start-up counts as applied already, so the first frame leaves the window
  // alone.
  EXPECT_TRUE(f.fakes.window.themes.empty());
  app.prefs.theme = Theme::Light;
  frame_logic(app);
  // The second frame finds the theme unchanged and must not set it again.
  frame_logic(app);
  ASSERT_EQ(f.fakes.window.themes.size(), 1U);
  EXPECT_EQ(f.fakes.window.themes[0], Theme::Light);
  EXPECT_EQ(app.last_seen.applied_theme, Theme::Light);
}

// A frame asks for the next one after 120 ms while work is in progress or an update is ready, and
// after 750 ms otherwise. The finished update states, Failed and UpToDate, belong to the slow
// group. The refresh that the first frame starts does not count as work here, or the idle case
// would be fast too.
TEST(FrameLogic, NextFrameCadence) {
  struct Case {
    const char* name;
    std::function<void(DesktopApp&)> set;
    std::chrono::milliseconds expected;
  };
  const std::vector<Case> cases{
      {"idle", [](DesktopApp&) {}, 750ms},
      {"failed update", [](DesktopApp& a) { a.updater.state = UpdateState::Failed; }, 750ms},
      {"up to date", [](DesktopApp& a) { a.updater.state = UpdateState::UpToDate; }, 750ms},
      {"benchmark", [](DesktopApp& a) { a.mining.benchmark_running = true; }, 120ms},
      {"preparing", [](DesktopApp& a) { a.mining.phase = MiningPhase::Preparing; }, 120ms},
      {"checking", [](DesktopApp& a) { a.updater.check_running = true; }, 120ms},
      {"ready", [](DesktopApp& a) { a.updater.state = UpdateState::Ready; }, 120ms},
      {"installing", [](DesktopApp& a) { a.updater.state = UpdateState::Installing; }, 120ms},
  };
  for (const auto& c : cases) {
    AppFixture f;
    c.set(*f.app);
    frame_logic(*f.app);
    ASSERT_FALSE(f.fakes.window.repaints.empty());
    EXPECT_EQ(f.fakes.window.repaints.back(), c.expected) << c.name;
  }
}

TEST(FrameLogic, PreferencesAreSavedWhenDirty) {
  AppFixture f;
  DesktopApp& app = *f.app;
  const auto file = f.base.path() / "data" / "dax-core-gui-settings.json";
  frame_logic(app);
  EXPECT_FALSE(std::filesystem::exists(file));
  app.flags.prefs_dirty = true;
  // Writes the file and lowers the flag together, so the frames that follow do not write it again
  // until something else changes.
  frame_logic(app);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(app.flags.prefs_dirty);
}

TEST(WholeSeconds, TruncatesAndNeverGoesNegative) {
  const TimePoint t0{std::chrono::hours(5)};
  // Fractions are cut off and not rounded: 1999 ms is 1 second. An end before its start, as in the
  // next check, gives 0.
  EXPECT_EQ(whole_seconds_between(t0, t0 + 1999ms), 1);
  EXPECT_EQ(whole_seconds_between(t0, t0 - 3s), 0);
  // Points before the clock's origin, as start-up may form them.
  EXPECT_EQ(whole_seconds_between(TimePoint{} - 60s, TimePoint{} + 1s), 61);
}

}  // namespace
}  // namespace dax::desktop

// ctest-labels: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "asset/mur.hpp"
#include "chain/amount.hpp"
#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "chain/storage.hpp"
#include "consensus/mempool.hpp"
#include "core/embedded_node.hpp"
#include "core/transaction_sink.hpp"
#include "jobs/kns_worker.hpp"
#include "jobs/send_form.hpp"
#include "jobs/send_worker.hpp"
#include "jobs/tx_submission.hpp"
#include "p2p/state/node_shared.hpp"
#include "store/chain_store.hpp"
#include "support/fake_peer.hpp"
#include "support/funded_app.hpp"
#include "support/library_node.hpp"
#include "util/text.hpp"
#include "util/u128.hpp"
#include "wallet/payment.hpp"

namespace dax::desktop {
namespace {

using test::funded_key;
using test::FundedApp;
using test::payee_key;

// Runs the payment and registration workers directly, on a funded wallet and a chain kept on disk.
// send_from_wallet returns its result to the caller, while run_send_job delivers the outcome as a
// message on the job's channel. Jobs read the configuration by path, so a changed f.config takes
// effect only after f.rewrite(). Tests then load the stored chain again and compare its mempool
// with the reported txid. Later ones add a peer, an embedded node on its own thread, or a sink
// that records what a worker hands over.
SendJob job_for(const std::string& recipient, const std::string& amount = "1", const std::string& fee = "0.0001",
                const std::string& asset = "DAX", const std::string& fee_asset = "DAX") {
  return SendJob{{}, "config/regtest.toml", recipient, amount, fee, asset, fee_asset};
}

// A MUR transfer carries its marker as readable text in the script of its first output; this turns
// those bytes back into a string.
std::string text_of(const TxOut& out) { return std::string(as_text(out.script_pubkey)); }

// The embedded node on a thread of the test, over a node state the test can
// look into.
struct RunningNode {
  // Declared before the node because members are initialised in this order and the node is built
  // from it.
  std::shared_ptr<p2p::NodeShared> shared = std::make_shared<p2p::NodeShared>();
  std::shared_ptr<EmbeddedNode> node;
  // Gets a text when the node ends by a failure; after a requested stop it stays empty.
  Receiver<std::string> ended;
  std::thread thread;

  // Makes the channel first and delegates, so the other constructor can send its two ends to
  // different places: the sender into the thread, the receiver into ended.
  explicit RunningNode(const NodeConfig& config) : RunningNode(config, make_channel<std::string>()) {}
  RunningNode(const NodeConfig& config, std::pair<Sender<std::string>, Receiver<std::string>> channel)
      : node(std::make_shared<EmbeddedNode>(shared, config)), ended(std::move(channel.second)) {
    // Started in the body, once the other members exist. The thread holds its own share of the
    // node and its own copy of the configuration, so neither depends on the constructor's
    // arguments.
    thread = std::thread(
        [node = node, sender = std::move(channel.first), config]() mutable { node->run(sender, std::move(config)); });
  }
  RunningNode(const RunningNode&) = delete;
  RunningNode& operator=(const RunningNode&) = delete;
  // Destroying a std::thread that is still joinable ends the process, so this join also covers a
  // test left early by a failed assertion.
  ~RunningNode() { stop_and_join(); }

  // Until the node has loaded its chain.
  bool wait_until_loaded() const {
    // 500 rounds of 10 ms give the node about five seconds. Blocks in its shared chain are the
    // sign that loading is done.
    for (int i = 0; i < 500; ++i) {
      if (!shared->chain.copy().blocks.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void stop_and_join() {
    // After the first join the thread is no longer joinable, which makes a second call harmless:
    // tests call this themselves and the destructor calls it again.
    if (!thread.joinable()) return;
    // The stop has to come before the join, which would otherwise wait for a node nobody has told
    // to end.
    node->stop();
    thread.join();
  }
};

bool is_lower_hex64(const std::string& text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(SendWorker, ADaxPaymentIsStoredInTheMempoolAndReported) {
  FundedApp f;
  // Someone else's payment already waits in the stored mempool.
  ChainState state = f.chain();
  // Pooled in the local copy only; save_chain below puts it on disk, where the worker will load
  // it.
  auto other = build_payment_transaction(f.wallet(), state, f.config, test::outside_miner().address, 100'000, 10'000);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(accept_to_mempool(state, other.value(), f.config).ok());
  f.save_chain(state);

  auto sent = send_from_wallet(f.fakes.process, job_for(payee_key().text, "2.5", "0.0001"));
  ASSERT_TRUE(sent.ok()) << sent.error().chain();
  EXPECT_TRUE(is_lower_hex64(sent->txid)) << sent->txid;
  EXPECT_EQ(sent->mempool_size, 2U);   // every pooled transaction counts
  EXPECT_EQ(sent->relayed_peers, 0U);  // peer-to-peer off

  const ChainState stored = f.chain();
  ASSERT_EQ(stored.mempool.size(), 2U);
  // The new payment is appended, so it stands after the one already waiting.
  EXPECT_EQ(test::mempool_txids(stored).back(), sent->txid);
  const Transaction& tx = stored.mempool.back();
  EXPECT_EQ(tx.outputs.front().value, 250'000'000U);
  EXPECT_EQ(tx.outputs.front().script_pubkey, payee_key().script);
  // 0.0001 DAX is 10,000 atoms.
  EXPECT_EQ(test::fee_of(tx, stored), 10'000U);
}

TEST(SendWorker, AMurTransferPaysItsFeeInTheChosenAsset) {
  struct Case {
    std::string fee_asset, fee, marker_tail;
  };
  // The marker's tail is amount, MUR fee and fee asset. 1.5 MUR at 18 decimals is
  // 1500000000000000000; a fee paid in DAX leaves 0 in the marker, while 0.25 MUR appears there as
  // 250000000000000000.
  const std::vector<Case> cases = {
      {"DAX", "0.0002", "|1500000000000000000|0|DAX"},
      {"MUR", "0.25", "|1500000000000000000|250000000000000000|MUR"},
  };
  for (const Case& c : cases) {
    // A new app for each row, so that the mempool holds just this row's transaction.
    FundedApp f;
    f.config.mur.allow_fee_in_mur = true;
    f.rewrite();
    auto sent = send_from_wallet(f.fakes.process, job_for(payee_key().text, "1.5", c.fee, "MUR", c.fee_asset));
    ASSERT_TRUE(sent.ok()) << c.fee_asset << ": " << sent.error().chain();
    const ChainState stored = f.chain();
    ASSERT_EQ(stored.mempool.size(), 1U);
    EXPECT_EQ(test::mempool_txids(stored).front(), sent->txid);
    const Transaction& tx = stored.mempool.front();
    EXPECT_EQ(text_of(tx.outputs.front()),
              "MUR1|transfer|" + funded_key().text + "|" + payee_key().text + c.marker_tail);
    // Only a DAX fee is pinned as the gap between inputs and outputs: 0.0002 DAX is 20,000 atoms.
    // The MUR fee was checked in the marker.
    if (c.fee_asset == "DAX") {
      EXPECT_EQ(test::fee_of(tx, stored), 20'000U);
    }
    // The payee gets the full 1.5 MUR in both rows, so the fee is not taken out of the amount
    // sent. The transfer is still unconfirmed, hence the balance with pending.
    EXPECT_EQ(mur_balance_with_pending(f.stored, stored, payee_key().text).value(),
              static_cast<u128>(1'500'000'000'000'000'000ULL));
  }
}

TEST(SendWorker, ARegisteredNamePaysItsOwner) {
  FundedApp f;
  f.register_in_block("shop", payee_key());
  // Both payments go through the same app, the second on top of the first in the mempool, so the
  // newest is read from the back.
  for (const std::string& typed : {std::string("shop.dax"), std::string("SHOP.DAX")}) {
    auto sent = send_from_wallet(f.fakes.process, job_for(typed, "0.5"));
    ASSERT_TRUE(sent.ok()) << typed << ": " << sent.error().chain();
    const ChainState stored = f.chain();
    const Transaction& tx = stored.mempool.back();
    EXPECT_EQ(tx.outputs.front().script_pubkey, payee_key().script) << typed;
    EXPECT_EQ(tx.outputs.front().value, 50'000'000U);
  }
  // The preview's rule on the same chain gives the owner's text.
  EXPECT_EQ(resolve_desktop_recipient(f.fakes.process, "config/regtest.toml", "  Shop.dax ").value(), payee_key().text);
}

TEST(SendWorker, FailuresEndTheJobAndLeaveTheChainAsItWas) {
  struct Case {
    SendJob job;
    std::string expected;
  };
  const std::string other_network = test::make_key(7, "tdax").text;
  std::vector<Case> cases;
  cases.push_back({job_for("nobody.dax"), "KNS name not found: nobody.dax"});
  cases.push_back({job_for(other_network), "address prefix mismatch"});
  cases.push_back({job_for("shop.dax."), "address missing separator"});
  // DAX: the amount is parsed first; MUR: the fee is.
  cases.push_back({job_for(payee_key().text, "abc", "0.000000001"), "invalid digit found in string"});
  cases.push_back({job_for(payee_key().text, "1", "0.000000001"), "invalid fractional amount"});
  cases.push_back(
      {job_for(payee_key().text, "0.0000000000000000001", "x", "MUR", "MUR"), "invalid digit found in string"});
  // The amount has 19 decimals, one more than MUR allows. The row above has the same amount and
  // reports the fee "x"; here the fee parses, so the amount's own error comes through.
  cases.push_back(
      {job_for(payee_key().text, "0.0000000000000000001", "1", "MUR", "MUR"), "invalid MUR fractional amount"});
  // The fee is read with the precision of its own asset: nine decimals are too many for DAX, and
  // this is reported before the amount "abc" is looked at.
  cases.push_back({job_for(payee_key().text, "abc", "0.000000001", "MUR", "dax"), "invalid fractional amount"});
  cases.push_back({job_for(payee_key().text, "1000"), "insufficient spendable balance"});
  // The form's check for a zero fee is not part of the worker; here a zero fee is refused by the
  // relay minimum.
  cases.push_back({job_for(payee_key().text, "1", "0"), "fee below min relay fee"});
  cases.push_back({job_for(payee_key().text, "0", "0.0001", "MUR"), "MUR amount must be non-zero"});
  SendJob missing = job_for(payee_key().text);
  missing.config_path = "config/missing.toml";
  cases.push_back({std::move(missing), "failed to read config/missing.toml"});

  // One app serves the whole table, because a failed job must leave the chain file as it was; the
  // comparison in the loop would show the first row that did not.
  FundedApp f;
  const std::string before = f.chain_file_text();
  for (const Case& c : cases) {
    auto sent = send_from_wallet(f.fakes.process, c.job);
    ASSERT_FALSE(sent.ok()) << c.job.recipient;
    EXPECT_EQ(sent.error().chain().rfind(c.expected, 0), 0U) << sent.error().chain();
    EXPECT_EQ(f.chain_file_text(), before) << c.expected;
  }

  // The builder, not the worker, refuses a fee asset that is neither.
  auto odd_asset = send_from_wallet(f.fakes.process, job_for(payee_key().text, "1", "1", "MUR", "EUR"));
  EXPECT_EQ(odd_asset.ok() ? "ok" : odd_asset.error().chain(), "MUR fee asset must be DAX or MUR");

  // Saves a wallet without keys. This comes last because nothing can be signed with it afterwards.
  f.save_wallet_of({});
  auto keyless = send_from_wallet(f.fakes.process, job_for(payee_key().text));
  EXPECT_EQ(keyless.ok() ? "ok" : keyless.error().chain(), "wallet has no local private key");
}

TEST(SendWorker, TheJobSendsExactlyOneMessage) {
  FundedApp f;
  auto [tx, rx] = make_channel<TxResult>();
  SendJob job = job_for("nobody.dax");
  // job_for leaves the sender empty, so a job meant to report has to be given one.
  job.tx = std::move(tx);
  run_send_job(f.fakes.process, std::move(job));
  auto first = rx.try_recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<std::string>(*first.value), "KNS name not found: nobody.dax");
  // The job owned the sender and is gone, so the channel reports its end and not merely that no
  // message is waiting.
  EXPECT_TRUE(rx.try_recv().disconnected());

  // With the receiver gone the payment still stands.
  auto [tx2, rx2] = make_channel<TxResult>();
  { auto dropped = std::move(rx2); }
  SendJob paid = job_for(payee_key().text);
  paid.tx = std::move(tx2);
  run_send_job(f.fakes.process, std::move(paid));
  // The result could not be delivered, but the payment is in the stored chain all the same.
  EXPECT_EQ(f.chain().mempool.size(), 1U);
}

// The worker's one message: a submission is sent the moment it is reported
// stored and relayed, before the closing passes end; otherwise the result
// is sent when the job returns, and a close before signing is noted.
TEST(SendWorker, TheJobSendsOneMessageAsSoonAsThePaymentIsMade) {
  struct Case {
    const char* name;
    // Whether the work calls the relayed callback before it returns.
    bool reports;
    std::optional<std::string> failure;
    // Whether a note about an unsent request is left for the process.
    bool noted;
  };
  const Case cases[] = {
      {"stored and relayed", true, std::nullopt, false},
      {"stored, then closed", false, std::nullopt, false},
      {"closed before signing", false, kClosedBeforeSigned, true},
      {"refused", false, "insufficient spendable balance", false},
  };
  for (const Case& c : cases) {
    FundedApp f;
    auto channel = make_channel<TxResult>();
    auto& tx = channel.first;
    auto& rx = channel.second;
    bool sent_before_the_end = false;
    const TxSubmitted made{std::string(64, 'c'), 1, 2};
    run_tx_job(f.fakes.process, tx, "payment to shop.dax", [&](const StoredAndRelayed& relayed) -> Result<TxSubmitted> {
      if (c.reports) {
        relayed(made);
        // The closing passes would run here.
        auto got = rx.try_recv();
        // Received from inside the work itself, which proves that the message went out before the
        // job returned.
        sent_before_the_end = got.has_value() && std::holds_alternative<TxSubmitted>(*got.value);
      }
      if (c.failure) return Error(*c.failure);
      return made;
    });
    EXPECT_EQ(sent_before_the_end, c.reports) << c.name;
    auto last = rx.try_recv();
    if (c.reports) {
      // The value returned afterwards must not be sent again, or the window would see two results
      // for one payment.
      EXPECT_FALSE(last.has_value()) << c.name << ": a second message";
    } else {
      ASSERT_TRUE(last.has_value()) << c.name;
      if (c.failure) {
        EXPECT_EQ(std::get<std::string>(*last.value), *c.failure) << c.name;
      } else {
        EXPECT_EQ(std::get<TxSubmitted>(*last.value).txid, made.txid) << c.name;
      }
    }
    // Two rows fail, but only the text kClosedBeforeSigned leaves a note; an ordinary refusal does
    // not.
    EXPECT_EQ(take_unsent_requests(f.fakes.process).has_value(), c.noted) << c.name;
  }
}

TEST(SendWorker, APeerOnLoopbackIsOfferedThePayment) {
  FundedApp f;
  test::LibraryNode peer(f.chain());
  // Started before the configuration is written, which lists its address as a boot node.
  peer.start();
  f.config.p2p.enabled = true;
  // Port 0 lets the system choose a free port, so tests running side by side do not collide.
  f.config.p2p.bind = "127.0.0.1:0";
  f.config.p2p.bootnodes = {peer.addr};
  f.rewrite();

  // The peer answers at once; nothing needs the default reading window.
  p2p::SyncTimings quick;
  quick.io_limit = std::chrono::milliseconds(500);
  quick.window = std::chrono::milliseconds(500);
  auto sent = send_from_wallet(f.fakes.process, job_for(payee_key().text), quick);
  ASSERT_TRUE(sent.ok()) << sent.error().chain();
  EXPECT_GE(sent->relayed_peers, 1U);
  EXPECT_EQ(test::mempool_txids(f.chain()), std::vector<std::string>{sent->txid});
}

TEST(SendWorker, AFailedBroadcastStillReportsTheStoredPayment) {
  FundedApp f;
  // A bootstrap peer nobody listens on.
  std::string silent;
  {
    // Binding yields a real port, and leaving the block releases it; connecting to that address
    // then finds no listener.
    auto held = platform::TcpListener::bind("127.0.0.1:0");
    ASSERT_TRUE(held.ok());
    silent = held->local_addr().value().to_string();
  }
  f.config.p2p.enabled = true;
  f.config.p2p.bind = "127.0.0.1:0";
  f.config.p2p.bootnodes = {silent};
  f.rewrite();

  auto sent = send_from_wallet(f.fakes.process, job_for(payee_key().text));
  // A peer that cannot be reached is no failure of the job: the payment was stored, and only the
  // relay count shows 0.
  ASSERT_TRUE(sent.ok()) << sent.error().chain();
  EXPECT_EQ(sent->relayed_peers, 0U);
  EXPECT_EQ(test::mempool_txids(f.chain()), std::vector<std::string>{sent->txid});
}

TEST(SendWorker, TheEmbeddedNodeKeepsWhatTheWorkerStored) {
  FundedApp f;
  f.config.p2p.enabled = true;
  f.config.p2p.bind = "127.0.0.1:0";
  f.rewrite();
  RunningNode running(f.stored);
  const bool loaded = running.wait_until_loaded();
  EXPECT_TRUE(loaded) << "the embedded node did not start";
  // A condition and not an assertion, so that the node is still stopped and its threads are waited
  // for when loading failed.
  if (loaded) {
    SendJob job = job_for(payee_key().text);
    job.node = running.node;
    auto sent = send_from_wallet(f.fakes.process, job);
    EXPECT_TRUE(sent.ok()) << sent.error().chain();
    if (sent.ok()) {
      // Read from the node's chain in memory, not from the file, so this shows that the payment
      // reached the running node.
      EXPECT_EQ(test::mempool_txids(running.shared->chain.copy()), std::vector<std::string>{sent->txid});
    }
  }
  running.stop_and_join();
  if (loaded) {
    EXPECT_TRUE(running.shared->wait_for_threads(std::chrono::seconds(10)));
  }
  EXPECT_FALSE(running.node->listening());
  // A stop that was asked for sends no text.
  EXPECT_FALSE(running.ended.try_recv().has_value());
}

// The window's "listening" comes from the node itself once its listener is
// bound, and goes when the node ends; a node whose bind fails never listens.
TEST(SendWorker, TheEmbeddedNodeListensFromItsBindToItsEnd) {
  FundedApp f;
  f.config.p2p.enabled = true;
  f.config.p2p.bind = "127.0.0.1:0";
  f.rewrite();
  {
    RunningNode running(f.stored);
    bool listened = false;
    for (int i = 0; i < 500 && !listened; ++i) {
      listened = running.node->listening();
      if (!listened) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(listened) << "the embedded node never said it listens";
    // The chain was already loaded when the node first said it listens.
    EXPECT_FALSE(running.shared->chain.copy().blocks.empty());
    running.stop_and_join();
    EXPECT_FALSE(running.node->listening());
  }

  // Keeps the address bound for the rest of the test, which makes the node's own bind fail.
  test::RecordingListener taken;
  f.stored.p2p.bind = taken.addr();
  auto [tx, rx] = make_channel<std::string>();
  EmbeddedNode refused(nullptr, f.stored);
  // Called on the test's own thread: a failed bind makes run return, so no stop and no join are
  // needed.
  refused.run(tx, f.stored);
  EXPECT_FALSE(refused.listening());
  const Received<std::string> ended = rx.try_recv();
  ASSERT_TRUE(ended.has_value());
  // Error 98 is "Address already in use" on Linux, so this text holds for that platform.
  EXPECT_EQ(*ended.value, "Embedded P2P listener stopped: failed to bind p2p listener on " + taken.addr() +
                              ": Address already in use (os error 98)");
}

// The window closes while a payment is on its way: the node ends and the
// application goes before the worker stores the payment. The worker holds
// the last share of the node's handle, stores the payment and hands it to
// nobody.
TEST(SendWorker, APaymentFinishingAfterTheNodeEndedIsStoredAndHandedToNoOne) {
  FundedApp f;
  f.config.p2p.enabled = true;
  f.config.p2p.bind = "127.0.0.1:0";
  f.rewrite();
  RunningNode running(f.stored);
  ASSERT_TRUE(running.wait_until_loaded()) << "the embedded node did not start";
  DesktopApp& app = *f.app;
  // The form passes this handle on to the job it queues, which gives the worker its share.
  app.node = running.node;
  app.send.recipient = payee_key().text;
  app.send.amount = "1";
  app.send.fee = "0.0001";
  submit_send_form(app);
  ASSERT_TRUE(app.channels.send.has_value()) << app.send.message;
  ASSERT_EQ(f.fakes.threads.queued.size(), 1U);

  running.stop_and_join();
  // Moved out while the application still exists, since the channel's receiver goes away with it.
  Receiver<TxResult> results = std::move(app.channels.send).value();
  const std::shared_ptr<p2p::NodeShared> shared = running.shared;
  // A weak pointer adds no share, so it can tell when the last owner is gone.
  const std::weak_ptr<const EmbeddedNode> handle = running.node;
  running.node.reset();
  // From here on the reference app refers to a destroyed object and must not be used.
  f.app.reset();
  ASSERT_FALSE(handle.expired()) << "the worker's job holds no share of the node";
  EXPECT_EQ(f.fakes.threads.run_all(), 1U);
  // The job has run and been released, and the node's last share went with it.
  EXPECT_TRUE(handle.expired());

  auto result = results.try_recv();
  ASSERT_TRUE(result.has_value());
  const auto* sent = std::get_if<TxSubmitted>(&*result.value);
  ASSERT_NE(sent, nullptr) << std::get<std::string>(*result.value);
  EXPECT_EQ(test::mempool_txids(f.chain()), std::vector<std::string>{sent->txid});
  // The node's memory still has an empty mempool although the file holds the payment: nothing was
  // handed to the node that had ended.
  EXPECT_TRUE(shared->chain.copy().mempool.empty());
}

// What a worker hands over, and whether the save's hold had ended and the
// file held the transaction by then.
struct Handed {
  std::string txid;
  bool under_storage_hold = false;
  bool stored_already = false;
};

// Stands in for the node and records each hand-over. take_transaction is const in the interface,
// so the list and its lock are mutable.
class RecordingSink final : public TransactionSink {
 public:
  void take_transaction(const NodeConfig& config, const Transaction& tx) const override {
    // The storage hold is looked at first, as it decides whether the chain file may be read at
    // all.
    Handed handed{block_hash_hex(transaction_id(tx)), storage_lock_held_here(), false};
    // Loading under a hold of this thread would wait for itself.
    if (!handed.under_storage_hold) {
      auto state = load_chain_state(config);
      // Exactly one match is required, so a transaction stored twice would fail as well.
      handed.stored_already = state.ok() && std::ranges::count(test::mempool_txids(state.value()), handed.txid) == 1;
    }
    // Taken only for the append, so the chain is not loaded while this lock is held.
    std::lock_guard guard(lock_);
    handed_.push_back(std::move(handed));
  }

  // Returns a copy made under the lock, which the caller can read without holding it.
  [[nodiscard]] std::vector<Handed> handed() const {
    std::lock_guard guard(lock_);
    return handed_;
  }

 private:
  mutable std::mutex lock_;
  mutable std::vector<Handed> handed_;
};

TEST(TransactionWorkers, HandTheirStoredTransactionToTheNodeOfTheirJob) {
  struct Case {
    std::string what;
    // Gives the different workers one shape: process, sender and sink go in, and the outcome is
    // read from the channel.
    std::function<void(const ProcessHost&, Sender<TxResult>, std::shared_ptr<const TransactionSink>)> run;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"payment",
       [](const ProcessHost& process, Sender<TxResult> tx, std::shared_ptr<const TransactionSink> node) {
         SendJob job = job_for(payee_key().text);
         job.tx = std::move(tx);
         job.node = std::move(node);
         run_send_job(process, std::move(job));
       },
       true},
      {"registration",
       [](const ProcessHost& process, Sender<TxResult> tx, std::shared_ptr<const TransactionSink> node) {
         run_kns_registration_job(
             process, KnsJob{std::move(tx), "config/regtest.toml", "shop", payee_key().text, "0.0001", nullptr, node});
       },
       true},
      {"refused payment",
       [](const ProcessHost& process, Sender<TxResult> tx, std::shared_ptr<const TransactionSink> node) {
         SendJob job = job_for(payee_key().text, "not an amount");
         job.tx = std::move(tx);
         job.node = std::move(node);
         run_send_job(process, std::move(job));
       },
       false},
  };
  for (const Case& c : cases) {
    FundedApp f;
    auto sink = std::make_shared<RecordingSink>();
    auto [tx, rx] = make_channel<TxResult>();
    c.run(f.fakes.process, std::move(tx), sink);
    auto result = rx.try_recv();
    ASSERT_TRUE(result.has_value()) << c.what;
    const auto* sent = std::get_if<TxSubmitted>(&*result.value);
    ASSERT_EQ(sent != nullptr, c.succeeds) << c.what << ": " << (sent ? "" : std::get<std::string>(*result.value));
    const std::vector<Handed> handed = sink->handed();
    // A refused payment must hand over nothing, and there is no txid to compare, so the row ends
    // here.
    if (!sent) {
      EXPECT_TRUE(handed.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(handed.size(), 1U) << c.what;
    EXPECT_EQ(handed[0].txid, sent->txid) << c.what;
    // Both flags count: the node gets the transaction after the save has let go of the storage,
    // and by then the file already holds it.
    EXPECT_FALSE(handed[0].under_storage_hold) << c.what;
    EXPECT_TRUE(handed[0].stored_already) << c.what;
  }
}

}  // namespace
}  // namespace dax::desktop

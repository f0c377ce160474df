#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "asset/mur.hpp"
#include "chain/amount.hpp"
#include "chain/chain_state.hpp"
#include "consensus/mempool.hpp"
#include "core/embedded_node.hpp"
#include "jobs/send_worker.hpp"
#include "p2p/state/node_shared.hpp"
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

SendJob job_for(const std::string& recipient, const std::string& amount = "1", const std::string& fee = "0.0001",
                const std::string& asset = "DAX", const std::string& fee_asset = "DAX") {
  return SendJob{{}, "config/regtest.toml", recipient, amount, fee, asset, fee_asset};
}

std::string text_of(const TxOut& out) { return std::string(as_text(out.script_pubkey)); }

bool is_lower_hex64(const std::string& text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(SendWorker, ADaxPaymentIsStoredInTheMempoolAndReported) {
  FundedApp f;
  // Someone else's payment already waits in the stored mempool.
  ChainState state = f.chain();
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
  EXPECT_EQ(test::mempool_txids(stored).back(), sent->txid);
  const Transaction& tx = stored.mempool.back();
  EXPECT_EQ(tx.outputs.front().value, 250'000'000U);
  EXPECT_EQ(tx.outputs.front().script_pubkey, payee_key().script);
  EXPECT_EQ(test::fee_of(tx, stored), 10'000U);
}

TEST(SendWorker, AMurTransferPaysItsFeeInTheChosenAsset) {
  struct Case {
    std::string fee_asset, fee, marker_tail;
  };
  const std::vector<Case> cases = {
      {"DAX", "0.0002", "|1500000000000000000|0|DAX"},
      {"MUR", "0.25", "|1500000000000000000|250000000000000000|MUR"},
  };
  for (const Case& c : cases) {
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
    if (c.fee_asset == "DAX") {
      EXPECT_EQ(test::fee_of(tx, stored), 20'000U);
    }
    EXPECT_EQ(mur_balance_with_pending(f.stored, stored, payee_key().text).value(),
              static_cast<u128>(1'500'000'000'000'000'000ULL));
  }
}

TEST(SendWorker, ARegisteredNamePaysItsOwner) {
  FundedApp f;
  f.register_in_block("shop", payee_key());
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
  cases.push_back(
      {job_for(payee_key().text, "0.0000000000000000001", "1", "MUR", "MUR"), "invalid MUR fractional amount"});
  cases.push_back({job_for(payee_key().text, "abc", "0.000000001", "MUR", "dax"), "invalid fractional amount"});
  cases.push_back({job_for(payee_key().text, "1000"), "insufficient spendable balance"});
  cases.push_back({job_for(payee_key().text, "1", "0"), "fee below min relay fee"});
  cases.push_back({job_for(payee_key().text, "0", "0.0001", "MUR"), "MUR amount must be non-zero"});
  SendJob missing = job_for(payee_key().text);
  missing.config_path = "config/missing.toml";
  cases.push_back({std::move(missing), "failed to read config/missing.toml"});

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

  f.save_wallet_of({});
  auto keyless = send_from_wallet(f.fakes.process, job_for(payee_key().text));
  EXPECT_EQ(keyless.ok() ? "ok" : keyless.error().chain(), "wallet has no local private key");
}

TEST(SendWorker, TheJobSendsExactlyOneMessage) {
  FundedApp f;
  auto [tx, rx] = make_channel<TxResult>();
  SendJob job = job_for("nobody.dax");
  job.tx = std::move(tx);
  run_send_job(f.fakes.process, std::move(job));
  auto first = rx.try_recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<std::string>(*first.value), "KNS name not found: nobody.dax");
  EXPECT_TRUE(rx.try_recv().disconnected());

  // With the receiver gone the payment still stands.
  auto [tx2, rx2] = make_channel<TxResult>();
  { auto dropped = std::move(rx2); }
  SendJob paid = job_for(payee_key().text);
  paid.tx = std::move(tx2);
  run_send_job(f.fakes.process, std::move(paid));
  EXPECT_EQ(f.chain().mempool.size(), 1U);
}

TEST(SendWorker, APeerOnLoopbackIsOfferedThePayment) {
  FundedApp f;
  test::LibraryNode peer(f.chain());
  peer.start();
  f.config.p2p.enabled = true;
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
    auto held = platform::TcpListener::bind("127.0.0.1:0");
    ASSERT_TRUE(held.ok());
    silent = held->local_addr().value().to_string();
  }
  f.config.p2p.enabled = true;
  f.config.p2p.bind = "127.0.0.1:0";
  f.config.p2p.bootnodes = {silent};
  f.rewrite();

  auto sent = send_from_wallet(f.fakes.process, job_for(payee_key().text));
  ASSERT_TRUE(sent.ok()) << sent.error().chain();
  EXPECT_EQ(sent->relayed_peers, 0U);
  EXPECT_EQ(test::mempool_txids(f.chain()), std::vector<std::string>{sent->txid});
}

TEST(SendWorker, TheEmbeddedNodeKeepsWhatTheWorkerStored) {
  FundedApp f;
  f.config.p2p.enabled = true;
  f.config.p2p.bind = "127.0.0.1:0";
  f.rewrite();
  auto [tx, rx] = make_channel<std::string>();
  std::thread node([&, sender = std::move(tx)] { embedded_node_thread(sender, f.stored); });
  // Until the node has loaded its chain.
  std::shared_ptr<p2p::NodeShared> shared;
  for (int i = 0; i < 500 && !shared; ++i) {
    auto candidate = embedded_node_state();
    if (candidate && !candidate->chain.copy().blocks.empty()) shared = candidate;
    if (!shared) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(shared) << "the embedded node did not start";
  if (shared) {
    auto sent = send_from_wallet(f.fakes.process, job_for(payee_key().text));
    EXPECT_TRUE(sent.ok()) << sent.error().chain();
    if (sent.ok()) {
      EXPECT_EQ(test::mempool_txids(shared->chain.copy()), std::vector<std::string>{sent->txid});
    }
  }
  if (auto running = embedded_node_state()) running->request_stop();
  node.join();
  if (shared) {
    EXPECT_TRUE(shared->wait_for_threads(std::chrono::seconds(10)));
  }
  EXPECT_FALSE(embedded_node_state());
  EXPECT_FALSE(rx.try_recv().has_value());
}

}  // namespace
}  // namespace dax::desktop

// ctest-labels: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "chain/amount.hpp"
#include "chain/chain_state.hpp"
#include "jobs/kns_form.hpp"
#include "jobs/kns_worker.hpp"
#include "jobs/send_worker.hpp"
#include "names/kns_name.hpp"
#include "support/funded_app.hpp"
#include "util/bytes.hpp"

namespace dax::desktop {
namespace {

using test::funded_key;
using test::FundedApp;
using test::payee_key;

// The default fee of "0.0001" comes to 10,000 atoms, at 100,000,000 atoms to one DAX. The worker
// gets the config as a path and reads the settings from there, so a test that alters the fixture's
// config has to write it out before running a job.
KnsJob job_for(const std::string& name, const std::string& target, const std::string& fee = "0.0001") {
  return KnsJob{{}, "config/regtest.toml", name, target, fee};
}

std::string text_of(const TxOut& out) { return std::string(as_text(out.script_pubkey)); }

TEST(KnsWorker, ARegistrationIsStoredInTheMempoolAndReported) {
  // The fee differs from the helper's default, so the 20,000 atoms checked at the end can only
  // come from this job: 0.0002 x 100,000,000.
  FundedApp f;
  // A label in capitals without the suffix is the same canonical name.
  auto sent = register_name_from_wallet(f.fakes.process, job_for("SHOP", payee_key().text, "0.0002"));
  ASSERT_TRUE(sent.ok()) << sent.error().chain();
  EXPECT_EQ(sent->txid.size(), 64U);
  EXPECT_EQ(sent->mempool_size, 1U);
  EXPECT_EQ(sent->relayed_peers, 0U);

  const ChainState stored = f.chain();
  ASSERT_EQ(test::mempool_txids(stored), std::vector<std::string>{sent->txid});
  // The transaction is read back from the stored chain state and not from the worker's answer, so
  // these checks cover what was really saved.
  const Transaction& tx = stored.mempool.front();
  ASSERT_GE(tx.outputs.size(), 2U);
  // The price is worked out from the fixture's own config and the canonical name, so a change to
  // the fixture's prices does not break this test. The output order is part of the check: payment
  // to the treasury first, then the text that binds the name to its target.
  const std::uint64_t price = kns_price(f.config, "shop.dax").value();
  EXPECT_EQ(tx.outputs[0].value, price);
  EXPECT_EQ(tx.outputs[0].script_pubkey, test::make_key(9001).script);  // the fixture's treasury
  EXPECT_EQ(text_of(tx.outputs[1]), "KNS1|shop.dax|" + payee_key().text);
  EXPECT_EQ(test::fee_of(tx, stored), 20'000U);
}

// Each row spoils one input and keeps the others usable, so the expected text can come from one
// check alone. The ninth decimal in "0.000000001" is a tenth of an atom, which cannot be
// expressed, and 33 letters are one more than a label may have.
TEST(KnsWorker, FailuresComeInTheirOrder) {
  struct Case {
    std::string name, target, fee, expected;
  };
  const std::string target = payee_key().text;
  const std::vector<Case> cases = {
      {"shop", "shop.dax", "0.0001", "address missing separator"},  // a name is not resolved as a target
      {"shop", test::make_key(7, "tdax").text, "0.0001", "address prefix mismatch"},
      {"shop", target, "", "invalid amount"},
      {"shop", target, "0.000000001", "invalid fractional amount"},
      {"", target, "0.0001", "KNS name is empty"},
      {"sh_op", target, "0.0001", "KNS accepts only latin letters a-z and digits 0-9"},
      {std::string(33, 'a'), target, "0.0001", "KNS label too long; max 32 chars"},
      {"taken", target, "0.0001", "KNS name already registered"},
      {"Taken.DAX", target, "0.0001", "KNS name already registered"},
      {"shop", target, "0", "fee below min relay fee"},
      {"shop", target, "400", "insufficient spendable balance for KNS registration"},
  };
  FundedApp f;
  // The name is put in a block, not just in the mempool, so both spellings of it must hit the
  // check against registered names.
  f.register_in_block("taken", payee_key());
  // One fixture serves all the rows, which works because a failed job leaves the chain file as it
  // was. The whole text is compared after each row, so even a partial write would show.
  const std::string before = f.chain_file_text();
  for (const Case& c : cases) {
    auto sent = register_name_from_wallet(f.fakes.process, job_for(c.name, c.target, c.fee));
    ASSERT_FALSE(sent.ok()) << c.name;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Any further causes that the error chain appends are ignored.
    EXPECT_EQ(sent.error().chain().rfind(c.expected, 0), 0U) << c.name << ": " << sent.error().chain();
    EXPECT_EQ(f.chain_file_text(), before) << c.expected;
  }
}

// Only the first pooled claim of a name reaches a block: a second one is
// refused before anything is signed or stored, in any spelling of the name.
TEST(KnsWorker, ANameAlreadyPendingIsRefusedBeforeSigning) {
  FundedApp f;
  ASSERT_TRUE(register_name_from_wallet(f.fakes.process, job_for("shop", payee_key().text)).ok());
  const std::string before = f.chain_file_text();
  for (const std::string name : {"shop", "Shop.DAX"}) {
    // The second claim names another target, so what clashes is the name and not an identical
    // transaction.
    auto again = register_name_from_wallet(f.fakes.process, job_for(name, test::outside_miner().text));
    // Calling error() is left to the failed case. An unexpected success then shows up as "ok"
    // against the expected text.
    EXPECT_EQ(again.ok() ? "ok" : again.error().chain(), "duplicate KNS name in block: shop.dax") << name;
    EXPECT_EQ(f.chain_file_text(), before) << name;
  }
  // A different name still goes through while the first is pending, so the refusal is about the
  // name and not about the wallet having a registration in the mempool.
  auto other = register_name_from_wallet(f.fakes.process, job_for("shop2", payee_key().text));
  ASSERT_TRUE(other.ok()) << other.error().chain();
  EXPECT_EQ(test::mempool_txids(f.chain()).size(), 2U);
}

// The name "sh_op" breaks the label rules on purpose. Getting the message about the switch, and
// not the one about letters and digits, proves which check runs first.
TEST(KnsWorker, TheServiceSwitchesComeBeforeTheNameRules) {
  struct Case {
    bool enabled;
    std::uint32_t activation;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {false, 1, "KNS is disabled on this network"},
      {true, 50, "KNS activates at block #50"},
  };
  for (const Case& c : cases) {
    FundedApp f;
    f.config.kns.enabled = c.enabled;
    f.config.kns.activation_height = c.activation;
    // The worker loads its config by path, so the changed switches reach it only once they are
    // written out.
    f.rewrite();
    auto sent = register_name_from_wallet(f.fakes.process, job_for("sh_op", payee_key().text));
    EXPECT_EQ(sent.ok() ? "ok" : sent.error().chain(), c.expected);
  }
  FundedApp keyless;
  // An empty key list leaves a wallet that can sign nothing. The name and target are valid here,
  // so the missing key is what stops the job.
  keyless.save_wallet_of({});
  auto sent = register_name_from_wallet(keyless.fakes.process, job_for("shop", payee_key().text));
  EXPECT_EQ(sent.ok() ? "ok" : sent.error().chain(), "wallet has no local private key");
}

TEST(KnsPricePreview, ShowsThePriceOrWhyNot) {
  FundedApp f;
  struct Case {
    std::string config_path, name, expected;
  };
  // The suffix, the case and the outer spaces do not count towards the length, so " SHOP.dax "
  // costs the same as "shop". At the full 32 letters the factor is (32 - 32 + 1)^2 = 1, which
  // gives 1 + 0.01 = 1.01 DAX.
  const std::vector<Case> cases = {
      {"config/regtest.toml", "", "-"},
      {"config/regtest.toml", "   ", "-"},
      {"config/regtest.toml", "shop", "9.41 DAX"},  // 1 DAX + 0.01 DAX x (32 - 4 + 1)^2
      {"config/regtest.toml", " SHOP.dax ", "9.41 DAX"},
      {"config/regtest.toml", std::string(32, 'z'), "1.01 DAX"},
      {"config/regtest.toml", "sh_op", "error: KNS accepts only latin letters a-z and digits 0-9"},
      {"config/regtest.toml", std::string(33, 'a'), "error: KNS label too long; max 32 chars"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kns_price_preview_text(f.fakes.process, c.config_path, c.name), c.expected) << c.name;

  EXPECT_EQ(kns_price_preview_text(f.fakes.process, "config/missing.toml", "shop")
                .rfind("error: failed to read config/missing.toml", 0),
            0U);
  // A price the configuration allows but the money cap does not.
  f.config.kns.base_registration_atoms = DAX_CAP_ATOMS;
  // With the base at the cap, the 8.41 DAX added for a four-letter label pushes the sum over it,
  // though it still fits in 64 bits.
  f.rewrite();
  EXPECT_EQ(kns_price_preview_text(f.fakes.process, "config/regtest.toml", "shop"), "error: amount exceeds MAX_MONEY");
  // Here the multiplication itself no longer fits: 2^62 x 841 is far beyond 2^64, so the overflow
  // is reported in place of a wrapped price.
  f.config.kns.price_coefficient_atoms = std::uint64_t{1} << 62;
  f.rewrite();
  EXPECT_EQ(kns_price_preview_text(f.fakes.process, "config/regtest.toml", "shop"), "error: KNS price overflow");
}

TEST(KnsForm, OpeningFillsTheFormAndThePreview) {
  FundedApp f;
  DesktopApp& app = *f.app;
  // These are the leftovers of an earlier run. Opening the window must clear the result fields but
  // keep the name, since the price preview is computed from it.
  app.kns.state = SendState::Failed;
  app.kns.message = "old";
  app.kns.txid = "old";
  app.kns.relayed_peers = 4;
  // A fee of "0" is replaced by the default "0.00001", while the "0.5" set further down is kept as
  // the user's own choice.
  app.kns.fee = "0";
  app.kns.name = "shop";
  app.snapshot.default_address = funded_key().text;
  open_kns_window(app);
  EXPECT_TRUE(app.kns.open);
  EXPECT_EQ(app.kns.state, SendState::Editing);
  EXPECT_EQ(app.kns.message, "");
  EXPECT_EQ(app.kns.txid, "");
  EXPECT_EQ(app.kns.relayed_peers, 0U);
  EXPECT_EQ(app.kns.target, funded_key().text);
  EXPECT_EQ(app.kns.fee, "0.00001");
  EXPECT_EQ(app.kns.price_text, "9.41 DAX");

  // Without a default address the payout address goes in as stored.
  app.kns.target = "  ";
  app.kns.fee = "0.5";
  app.snapshot.default_address.clear();
  app.prefs.payout_address = " " + payee_key().text;
  open_kns_window(app);
  EXPECT_EQ(app.kns.target, " " + payee_key().text);
  EXPECT_EQ(app.kns.fee, "0.5");
}

TEST(KnsForm, RegisterStartsTheWorkerWithoutCheckingTheForm) {
  FundedApp f;
  DesktopApp& app = *f.app;
  // The outer spaces stay in the form. The job still succeeds below, so they are stripped on the
  // way to the worker.
  app.kns.name = " shop ";
  app.kns.target = " " + payee_key().text + " ";
  app.kns.fee = " 0.0001 ";
  app.kns.txid = "old";
  // State and message change at once, before any work is done. The fake thread runner just queues
  // the job, which lets the test look at the form while it is in flight.
  submit_kns_registration(app);
  EXPECT_EQ(app.kns.state, SendState::Submitting);
  EXPECT_EQ(app.kns.message, "Creating, signing, syncing, and relaying KNS registration...");
  EXPECT_EQ(app.kns.txid, "");
  ASSERT_TRUE(app.channels.kns.has_value());
  ASSERT_EQ(f.fakes.threads.queued.size(), 1U);
  // A second click before the first reports starts nothing.
  open_kns_window(app);
  EXPECT_EQ(app.kns.state, SendState::Submitting);
  submit_kns_registration(app);
  EXPECT_EQ(f.fakes.threads.queued.size(), 1U);

  f.fakes.threads.run_all();
  auto got = app.channels.kns->try_recv();
  ASSERT_TRUE(got.has_value());
  // The channel carries either a result or an error text. The std::get sits in the failure
  // message, which gtest evaluates only when the check fails, so it does not throw on success.
  EXPECT_TRUE(std::holds_alternative<TxSubmitted>(*got.value)) << std::get<std::string>(*got.value);
}

TEST(KnsForm, AnEmptyFeeFailsInTheWorker) {
  FundedApp f;
  DesktopApp& app = *f.app;
  app.kns.name = "shop";
  app.kns.target = payee_key().text;
  app.kns.fee = " ";
  // The blank fee is not caught on submitting. The worker runs and sends its own error back over
  // the channel as a string.
  submit_kns_registration(app);
  f.fakes.threads.run_all();
  auto got = app.channels.kns->try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::get<std::string>(*got.value), "invalid amount");
}

// Two payments and a registration started at once on one wallet: each
// success is in the stored mempool afterwards.
TEST(OverlappingJobs, NoStoredTransactionIsLost) {
  FundedApp f(12);  // ten mature coins, three jobs a round
  for (int round = 0; round < 3; ++round) {
    // Each slot starts as an error, so a job that never stores its answer fails the test. The
    // threads write to separate elements of a vector that is not resized, so they need no lock.
    std::vector<Result<TxSubmitted>> results(3, Error("not run"));
    {
      std::vector<std::thread> jobs;
      // Nothing is mined between rounds, so earlier names are still pending and each round needs a
      // fresh one.
      const std::string label = "name" + std::to_string(round);
      jobs.emplace_back([&] {
        results[0] = send_from_wallet(
            f.fakes.process, SendJob{{}, "config/regtest.toml", payee_key().text, "1", "0.0001", "DAX", "DAX"});
      });
      jobs.emplace_back([&] {
        results[1] = send_from_wallet(
            f.fakes.process,
            SendJob{{}, "config/regtest.toml", test::outside_miner().text, "0.000001", "0.0001", "MUR", "DAX"});
      });
      jobs.emplace_back(
          [&] { results[2] = register_name_from_wallet(f.fakes.process, job_for(label, payee_key().text)); });
      // The threads hold references to the label and the results, so they must be joined before
      // this scope ends and before any result is read.
      for (std::thread& job : jobs) job.join();
    }
    const std::vector<std::string> stored = test::mempool_txids(f.chain());
    std::size_t successes = 0;
    for (const auto& result : results) {
      ASSERT_TRUE(result.ok()) << result.error().chain();
      ++successes;
      EXPECT_NE(std::find(stored.begin(), stored.end(), result->txid), stored.end()) << "round " << round;
    }
    // The mempool keeps growing over the rounds, so the expected size is 3, then 6, then 9. A job
    // that overwrote another's saved state would leave it short.
    EXPECT_EQ(stored.size(), successes * static_cast<std::size_t>(round + 1));
  }
}

}  // namespace
}  // namespace dax::desktop

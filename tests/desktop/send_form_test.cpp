// ctest-labels: threads
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chain/chain_state.hpp"
#include "jobs/send_form.hpp"
#include "support/funded_app.hpp"
#include "util/text.hpp"

namespace dax::desktop {
namespace {

using test::funded_key;
using test::FundedApp;
using test::payee_key;

// Drives the payment form of an app with a funded wallet, from the amount checks through the
// recipient's resolution to the queued worker. submit_send_form writes its outcome into
// app().send; when the checks pass it also stores a receiver in app().channels.send and queues one
// job with the fake threads. Queued jobs wait until run_all is called, so a test can look at the
// form both before and after the worker. Form, preview and worker find the chain through the
// configuration path, which is why tests change the fixture's files or that path to provoke a
// result.
struct AmountCase {
  const char* asset;
  const char* amount;
  const char* fee;
  const char* fee_asset;
  const char* expected;  // "ok" or the text
};

TEST(SendFormAmounts, EveryCheckGivesItsText) {
  // The rows fix the order of the checks as well as the texts. Amount "0" with fee "x" reports the
  // fee on a DAX payment but the amount on a MUR payment, whose zero check comes before its fee is
  // parsed. They also fix the precision: DAX takes 8 decimals and MUR 18, so a fee of 0.000000001
  // is refused in DAX and accepted in MUR.
  const std::vector<AmountCase> cases = {
      {"DAX", "1.5", "0.0001", "DAX", "ok"},
      {"DAX", "abc", "0.0001", "DAX", "invalid amount: invalid digit found in string"},
      {"DAX", "-1", "0.0001", "DAX", "invalid amount: invalid amount"},
      {"DAX", "0.000000001", "0.0001", "DAX", "invalid amount: invalid fractional amount"},
      {"DAX", "21000001", "0.0001", "DAX", "invalid amount: amount exceeds MAX_MONEY"},
      {"DAX", "1", "x", "DAX", "invalid fee: invalid digit found in string"},
      {"DAX", "1", "", "DAX", "invalid fee: invalid amount"},
      {"DAX", "0", "0.0001", "DAX", "amount must be greater than 0"},
      {"DAX", "1", "0", "DAX", "fee must be greater than 0"},
      // Both texts are parsed before the zero checks on a DAX payment.
      {"DAX", "0", "x", "DAX", "invalid fee: invalid digit found in string"},
      // A DAX payment ignores the fee asset.
      {"DAX", "1", "0.0001", "MUR", "ok"},
      {"MUR", "0.000000000000000001", "0.0001", "DAX", "ok"},
      {"mur", "0.000000000000000001", "0.0001", "DAX", "ok"},
      {"MUR", "1e3", "0.0001", "DAX", "invalid MUR amount: invalid digit found in string"},
      {"MUR", "0.0000000000000000001", "0.0001", "DAX", "invalid MUR amount: invalid MUR fractional amount"},
      {"MUR", "105000001", "0.0001", "DAX", "invalid MUR amount: MUR amount exceeds total supply"},
      {"MUR", "0", "x", "DAX", "amount must be greater than 0"},
      {"MUR", "1", "0.000000001", "DAX", "invalid DAX fee: invalid fractional amount"},
      {"MUR", "1", "0.000000001", "MUR", "ok"},
      {"MUR", "1", "x", "MUR", "invalid MUR fee: invalid digit found in string"},
      {"MUR", "1", "0", "MUR", "fee must be greater than 0"},
      {"MUR", "1", "0", "DAX", "fee must be greater than 0"},
      {"MUR", "1", "0.5", "mur", "ok"},
  };
  for (const AmountCase& c : cases) {
    const Status checked = check_send_amounts(c.asset, c.amount, c.fee, c.fee_asset);
    // Success and failure are brought to one text so that a single comparison serves both; error()
    // is read only when the check failed.
    EXPECT_EQ(checked.ok() ? "ok" : checked.error().chain(), c.expected)
        << c.asset << " " << c.amount << " " << c.fee << " " << c.fee_asset;
  }
}

// GoogleTest builds a new fixture object for each test, so the files, the form and the thread
// queue start fresh and no test sees another's payment.
class SendForm : public ::testing::Test {
 protected:
  // Sets the five typed texts and nothing else. State, message and resolved address keep their
  // values, so a test that submits repeatedly has to reset those itself.
  void fill(const std::string& recipient, const std::string& amount = "1", const std::string& fee = "0.0001",
            const std::string& asset = "DAX", const std::string& fee_asset = "DAX") {
    app().send.recipient = recipient;
    app().send.amount = amount;
    app().send.fee = fee;
    app().send.asset = asset;
    app().send.fee_asset = fee_asset;
  }
  DesktopApp& app() { return *f.app; }
  // Resolves at once on the calling thread and, besides returning the line to show, writes the
  // result to send.recipient_address. The worker-based path is recipient_preview_step, tested at
  // the end.
  std::optional<RecipientPreview> preview() {
    return update_recipient_preview(app().send, *app().platform.process, app().prefs.config_path);
  }

  FundedApp f;
};

TEST_F(SendForm, AFailedCheckChangesOnlyStateAndMessage) {
  struct Case {
    std::string recipient, amount, fee, asset, expected;
  };
  // A key made under another network's prefix, so that the prefix is what gets refused.
  const std::string other_network = test::make_key(7, "tdax").text;
  // Blanks around the recipient are trimmed, but its letter case is kept in the message. The
  // 29-digit amount is beyond what 64 bits can hold, so it fails as a number before any comparison
  // with the money limit.
  const std::vector<Case> cases = {
      {"", "1", "0.0001", "DAX", "address missing separator"},
      {"nobody.dax", "1", "0.0001", "DAX", "KNS name not found: nobody.dax"},
      {" Nobody.DAX ", "1", "0.0001", "DAX", "KNS name not found: Nobody.DAX"},
      {"bad_name.dax", "1", "0.0001", "DAX", "KNS accepts only latin letters a-z and digits 0-9"},
      {"sh\xc3\xb6p.dax", "1", "0.0001", "DAX", "KNS accepts only latin letters a-z and digits 0-9"},
      {"dax", "1", "0.0001", "DAX", "address missing separator"},  // three letters: an address
      {other_network, "1", "0.0001", "DAX", "address prefix mismatch"},
      {payee_key().text + ".", "1", "0.0001", "DAX", "invalid address format"},
      {payee_key().text, "30000000000000000000000000000", "0.0001", "DAX",
       "invalid amount: number too large to fit in target type"},
      {payee_key().text, "1", "0", "MUR", "fee must be greater than 0"},
  };
  const std::string chain_before = f.chain_file_text();
  for (const Case& c : cases) {
    fill(c.recipient, c.amount, c.fee, c.asset);
    // The row before left Failed behind; without this reset the check below could pass on the old
    // state.
    app().send.state = SendState::Editing;
    app().send.recipient_address = "kept until a resolution succeeds";
    submit_send_form(app());
    EXPECT_EQ(app().send.state, SendState::Failed) << c.recipient;
    EXPECT_EQ(app().send.message, c.expected) << c.recipient;
    EXPECT_FALSE(app().channels.send.has_value());
  }
  // One look after the loop covers the whole table: nothing here runs the queue, so a job queued
  // by any row would still be in it.
  EXPECT_TRUE(f.fakes.threads.queued.empty());
  EXPECT_EQ(f.chain_file_text(), chain_before);
}

TEST_F(SendForm, ConfigurationAndChainFailuresNameWhatCouldNotLoad) {
  fill(payee_key().text);
  app().prefs.config_path = "config/missing.toml";
  submit_send_form(app());
  // rfind with position 0 matches only at the start of the text, so this compares the prefix and
  // leaves the system's own reason open.
  EXPECT_EQ(app().send.message.rfind("could not load config: failed to read config/missing.toml", 0), 0U)
      << app().send.message;

  // The configuration has to load again, or the form would stop there and never reach the damaged
  // chain file.
  app().prefs.config_path = "config/regtest.toml";
  // The temporary stream closes at the end of this statement, so the torn text is on disk before
  // the form reads it.
  std::ofstream(f.base.path() / "data/regtest/chain.json") << "{ torn";
  submit_send_form(app());
  EXPECT_EQ(app().send.state, SendState::Failed);
  EXPECT_EQ(app().send.message.rfind("could not load chain: ", 0), 0U) << app().send.message;
}

TEST_F(SendForm, AValidFormStartsOneWorkerWithTheTrimmedTexts) {
  // Upper-case hex decodes; the preview keeps the canonical text.
  const std::string& text = payee_key().text;
  // The first five characters stay as they are; only the part after them is put in upper case.
  const std::string upper_hex = text.substr(0, 5) + ascii_upper(text.substr(5));
  // Each text carries blanks and the assets are in lower case. The fee asset "mur" has no effect,
  // since a DAX payment ignores it.
  fill("  " + upper_hex + "\t", " 2.5 ", " 0.0001 ", " dax ", " mur ");
  // Leftovers of an earlier payment, which a new submission has to clear so that they are not
  // taken for its result.
  app().send.txid = "old";
  app().send.relayed_peers = 3;
  submit_send_form(app());

  EXPECT_EQ(app().send.state, SendState::Submitting);
  EXPECT_EQ(app().send.message, "Creating, signing, syncing, and relaying transaction...");
  EXPECT_EQ(app().send.txid, "");
  EXPECT_EQ(app().send.relayed_peers, 0U);
  EXPECT_EQ(app().send.recipient_address, payee_key().text);
  ASSERT_TRUE(app().channels.send.has_value());
  // The form already says Submitting, though the job has only been queued.
  ASSERT_EQ(f.fakes.threads.queued.size(), 1U);

  f.fakes.threads.run_all();
  // run_all has finished the job by now, so a receive that does not wait is enough.
  auto got = app().channels.send->try_recv();
  ASSERT_TRUE(got.has_value());
  const auto* sub = std::get_if<TxSubmitted>(&*got.value);
  // The other alternative of the result is the error text. The streamed part is evaluated only
  // when the assertion fails, so std::get is not reached on success.
  ASSERT_NE(sub, nullptr) << std::get<std::string>(*got.value);
  const ChainState stored = f.chain();
  ASSERT_EQ(stored.mempool.size(), 1U);
  EXPECT_EQ(test::mempool_txids(stored).front(), sub->txid);
  // 2.5 DAX at 100,000,000 atoms each is 250,000,000; the payee's output comes first.
  EXPECT_EQ(stored.mempool.front().outputs.front().value, 250'000'000U);
  EXPECT_EQ(stored.mempool.front().outputs.front().script_pubkey, payee_key().script);
}

TEST_F(SendForm, ASecondClickWhileAWorkerRunsKeepsFollowingIt) {
  fill(payee_key().text);
  submit_send_form(app());
  ASSERT_EQ(f.fakes.threads.queued.size(), 1U);
  // The window is closed and opened again before the worker reports.
  open_send_window(app());
  // Opening the window turns a failed form back to Editing, as the next test shows, but must leave
  // a running submission alone, or a second payment could be started.
  EXPECT_EQ(app().send.state, SendState::Submitting);
  submit_send_form(app());
  EXPECT_EQ(app().send.state, SendState::Submitting);
  // The second click queued nothing; another job here would pay the recipient twice.
  EXPECT_EQ(f.fakes.threads.queued.size(), 1U);

  f.fakes.threads.run_all();
  auto got = app().channels.send->try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(std::holds_alternative<TxSubmitted>(*got.value));
  EXPECT_EQ(f.chain().mempool.size(), 1U);
}

TEST_F(SendForm, OpeningFillsAnEmptyFeeAndAmount) {
  struct Case {
    std::string fee, amount, config_path, fee_after, amount_after;
  };
  // A fee of "0" counts as empty, just like blanks. The fee_after texts hold for a configuration
  // that cannot be read; rows with a readable one are adjusted in the loop.
  const std::vector<Case> cases = {
      {"0", "", "config/regtest.toml", "0.00001", "0"},
      {" ", "  ", "config/regtest.toml", "0.00001", "0"},
      {"0.5", "3", "config/regtest.toml", "0.5", "3"},
      {"0", "1", "config/missing.toml", "0.00001", "1"},
  };
  // 25,000 atoms at 100,000,000 to the DAX is 0.00025, the fee expected wherever the configuration
  // loads.
  f.config.mempool.min_relay_fee_atoms = 25'000;
  f.rewrite();
  // Taken by value because the expected fee may be rewritten for this row.
  for (Case c : cases) {
    if (c.fee_after == "0.00001" && c.config_path == "config/regtest.toml") c.fee_after = "0.00025";
    app().prefs.config_path = c.config_path;
    app().send.fee = c.fee;
    app().send.amount = c.amount;
    // Values of a finished payment, so that the checks below show them being cleared and not
    // merely empty from the start.
    app().send.state = SendState::Failed;
    app().send.message = "old";
    app().send.txid = "old";
    app().send.recipient_address = "old";
    app().send.relayed_peers = 2;
    open_send_window(app());
    EXPECT_TRUE(app().send.open);
    EXPECT_EQ(app().send.state, SendState::Editing);
    EXPECT_EQ(app().send.fee, c.fee_after) << c.fee << " " << c.config_path;
    EXPECT_EQ(app().send.amount, c.amount_after);
    EXPECT_EQ(app().send.message, "");
    EXPECT_EQ(app().send.txid, "");
    EXPECT_EQ(app().send.recipient_address, "");
    EXPECT_EQ(app().send.relayed_peers, 0U);
  }
}

TEST_F(SendForm, ThePreviewFollowsTheTypedRecipient) {
  app().send.recipient = "";
  EXPECT_FALSE(preview().has_value());

  app().send.recipient = " " + payee_key().text + " ";
  auto shown = preview();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->text, "Resolved address: " + payee_key().text);
  EXPECT_FALSE(shown->warning);
  EXPECT_EQ(app().send.recipient_address, payee_key().text);

  // Typing on until it no longer resolves.
  app().send.recipient += "0";
  shown = preview();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->text, "Address / KNS warning: invalid address format");
  EXPECT_TRUE(shown->warning);
  // A failed resolution also clears the stored address, so the one found a moment ago cannot
  // linger beside the warning.
  EXPECT_EQ(app().send.recipient_address, "");

  // A busy window shows what was stored and resolves nothing.
  app().send.recipient = payee_key().text;
  (void)preview();
  // In this state the typed text is not looked at: "nobody.dax" gives no warning, and the line is
  // made from the stored address.
  app().send.state = SendState::Pending;
  app().send.recipient = "nobody.dax";
  shown = preview();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->text, "Resolved address: " + payee_key().text);
  // With the stored address gone as well, there is nothing left to show.
  app().send.recipient_address.clear();
  EXPECT_FALSE(preview().has_value());
}

TEST_F(SendForm, ThePreviewSeesANameRegisteredAfterItWasFirstTyped) {
  app().send.recipient = "Shop.DAX";
  auto shown = preview();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->text, "Address / KNS warning: KNS name not found: Shop.DAX");

  // The recipient text stays the same and only the chain changes, so a preview that remembered its
  // first answer would fail here.
  f.register_in_block("shop", payee_key());
  shown = preview();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->text, "Resolved address: " + payee_key().text);
  EXPECT_EQ(app().send.recipient_address, payee_key().text);
}

// The window thread never resolves: a worker does, once per typed text and
// chain tip, and the field shows a spinner until its answer lands.
TEST_F(SendForm, ThePreviewIsResolvedOnAWorkerOncePerTextAndTip) {
  // run_all empties this queue, so its size counts the jobs queued since the last run.
  std::vector<std::function<void()>>& queued = f.fakes.threads.queued;
  app().send.open = true;
  app().send.recipient = " Shop.DAX ";
  recipient_preview_step(app());
  ASSERT_EQ(queued.size(), 1U);
  // The step function does the work and this one gives the line to show, so the two are called in
  // turn, as a frame would.
  auto shown = recipient_preview_shown(app().send, app().prefs.config_path);
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(shown->working);
  recipient_preview_step(app());
  EXPECT_EQ(queued.size(), 1U);  // one at a time

  f.fakes.threads.run_all();
  // This step takes in the worker's answer. The queue staying empty shows that the same text and
  // tip are not resolved again.
  recipient_preview_step(app());
  EXPECT_TRUE(queued.empty());  // answered for this text and tip
  shown = recipient_preview_shown(app().send, app().prefs.config_path);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->text, "Address / KNS warning: KNS name not found: Shop.DAX");
  EXPECT_TRUE(shown->warning);

  // The name is registered; once the window's snapshot has the new tip, the
  // text is resolved again.
  f.register_in_block("shop", payee_key());
  recipient_preview_step(app());
  // The chain on disk has moved on, but the snapshot still names the old tip, so the old answer
  // counts as current.
  EXPECT_TRUE(queued.empty());
  // Set by hand in place of a refresh; the text only has to differ from the tip before it.
  app().snapshot.best_block_hash = "the new tip";
  recipient_preview_step(app());
  ASSERT_EQ(queued.size(), 1U);
  f.fakes.threads.run_all();
  recipient_preview_step(app());
  shown = recipient_preview_shown(app().send, app().prefs.config_path);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->text, "Resolved address: " + payee_key().text);
  EXPECT_EQ(app().send.recipient_address, payee_key().text);

  // An answer for a text no longer typed shows nothing of it.
  app().send.recipient = "other.dax";
  // Queues a job for "other.dax"; the text changes before that job runs, so its answer arrives for
  // a text no longer in the field.
  recipient_preview_step(app());
  app().send.recipient = payee_key().text;
  f.fakes.threads.run_all();
  recipient_preview_step(app());
  // Still the address found for the shop name. Taking in the failed lookup of "other.dax" would
  // have cleared it.
  EXPECT_EQ(app().send.recipient_address, payee_key().text);
  shown = recipient_preview_shown(app().send, app().prefs.config_path);
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(shown->working);
}

}  // namespace
}  // namespace dax::desktop

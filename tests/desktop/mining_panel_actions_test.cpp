// What the mining controls panel's clicks do to the wallet, the payout
// address, the QR picture and the message lines.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/frame_logic.hpp"
#include "app/mining_run.hpp"
#include "app/payout_qr.hpp"
#include "app/wallet_edits.hpp"
#include "jobs/local_keys.hpp"
#include "mining/worker_plan.hpp"
#include "support/app_shortcuts.hpp"
#include "model/qr_image.hpp"
#include "support/mining_fixture.hpp"
#include "support/temp_dir.hpp"
#include "wallet/key_creation.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::test {
namespace {

using namespace std::chrono_literals;

// Each panel test sets up prefs, config and a wallet file, calls a click handler, and then checks
// files, messages and flags. Handlers only queue their file work on the fixture's fake threads.
// finish_panel_jobs has to run before results are checked, because it runs that work and brings
// its outcome into the app. Wallet checks reload the file from disk, so they show what was stored
// and not what the app remembers. The QR and plan text tests at the end call their functions
// directly and read the answers.
const std::string kRefusal = std::string("Could not create address: ") + kPlaintextConsentRefused;

// Handlers load their configuration from a file, so a change to `config` has no effect on them
// until write_config() has stored it.
struct PanelFixture : MiningFixture {
  [[nodiscard]] WalletFile wallet() const { return load_wallet(stored_config()).value(); }
  // ASSERT_TRUE needs a void function and leaves only this one: after a failed save the test is
  // marked failed but carries on.
  void save(const WalletFile& w) const { ASSERT_TRUE(save_wallet(stored_config(), w).ok()); }
  void refuse_plaintext_keys() {
    config.wallet.plaintext_keys_allowed = false;
    write_config();
  }
  [[nodiscard]] std::string identity_file() const {
    return slurp(std::filesystem::path(data_dir()) / "node-identity.json");
  }
  // Puts a handle in app->miner with no run behind it: the stop flag is false, the thread is
  // default-constructed and so not joinable, and the sending end dies on return, so no event ever
  // arrives. That is enough for code that only asks whether a miner exists.
  void start_fake_run() const {
    auto [tx, rx] = desktop::make_channel<desktop::MinerEvent>();
    app->miner.emplace(std::move(rx), std::make_shared<std::atomic<bool>>(false), std::thread());
  }
};

// Only the address varies, so wallets built from these keys differ by address and a whole-wallet
// comparison turns on it.
WalletKey key(const std::string& address) { return WalletKey{address, "pub", "secret", "old", 1}; }

// Presence alone counts: a variable set to an empty value still gives a non-null pointer. Tests
// that expect a refusal skip themselves then, since consent from the environment would let the key
// be created.
bool consent_variable_set() { return std::getenv(kPlaintextConsentVariable) != nullptr; }

TEST(CreateLocalMiningAddress, AddsAKeyAtTheTipAndMakesItThePayout) {
  PanelFixture f;
  desktop::create_local_mining_address(*f.app);
  desktop::finish_panel_jobs(*f.app, f.fakes.threads);
  // The streamed text is evaluated only when the assertion fails, which is when the alert holds a
  // value, so the dereference is never reached on an empty optional.
  ASSERT_FALSE(f.app->messages.alert.has_value()) << *f.app->messages.alert;
  const WalletFile w = f.wallet();
  // Has to stop the test on failure, because the lines below index keys[0].
  ASSERT_EQ(w.keys.size(), 1U);
  EXPECT_EQ(w.keys[0].label, "gui-miner");
  EXPECT_EQ(w.keys[0].created_height, 0U);  // a genesis-only chain
  EXPECT_EQ(w.default_index, 0U);
  EXPECT_EQ(f.app->prefs.payout_address, w.keys[0].address);
  EXPECT_TRUE(f.app->flags.prefs_dirty);
  EXPECT_EQ(f.app->messages.notice, "Created local mining address: " + w.keys[0].address);
  EXPECT_EQ(f.app->messages.status, "Local v1 mining address created.");
  EXPECT_NE(f.identity_file().find(w.keys[0].address), std::string::npos);
  // Rebuilt at once, on a worker; it lands in the next frame.
  EXPECT_TRUE(f.app->flags.snapshot_wanted);
  // The order matters: the queued work must finish before frame_logic can take the new snapshot
  // in. The key count would otherwise come from the earlier snapshot.
  f.fakes.threads.run_all();
  desktop::frame_logic(*f.app);
  EXPECT_EQ(f.app->snapshot.wallet_key_count, 1U);  // rebuilt at once
}

TEST(CreateLocalMiningAddress, WithoutConsentNothingChangesButTheAlert) {
  if (consent_variable_set()) GTEST_SKIP() << "the consent variable is set in this environment";
  PanelFixture f;
  f.refuse_plaintext_keys();
  WalletFile before;
  before.version = 1;
  before.network = f.config.network.name;
  before.keys.push_back(key("old-address"));
  f.save(before);
  // A marker text: had the refused click touched the payout field, this value would be gone.
  f.app->prefs.payout_address = "typed";
  desktop::create_local_mining_address(*f.app);
  desktop::finish_panel_jobs(*f.app, f.fakes.threads);
  EXPECT_EQ(f.app->messages.alert, kRefusal);
  // Comparing the whole wallet also catches a changed version, network or default index, not just
  // an added key.
  EXPECT_EQ(f.wallet(), before);
  EXPECT_EQ(f.app->prefs.payout_address, "typed");
  EXPECT_EQ(f.app->messages.status, "Ready.");
  EXPECT_FALSE(f.app->messages.notice.has_value());
  EXPECT_FALSE(f.app->flags.prefs_dirty);
}

TEST(CreateLocalMiningAddress, LoadFailuresAreAlertedWithTheirCauses) {
  PanelFixture f;
  f.app->prefs.config_path = "config/missing.toml";
  desktop::create_local_mining_address(*f.app);
  desktop::finish_panel_jobs(*f.app, f.fakes.threads);
  ASSERT_TRUE(f.app->messages.alert.has_value());
  // rfind with position 0 can match only at the start, so this is a prefix test; the cause after
  // the prefix is checked only for the file's name.
  EXPECT_EQ(f.app->messages.alert->rfind("Could not create address: ", 0), 0U);
  EXPECT_NE(f.app->messages.alert->find("missing.toml"), std::string::npos) << *f.app->messages.alert;
  EXPECT_TRUE(f.app->prefs.payout_address.empty());
}

// The consent box's consent lasts for the process, so these run in a child.
TEST(CreateLocalMiningAddressDeathTest, TickedConsentHoldsForTheRestOfTheRun) {
  if (consent_variable_set()) GTEST_SKIP() << "the consent variable is set in this environment";
  // The child reports back through its exit code alone, so the checks are folded into two bools.
  // The first click creates a key with the box ticked, the second with it unticked, and the wallet
  // must grow from 1 key to 2. The last condition shows that consent was not stored in the
  // environment variable. _Exit ends the child without running destructors.
  EXPECT_EXIT(
      {
        PanelFixture f;
        f.refuse_plaintext_keys();
        f.app->prefs.confirm_plaintext_wallet_risk = true;
        desktop::create_local_mining_address(*f.app);
        desktop::finish_panel_jobs(*f.app, f.fakes.threads);
        const bool first = !f.app->messages.alert && f.wallet().keys.size() == 1 &&
                           f.app->prefs.payout_address == f.wallet().keys[0].address && f.wallet().default_index == 0U;
        // Unticked again: the run's consent stays.
        f.app->prefs.confirm_plaintext_wallet_risk = false;
        desktop::create_local_mining_address(*f.app);
        desktop::finish_panel_jobs(*f.app, f.fakes.threads);
        const bool second = !f.app->messages.alert && f.wallet().keys.size() == 2 &&
                            f.app->prefs.payout_address == f.wallet().keys[1].address;
        std::_Exit(first && second && !consent_variable_set() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DeleteLocalPrivateKeys, EmptiesTheWalletAndKeepsThePayout) {
  struct Case {
    std::size_t keys;
    std::string notice;
  };
  // An already empty wallet is no error: the delete succeeds and reports a count of 0.
  const Case cases[] = {
      {2, "Deleted 2 local private key(s) from wallet.json. Payout address text was left unchanged."},
      {0, "Deleted 0 local private key(s) from wallet.json. Payout address text was left unchanged."},
  };
  for (const Case& c : cases) {
    PanelFixture f;
    WalletFile before;
    before.version = 1;
    before.network = f.config.network.name;
    for (std::size_t i = 0; i < c.keys; ++i) before.keys.push_back(key("address-" + std::to_string(i)));
    // Points at the second of two keys, so the test can see the index cleared along with them.
    // With no keys it stays unset, since any index would point at nothing.
    if (c.keys > 0) before.default_index = 1;
    f.save(before);
    // This is the address of one of the keys about to be deleted when there are two, the case
    // where clearing the payout would be most tempting.
    f.app->prefs.payout_address = "address-1";
    f.app->mining.delete_keys_confirmed = true;
    desktop::delete_local_private_keys(*f.app);
    desktop::finish_panel_jobs(*f.app, f.fakes.threads);
    EXPECT_FALSE(f.app->messages.alert.has_value()) << c.keys;
    EXPECT_EQ(f.app->messages.notice, c.notice);
    EXPECT_EQ(f.app->messages.status, "Local private keys deleted.");
    // Success uses the confirmation up, so another delete has to be confirmed afresh.
    EXPECT_FALSE(f.app->mining.delete_keys_confirmed);
    const WalletFile after = f.wallet();
    EXPECT_TRUE(after.keys.empty());
    EXPECT_FALSE(after.default_index.has_value());
    // The wallet is emptied in place: its version and network survive the loss of the keys.
    EXPECT_EQ(after.version, before.version);
    EXPECT_EQ(after.network, before.network);
    EXPECT_EQ(f.app->prefs.payout_address, "address-1");
  }
}

// Two refusals in turn, first by a running miner and then by a configuration that cannot be read.
// Neither may use up the confirmation, so the user can try again without ticking it anew.
TEST(DeleteLocalPrivateKeys, RefusedWhileMiningAndOnFailureTheConfirmationStays) {
  PanelFixture f;
  WalletFile before;
  before.version = 1;
  before.network = f.config.network.name;
  before.keys.push_back(key("kept"));
  f.save(before);
  f.app->mining.delete_keys_confirmed = true;
  f.start_fake_run();
  desktop::delete_local_private_keys(*f.app);
  desktop::finish_panel_jobs(*f.app, f.fakes.threads);
  EXPECT_EQ(f.app->messages.alert, "Stop mining before deleting local private keys.");
  EXPECT_EQ(f.wallet(), before);
  EXPECT_TRUE(f.app->mining.delete_keys_confirmed);

  // Without this the second click would stop at the mining check and never reach the missing
  // configuration.
  f.app->miner.reset();
  f.app->prefs.config_path = "config/missing.toml";
  desktop::delete_local_private_keys(*f.app);
  desktop::finish_panel_jobs(*f.app, f.fakes.threads);
  ASSERT_TRUE(f.app->messages.alert.has_value());
  EXPECT_EQ(f.app->messages.alert->rfind("Could not delete local private keys: ", 0), 0U) << *f.app->messages.alert;
  EXPECT_TRUE(f.app->mining.delete_keys_confirmed);
  EXPECT_FALSE(f.app->messages.notice.has_value());
}

// The key buttons and Start Mining leave every file to a worker: until it
// has run, the wallet is as it was and not even a missing configuration is
// noticed; the window shows the work going on.
TEST(PanelJobs, TheWindowReadsAndWritesNoFileItselfAndShowsTheWork) {
  // One row per button. `working` tells whether the app shows that button's job as under way; it
  // must hold between the click and the worker's end and be false afterwards. The lambdas capture
  // nothing, which is what lets them convert to plain function pointers.
  struct Case {
    const char* what;
    void (*click)(desktop::DesktopApp&);
    const char* worker;
    bool (*working)(const desktop::DesktopApp&);
    const char* alert;  // once the worker ran with the configuration missing
  };
  const Case cases[] = {
      {"create", desktop::create_local_mining_address, "dax-local-keys",
       [](const desktop::DesktopApp& a) { return a.mining.key_job == desktop::LocalKeyTask::Create; },
       "Could not create address: "},
      {"delete", desktop::delete_local_private_keys, "dax-local-keys",
       [](const desktop::DesktopApp& a) { return a.mining.key_job == desktop::LocalKeyTask::Delete; },
       "Could not delete local private keys: "},
      {"start mining", desktop::start_mining, "dax-mining-gate",
       [](const desktop::DesktopApp& a) {
         return a.mining.start_check.has_value() && a.mining.phase == desktop::MiningPhase::Preparing;
       },
       "Could not load config before mining: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both rounds must look the same until the worker runs; only afterwards may the missing
    // configuration raise an alert.
    for (const bool config_missing : {false, true}) {
      PanelFixture f;
      WalletFile before;
      before.version = 1;
      before.network = f.config.network.name;
      before.keys.push_back(key("kept"));
      f.save(before);
      // Start Mining refuses a blank payout before it looks at the configuration, so some text is
      // needed here to get as far as the worker.
      f.app->prefs.payout_address = "typed";
      if (config_missing) f.app->prefs.config_path = "config/missing.toml";
      c.click(*f.app);
      // A second click while the worker runs starts nothing more.
      c.click(*f.app);
      // Start Mining queues two jobs, the gate check and the write of the payout identity; a key
      // button queues one. Doubled clicks would give more. The std::string makes == compare text,
      // as two char pointers would compare addresses.
      EXPECT_EQ(f.fakes.threads.queued.size(), c.worker == std::string("dax-mining-gate") ? 2U : 1U);
      EXPECT_NE(std::find(f.fakes.threads.names.begin(), f.fakes.threads.names.end(), c.worker),
                f.fakes.threads.names.end());
      EXPECT_TRUE(c.working(*f.app));
      EXPECT_FALSE(f.app->messages.alert.has_value());
      EXPECT_EQ(f.wallet(), before);
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(f.data_dir()) / "node-identity.json"));

      desktop::finish_panel_jobs(*f.app, f.fakes.threads);
      EXPECT_FALSE(c.working(*f.app));
      if (config_missing) {
        ASSERT_TRUE(f.app->messages.alert.has_value());
        EXPECT_EQ(f.app->messages.alert->rfind(c.alert, 0), 0U) << *f.app->messages.alert;
      }
      // With its configuration present, Start Mining leaves a run behind, which must end before
      // the fixture goes. The call is harmless for the other rows, where the handle is empty.
      desktop::drop_miner_handle(f.app->miner);
    }
  }
}

// Each keystroke in the payout field asks for "node-identity.json" to be
// written; while one write runs the next waits, and the last text is the
// one the file ends with.
TEST(PanelJobs, PayoutKeystrokesWriteTheIdentityOneAtATimeAndTheLastTextWins) {
  PanelFixture f;
  // The first edit starts a write, and the later ones arrive while it is still queued. Only the
  // newest waiting text is kept, so three edits end in two writes and "rd" gets none of its own.
  for (const char* typed : {"r", "rd", "rdax1last"}) {
    f.app->prefs.payout_address = typed;
    desktop::payout_address_edited(*f.app);
  }
  EXPECT_EQ(f.fakes.threads.queued.size(), 1U);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(f.data_dir()) / "node-identity.json"));
  desktop::finish_panel_jobs(*f.app, f.fakes.threads);
  EXPECT_EQ(f.identity_file(), "{\n  \"miner_address\": \"rdax1last\"\n}");
  EXPECT_EQ(std::count(f.fakes.threads.names.begin(), f.fakes.threads.names.end(), "dax-identity"), 2);
  // The channel is given up once no write is running or waiting.
  EXPECT_FALSE(f.app->channels.identity.has_value());
}

TEST(UseWalletDefault, TakesTheSnapshotsDefaultOrAlerts) {
  PanelFixture f;
  f.app->prefs.payout_address = "typed";
  // The button reads the default from the snapshot and not from the wallet file, so setting this
  // field is all the arranging the test needs.
  f.app->snapshot.default_address.clear();
  desktop::use_wallet_default_address(*f.app);
  desktop::finish_panel_jobs(*f.app, f.fakes.threads);
  EXPECT_EQ(f.app->messages.alert, "Wallet has no default address yet.");
  EXPECT_EQ(f.app->prefs.payout_address, "typed");
  // Nothing was changed, so nothing needs saving; this also makes the later check of the same flag
  // mean something.
  EXPECT_FALSE(f.app->flags.prefs_dirty);

  f.app->snapshot.default_address = "rdax1default";
  desktop::use_wallet_default_address(*f.app);
  desktop::finish_panel_jobs(*f.app, f.fakes.threads);
  EXPECT_EQ(f.app->prefs.payout_address, "rdax1default");
  EXPECT_TRUE(f.app->flags.prefs_dirty);
  EXPECT_NE(f.identity_file().find("rdax1default"), std::string::npos);
}

TEST(PayoutQr, PictureIsMadeOncePerTrimmedAddressWithNearestFiltering) {
  PanelFixture f;
  FakeTextures& textures = f.fakes.textures;
  // Trims to nothing, so no picture is due and no texture may be created.
  f.app->prefs.payout_address = "   ";
  EXPECT_FALSE(desktop::payout_qr_image(*f.app).has_value());
  EXPECT_TRUE(textures.names.empty());

  f.app->prefs.payout_address = "  abc ";
  const auto first = desktop::payout_qr_image(*f.app);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->width, 145);
  EXPECT_EQ(textures.names, std::vector<std::string>{desktop::qr_texture_name("abc")});
  // Nearest filtering keeps the edges of the QR squares sharp when the picture is scaled.
  EXPECT_EQ(textures.filters, std::vector<desktop::TextureFilter>{desktop::TextureFilter::Nearest});
  EXPECT_EQ(f.app->images.payout_qr.address, "abc");
  // Set directly, without payout_address_edited, so the cache is not dropped. "  abc " and "abc"
  // trim to the same key, and the picture is found again.
  f.app->prefs.payout_address = "abc";
  EXPECT_EQ(desktop::payout_qr_image(*f.app)->id, first->id);  // reused
  EXPECT_EQ(textures.names.size(), 1U);

  // An edit of the field drops the picture, even for the same text.
  desktop::payout_address_edited(*f.app);
  desktop::finish_panel_jobs(*f.app, f.fakes.threads);
  EXPECT_FALSE(f.app->images.payout_qr.texture.has_value());
  EXPECT_TRUE(f.app->images.payout_qr.address.empty());
  EXPECT_TRUE(f.app->flags.prefs_dirty);
  // A new id and a second texture name show that the picture was made anew and not found again.
  EXPECT_NE(desktop::payout_qr_image(*f.app)->id, first->id);
  EXPECT_EQ(textures.names.size(), 2U);

  // A new address from "Use wallet default" keeps the cache until the next pop-up.
  f.app->snapshot.default_address = "rdax1other";
  desktop::use_wallet_default_address(*f.app);
  desktop::finish_panel_jobs(*f.app, f.fakes.threads);
  EXPECT_TRUE(f.app->images.payout_qr.texture.has_value());
  (void)desktop::payout_qr_image(*f.app);
  EXPECT_EQ(textures.names.back(), desktop::qr_texture_name("rdax1other"));

  // A text the encoder refuses leaves the cache as it was.
  f.app->prefs.payout_address = std::string(3000, 'a');
  // A QR code holds at most 2953 bytes in byte mode, so 3000 lowercase letters cannot be encoded.
  // The caller gets no picture, not the old one for another address.
  EXPECT_FALSE(desktop::payout_qr_image(*f.app).has_value());
  EXPECT_EQ(f.app->images.payout_qr.address, "rdax1other");
}

TEST(PayoutQr, DueFromTheHoverUntilOneSecondAfter) {
  PanelFixture f;
  EXPECT_FALSE(desktop::payout_qr_due(*f.app));
  desktop::keep_payout_qr_visible(*f.app);
  EXPECT_TRUE(desktop::payout_qr_due(*f.app));
  // The limit is inclusive: exactly 1000 ms after the hover the picture is still due, at 1001 ms
  // it is not.
  f.advance(1000ms);
  EXPECT_TRUE(desktop::payout_qr_due(*f.app));
  f.advance(1ms);
  EXPECT_FALSE(desktop::payout_qr_due(*f.app));
}

TEST(CpuPlanText, FollowsTheWorkerPlan) {
  struct Case {
    unsigned processors;
    std::uint8_t percent;
    const char* text;
  };
  // The percentage of all processors is rounded up to whole workers, and duty spreads the share
  // over them. 3 processors at 50% are worth 1.5, so 2 workers run at 75%. 4 at 1% are worth 0.04,
  // so 1 worker would run at 4% and is raised to the floor of 5%.
  const Case cases[] = {
      {8, 50, "Plan: 4/8 worker(s), 100% duty"},  {8, 10, "Plan: 1/8 worker(s), 80% duty"},
      {4, 1, "Plan: 1/4 worker(s), 5% duty"},     {4, 0, "Plan: 1/4 worker(s), 5% duty"},
      {4, 200, "Plan: 4/4 worker(s), 100% duty"}, {0, 50, "Plan: 1/1 worker(s), 50% duty"},
      {3, 50, "Plan: 2/3 worker(s), 75% duty"},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop::cpu_plan_text(c.processors, c.percent), c.text);
}

}  // namespace
}  // namespace dax::test

// Building the application object: preferences, the "--config" override,
// pictures, the payout default, and what starts afterwards.
// ctest-labels: threads
#include <gtest/gtest.h>

#include "app/alert_line.hpp"
#include "app/frame_logic.hpp"
#include "app/setup.hpp"
#include "app/shutdown.hpp"
#include "app/startup.hpp"
#include "jobs/kns_worker.hpp"
#include "jobs/send_worker.hpp"
#include "support/app_fixture.hpp"

namespace dax::desktop {
namespace {

namespace fs = std::filesystem;
using test::AppFixture;

void write_prefs(const AppFixture& f, const std::string& text) {
  fs::create_directories(f.base.path() / "data");
  std::ofstream(f.base.path() / "data" / "dax-core-gui-settings.json") << text;
}

TEST(Startup, WithoutPreferencesTheSetupPageWaits) {
  AppFixture f;
  auto app = create_desktop_app(f.fakes.platform);
  EXPECT_EQ(app->prefs.config_path, "config/mainnet.toml");
  EXPECT_FALSE(app->prefs.setup_complete);
  EXPECT_EQ(app->messages.status, "Setup wizard ready.");
  EXPECT_FALSE(app->flags.node_started);
  EXPECT_FALSE(app->miner.has_value());
  EXPECT_FALSE(app->flags.prefs_dirty && fs::exists(f.base.path() / "data" / "dax-core-gui-settings.json"));
  EXPECT_EQ(app->last_seen.applied_theme, Theme::Dark);
  ASSERT_EQ(f.fakes.window.themes.size(), 1U);
  // The back-dated clock readings start the first refresh and checks at once.
  EXPECT_EQ(app->timers.last_refresh_at, f.now());  // the first snapshot was just built
  EXPECT_EQ(app->timers.last_update_check_at, f.now() - std::chrono::seconds(60));
  EXPECT_EQ(app->timers.tx_status_polled_at, f.now() - std::chrono::seconds(10));
  EXPECT_EQ(app->timers.last_sync_at, f.now() - std::chrono::seconds(15));
}

TEST(Startup, CommandLineConfigReplacesTheStoredPathForThisRun) {
  AppFixture f;
  write_prefs(f, R"({"config_path": "config/regtest.toml", "theme": "Light"})");
  f.fakes.process.args = {"dax_core", "--config", "config/other.toml"};
  auto app = create_desktop_app(f.fakes.platform);
  EXPECT_EQ(app->prefs.config_path, "config/other.toml");
  EXPECT_EQ(app->prefs.theme, Theme::Light);
  EXPECT_EQ(app->last_seen.applied_theme, Theme::Light);
  EXPECT_EQ(f.fakes.window.themes.back(), Theme::Light);
  // For this run only: the stored settings still name the earlier file.
  EXPECT_NE(test::slurp(f.base.path() / "data" / "dax-core-gui-settings.json").find(R"("config/regtest.toml")"),
            std::string::npos);
}

TEST(Startup, WhatAnEarlierRunOfTheUpdaterLeftIsHandled) {
  AppFixture f;
  const fs::path updater = f.base.path() / "data" / "updater";
  fs::create_directories(updater);
  std::ofstream(updater / "install-failed.txt") << "the installer changed after it was verified and was not run\n";
  std::ofstream(updater / "DAX-Doza-Latest.run.part") << "cut short";
  auto app = create_desktop_app(f.fakes.platform);
  EXPECT_EQ(app->messages.alert, "Update install failed: the installer changed after it was verified and was not run");
  EXPECT_FALSE(fs::exists(updater / "install-failed.txt"));
  EXPECT_FALSE(fs::exists(updater / "DAX-Doza-Latest.run.part"));
}

TEST(Startup, BrokenPreferencesGiveTheDefaults) {
  for (const std::string text :
       {"[]", R"({"theme": "Light"} trailing)", "\x01\x02 binary", R"({"cpu_percent": 300})"}) {
    AppFixture f;
    write_prefs(f, text);
    auto app = create_desktop_app(f.fakes.platform);
    EXPECT_EQ(app->prefs.theme, Theme::Dark) << text;
    EXPECT_EQ(app->prefs.cpu_percent, 50) << text;
  }
}

// The alert outlives the first snapshot, whose success clears the alert line.
TEST(Startup, ADamagedPreferencesFileIsKeptAndTheAlertSaysWhere) {
  AppFixture f;
  f.fakes.process.args = {"dax_core", "--config", "config/regtest.toml"};  // a snapshot that builds
  write_prefs(f, R"({"config_path": "config/dax-core-mainnet.toml", "setup_complete": tr)");
  auto app = create_desktop_app(f.fakes.platform);
  const fs::path file = f.base.path() / "data" / "dax-core-gui-settings.json";
  // The first snapshot is built on a worker and lands in a frame.
  f.fakes.threads.run_all();
  frame_logic(*app);
  EXPECT_EQ(app->snapshot.network, f.config.network.name);
  ASSERT_TRUE(app->messages.alert.has_value());
  EXPECT_EQ(app->messages.alert->rfind("Could not read GUI settings, kept as " + file.string() +
                                           ".damaged: " + file.string() + ": EOF while parsing",
                                       0),
            0U)
      << *app->messages.alert;
  EXPECT_EQ(test::slurp(file.string() + ".damaged"),
            R"({"config_path": "config/dax-core-mainnet.toml", "setup_complete": tr)");
  EXPECT_EQ(app->messages.status, "Setup wizard ready.");
}

// The window's own order: one read, the early chain load on its thread, then
// the application. The load must neither read the file again nor drop the
// read's alert.
TEST(Startup, TheEarlyChainLoadKeepsTheDamagedSettingsAlert) {
  AppFixture f;
  write_prefs(f, R"({"config_path": "config/regtest.toml", "setup_complete": tr)");
  const fs::path file = f.base.path() / "data" / "dax-core-gui-settings.json";
  LoadedGuiPrefs loaded = read_startup_prefs(f.fakes.platform);
  start_first_chain_load(f.fakes.platform, loaded.prefs);
  EXPECT_EQ(f.fakes.threads.run_all(), 1U);
  auto app = create_desktop_app(f.fakes.platform, std::move(loaded));
  ASSERT_TRUE(app->messages.alert.has_value());
  EXPECT_EQ(app->messages.alert->rfind("Could not read GUI settings, kept as " + file.string() + ".damaged", 0), 0U)
      << *app->messages.alert;
  EXPECT_TRUE(fs::exists(file.string() + ".damaged"));
  EXPECT_FALSE(fs::exists(file.string() + ".damaged.1"));
}

// The whole story: a truncated settings file brings the setup page back, and
// "Start DAX Doza" then keeps the configuration the user had edited.
TEST(Startup, ADamagedPreferencesFileCostsNoConfiguration) {
  AppFixture f;
  std::ofstream(f.base.path() / "config" / "mainnet.toml") << write_node_config_toml(f.config);
  const fs::path config = f.base.path() / "config" / "dax-core-mainnet.toml";
  const std::string edited = write_node_config_toml(f.config) + "\n# the user's bootnodes and ports\n";
  std::ofstream(config) << edited;
  write_prefs(f, R"({"config_path": "config/dax-core-mainnet.toml", "setup_complete": tr)");

  auto app = create_desktop_app(f.fakes.platform);
  EXPECT_FALSE(app->prefs.setup_complete);
  apply_setup_start(*app);
  EXPECT_EQ(test::slurp(config.string() + ".bak"), edited);
  ASSERT_TRUE(app->messages.notice.has_value());
  EXPECT_NE(app->messages.notice->find("The previous configuration was kept as " + config.string() + ".bak."),
            std::string::npos)
      << *app->messages.notice;
}

TEST(Startup, CompleteSetupStartsTheNodeButNotMiningWithoutPayout) {
  AppFixture f;
  f.config.p2p.enabled = true;
  f.config.p2p.bind = "127.0.0.1:0";
  f.config.p2p.bootnodes.clear();
  f.write_config();
  write_prefs(f, R"({"config_path": "config/regtest.toml", "setup_complete": true, "start_mining_on_open": true})");
  auto app = create_desktop_app(f.fakes.platform);
  EXPECT_TRUE(app->flags.node_started);
  EXPECT_FALSE(app->miner.has_value());
  EXPECT_EQ(app->prefs.payout_address, "");  // an empty wallet has no default address
  EXPECT_NE(app->messages.status, "Setup wizard ready.");
}

// The load runs on its own thread, under the configuration this run uses:
// the command line's over the stored one. Its load of a missing chain makes
// the genesis file, which shows whose data directory it read.
TEST(Startup, TheFirstChainLoadRunsOnAThreadUnderThisRunsConfiguration) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> loaded_dir;
  };
  const Case cases[] = {
      {{"dax_core"}, "data/regtest"},
      {{"dax_core", "--config", "config/other.toml"}, "data/other"},
      {{"dax_core", "--config", "config/missing.toml"}, std::nullopt},
  };
  for (const Case& c : cases) {
    AppFixture f;
    NodeConfig other = clone_node_config(f.config);
    other.node.data_dir = "data/other";
    std::ofstream(f.base.path() / "config" / "other.toml") << write_node_config_toml(other);
    write_prefs(f, R"({"config_path": "config/regtest.toml", "setup_complete": true})");
    f.fakes.process.args = c.args;
    start_first_chain_load(f.fakes.platform, read_startup_prefs(f.fakes.platform).prefs);
    const auto chain_in = [&](const std::string& dir) { return fs::exists(f.base.path() / dir / "chain.json"); };
    EXPECT_FALSE(chain_in("data/regtest") || chain_in("data/other"));
    EXPECT_EQ(f.fakes.threads.run_all(), 1U);
    for (const std::string dir : {"data/regtest", "data/other"})
      EXPECT_EQ(chain_in(dir), c.loaded_dir == dir) << c.args.back() << " " << dir;
  }
}

// Send, then close before the payment was signed: the next start says that
// it was not sent, once.
TEST(Startup, ARequestTheCloseStoppedBeforeSigningIsToldAtTheNextStart) {
  AppFixture f;
  write_prefs(f, R"({"config_path": "config/regtest.toml", "setup_complete": true})");
  const auto closed = std::make_shared<p2p::ExchangeStop>();
  closed->request_stop();
  {
    auto [tx, rx] = make_channel<TxResult>();
    run_send_job(f.fakes.process, SendJob{tx, "config/regtest.toml", "shop.dax", "1", "0.0001", "DAX", "DAX", closed});
    run_kns_registration_job(f.fakes.process, KnsJob{tx, "config/regtest.toml", "shop", "rdax1x", "0.0001", closed});
  }
  auto app = create_desktop_app(f.fakes.platform);
  EXPECT_EQ(app->messages.alert,
            "The payment to shop.dax was not sent: the program closed before it was signed. The registration of shop "
            "was not sent: the program closed before it was signed.");
  auto again = create_desktop_app(f.fakes.platform);
  EXPECT_FALSE(again->messages.alert.has_value());
}

// The start's alert is read before anything else takes the line: an alert
// of the first seconds (a failed update check) comes after it, and once it
// was shown long enough a later alert stands alone.
TEST(Startup, TheStartsAlertStaysInFrontUntilItWasRead) {
  AppFixture f;
  write_prefs(f, R"({"config_path": "config/regtest.toml", "setup_complete": true})");
  {
    auto [tx, rx] = make_channel<TxResult>();
    const auto closed = std::make_shared<p2p::ExchangeStop>();
    closed->request_stop();
    run_send_job(f.fakes.process, SendJob{tx, "config/regtest.toml", "shop.dax", "1", "0.0001", "DAX", "DAX", closed});
  }
  const std::string unsent = "The payment to shop.dax was not sent: the program closed before it was signed.";
  auto app = create_desktop_app(f.fakes.platform);
  frame_logic(*app);
  app->messages.alert = "Update check failed: refused";
  frame_logic(*app);
  EXPECT_EQ(app->messages.alert, unsent + " Update check failed: refused");
  app->messages.alert.reset();
  frame_logic(*app);
  EXPECT_EQ(app->messages.alert, unsent);

  f.advance(kAlertShownAtLeast);
  frame_logic(*app);
  app->messages.alert = "Update check failed: refused";
  frame_logic(*app);
  EXPECT_EQ(app->messages.alert, "Update check failed: refused");
}

// With no payout stored, mining on open waits for the wallet's default
// address, which comes with the first snapshot.
TEST(Startup, MiningOnOpenWaitsForTheFirstSnapshotsPayout) {
  AppFixture f;
  f.config.consensus.pow_bits = "0x1d00ffff";
  f.write_config();
  write_prefs(f, R"({"config_path": "config/regtest.toml", "setup_complete": true, "start_mining_on_open": true})");
  WalletSnapshot snapshot = placeholder_snapshot();
  snapshot.default_address = test::make_key(1).text;
  auto app = create_desktop_app(f.fakes.platform);
  EXPECT_FALSE(app->miner.has_value());
  EXPECT_TRUE(app->flags.mining_waits_for_snapshot);
  auto [tx, rx] = make_channel<SnapshotResult>();
  tx.send(snapshot);
  app->channels.refresh.emplace(std::move(rx));
  frame_logic(*app);
  EXPECT_EQ(app->prefs.payout_address, test::make_key(1).text);
  // The start's file reads run on a worker; the next frame takes their answer.
  f.fakes.threads.run_all();
  frame_logic(*app);
  EXPECT_TRUE(app->miner.has_value());
  stop_desktop_app(*app);
}

TEST(Startup, MissingPicturesLeaveEmptyFieldsAndIconsLoadByName) {
  AppFixture f;
  auto bare = create_desktop_app(f.fakes.platform);
  EXPECT_FALSE(bare->images.logo.has_value());
  EXPECT_TRUE(bare->images.icons.empty());
  EXPECT_FALSE(bare->images.mining_on.has_value());

  AppFixture g;
  fs::create_directory_symlink(fs::path(DAX_SOURCE_DIR) / "assets", g.base.path() / "assets");
  auto app = create_desktop_app(g.fakes.platform);
  ASSERT_TRUE(app->images.logo.has_value());
  EXPECT_TRUE(app->images.mining_on.has_value());
  EXPECT_EQ(app->images.icons.count("send"), 1U);
  EXPECT_EQ(app->images.icons.count("send-white"), 1U);
  EXPECT_EQ(app->images.icons.count("flag-de-DE"), 1U);
  const auto& names = g.fakes.textures.names;
  EXPECT_NE(std::find(names.begin(), names.end(), "ui-icon-send-white"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "ui-icon-flag-ko-KR"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "mining-on-0"), names.end());
  EXPECT_EQ(names.front(), "daxium-coin-logo");
}

}  // namespace
}  // namespace dax::desktop

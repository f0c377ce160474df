/*
 * Exercises the repair of update settings and the start of an update check on a fixture app with a
 * fake clock, thread queue and transport. Starting a check repairs the preferences, sets the
 * updater state and queues a worker, which does nothing until run_all; its outcome is then read
 * from channels.update. No frame loop runs here, so tests that need a second check clear
 * check_running and store the ready release themselves.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "core/paths.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_update_transport.hpp"
#include "support/update_signer.hpp"
#include "updater/updater.hpp"
#include "updater/updater_services.hpp"
#include "updater/verified_installer.hpp"
#include "util/text.hpp"

namespace dax::desktop {
namespace {

// Built from the configured host, so the rows about the app's own server follow the build setting.
const std::string kServer = std::string("https://") + build::kUpdateHost;

TEST(UpdaterSettings, OldAndTestnetAddressesGiveWayToTheDefault) {
  struct Case {
    std::string stored;
    bool replaced;
  };
  // On the app's own host the old installer name is recognised in any case. On another host the
  // match is exact: "DAX-Doza-Latest.exe" and "/testnet/" are replaced, while
  // "dax-doza-latest.exe" and "/TESTNET/" are kept.
  const std::vector<Case> cases = {
      {"", true},
      {"   ", true},
      {kServer + "/DAX-Doza-Latest.exe", true},
      {"  " + kServer + "/mainnet/DAX-Doza-Latest.exe ", true},
      {ascii_upper(kServer) + "/TESTNET/dax-doza-latest.EXE", true},
      {"https://mirror.test/any/DAX-Doza-Latest.exe", true},
      {"https://mirror.test/testnet/linux-x64/manifest.json", true},
      {"https://mirror.test/any/dax-doza-latest.exe", false},
      {"https://mirror.test/TESTNET/manifest.json", false},
      {" https://mirror.test/mainnet/manifest.json ", false},
      {"https://mirror.test/DAX-Doza-Latest.run", false},
  };
  for (const auto& c : cases) {
    test::AppFixture fx;
    fx.app->prefs.update_url = c.stored;
    normalize_update_settings(*fx.app);
    // An address that is kept must stay exactly as stored, including the spaces around it;
    // normalizing does not write back a trimmed copy.
    EXPECT_EQ(fx.app->prefs.update_url, c.replaced ? default_update_url() : c.stored) << c.stored;
    EXPECT_EQ(fx.app->flags.prefs_dirty, c.replaced) << c.stored;
  }
}

TEST(UpdaterSettings, AutomaticFlagsComeBackOnAndPacingGoesOff) {
  struct Case {
    bool check, download, install;
  };
  const std::vector<Case> cases = {
      {true, true, true}, {false, true, true}, {true, false, true}, {true, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    test::AppFixture fx;
    // This address is one that is kept, so a dirty flag in this test can come only from the
    // switches.
    fx.app->prefs.update_url = "https://mirror.test/manifest.json";
    fx.app->prefs.auto_check_updates = c.check;
    fx.app->prefs.auto_download_updates = c.download;
    fx.app->prefs.auto_install_updates = c.install;
    fx.app->prefs.pace_to_target_spacing = true;
    normalize_update_settings(*fx.app);
    EXPECT_TRUE(fx.app->prefs.auto_check_updates && fx.app->prefs.auto_download_updates &&
                fx.app->prefs.auto_install_updates);
    // The first row has all three switches on and still expects no dirty flag, although pacing was
    // just turned off. Clearing pacing alone therefore does not ask for the preferences to be
    // saved.
    EXPECT_EQ(fx.app->flags.prefs_dirty, !(c.check && c.download && c.install));
    EXPECT_FALSE(fx.app->prefs.pace_to_target_spacing);
  }
}

// Bundles an app that is ready to check with the fake transport its worker will use. The transport
// must be declared before services, because members are initialized in order and services takes
// its pointer from it.
struct CheckStartRig {
  test::AppFixture fx;
  std::shared_ptr<test::FakeUpdateTransport> transport = std::make_shared<test::FakeUpdateTransport>();
  UpdaterServices services{transport, {"", "Daxium Zavo Doza"}};

  CheckStartRig() {
    // The spaces let the start test prove that both the message and the request use the trimmed
    // address.
    fx.app->prefs.update_url = "  https://mirror.test/mainnet/manifest.json ";
    // Puts the last check ten minutes back, so a start that stamps the current time can be told
    // from one that does not.
    fx.app->timers.last_update_check_at = fx.now() - std::chrono::seconds(600);
  }
  void check(bool manual) { check_for_updates(*fx.app, manual, services); }
  // Judged by the queued worker, not by the updater state.
  [[nodiscard]] bool started() const { return !fx.fakes.threads.queued.empty(); }
};

TEST(UpdaterCheckStart, StartsOneCheckAndSaysWhere) {
  CheckStartRig rig;
  rig.check(false);
  DesktopApp& app = *rig.fx.app;
  ASSERT_EQ(rig.fx.fakes.threads.queued.size(), 1U);
  EXPECT_TRUE(app.updater.check_running);
  EXPECT_FALSE(app.updater.check_manual);
  EXPECT_EQ(app.updater.state, UpdateState::Checking);
  EXPECT_EQ(app.updater.message, "Checking https://mirror.test/mainnet/manifest.json for DAX Doza updates...");
  EXPECT_EQ(app.timers.last_update_check_at, rig.fx.now());
  ASSERT_TRUE(app.channels.update.has_value());

  // A second call while it runs changes nothing.
  rig.fx.advance(std::chrono::seconds(5));
  // The manual call does not turn the running automatic check into a manual one, so check_manual
  // stays false.
  rig.check(true);
  EXPECT_EQ(rig.fx.fakes.threads.queued.size(), 1U);
  EXPECT_FALSE(app.updater.check_manual);

  // The body can be set this late because the worker sends its request only in run_all. Version
  // 1.0 is older than the running 1.2.0, so the outcome is "no update" and the single GET is the
  // whole traffic.
  rig.transport->bodies["https://mirror.test/mainnet/manifest.json"] = R"({"version":"1.0","url":"https://x.test/i"})";
  rig.fx.fakes.threads.run_all();
  EXPECT_EQ(rig.transport->requests, std::vector<std::string>{"GET https://mirror.test/mainnet/manifest.json"});
  auto got = app.channels.update->try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::get<UpdateNoUpdate>(*got.value).message, "Current version v1.2.0 is up to date.");
}

TEST(UpdaterCheckStart, AutomaticChecksNeedSetupButManualOnesDoNot) {
  {
    CheckStartRig rig;
    rig.fx.app->prefs.setup_complete = false;
    rig.fx.app->prefs.auto_check_updates = false;
    // The check is refused because setup is incomplete, but normalizing comes before that refusal,
    // which is why the switch is back on below.
    rig.check(false);
    EXPECT_FALSE(rig.started());
    EXPECT_EQ(rig.fx.app->updater.state, UpdateState::Idle);
    // The settings were repaired all the same.
    EXPECT_TRUE(rig.fx.app->prefs.auto_check_updates);
    EXPECT_TRUE(rig.fx.app->flags.prefs_dirty);
  }
  {
    CheckStartRig rig;
    rig.fx.app->prefs.setup_complete = false;
    rig.check(true);
    EXPECT_TRUE(rig.started());
    EXPECT_TRUE(rig.fx.app->updater.check_manual);
    EXPECT_EQ(rig.fx.app->updater.state, UpdateState::Checking);
  }
}

// "Check now" sits in the window where the switches are set: it keeps them
// as the user left them, and repairs only the address.
TEST(UpdaterCheckStart, CheckNowKeepsTheAutomaticSwitchesAsTheUserSetThem) {
  CheckStartRig rig;
  GuiPrefs& prefs = rig.fx.app->prefs;
  prefs.auto_install_updates = false;
  prefs.auto_download_updates = false;
  prefs.update_url = "";
  prefs.pace_to_target_spacing = true;
  // A manual check takes another repair path than normalize_update_settings: it replaces the blank
  // address and turns pacing off but leaves the automatic switches alone.
  rig.check(true);
  EXPECT_TRUE(rig.started());
  EXPECT_FALSE(prefs.auto_install_updates);
  EXPECT_FALSE(prefs.auto_download_updates);
  EXPECT_TRUE(prefs.auto_check_updates);
  EXPECT_EQ(prefs.update_url, default_update_url());
  EXPECT_FALSE(prefs.pace_to_target_spacing);
}

TEST(UpdaterCheckStart, NewCheckReplacesTheOldReceiver) {
  CheckStartRig rig;
  rig.check(false);
  rig.fx.app->updater.check_running = false;  // as the frame logic does on an outcome
  rig.check(true);
  // Both workers are still queued, each with its own sender. Starting the second check replaced
  // the receiver, so what the first worker sends has nowhere to arrive.
  ASSERT_EQ(rig.fx.fakes.threads.queued.size(), 2U);
  rig.fx.fakes.threads.run_all();
  // Only the second check's outcome reaches the window.
  EXPECT_TRUE(rig.fx.app->channels.update->try_recv().has_value());
  // Disconnected, not merely empty: the second worker has finished and its sender is gone, so no
  // further outcome can come.
  EXPECT_TRUE(rig.fx.app->channels.update->try_recv().disconnected());
}

// The address does not end in ".json", so the release is identified by its response headers. The
// second check finds the same identity and offers the stored installer without downloading it
// again.
TEST(UpdaterCheckStart, ReadyReleaseIsOfferedAgainWhenUnchanged) {
  CheckStartRig rig;
  const test::UpdateSigner signer;
  // The worker verifies the download against this key and publisher, so they must belong to the
  // signer that writes the statement below.
  rig.services.trust = {signer.public_hex(), test::kTestPublisher};
  DesktopApp& app = *rig.fx.app;
  const std::string url = "https://mirror.test/mainnet/DAX-Doza-Latest.run";
  app.prefs.update_url = url;
  const std::string installer = "#!/bin/sh\n";
  // The length matches the ten bytes of the installer text, including its line feed.
  rig.transport->headers[url] = {"\"e1\"", "", "10"};
  rig.transport->bodies[url] = installer;
  rig.transport->bodies[url + ".sig"] = signer.statement_for(installer, "1.3.0");

  rig.check(true);
  rig.fx.fakes.threads.run_all();
  auto first = app.channels.update->try_recv();
  ASSERT_TRUE(first.has_value());
  const auto ready = std::get<UpdateReady>(*first.value);
  EXPECT_EQ(ready.installer_path, resolve_app_path(rig.fx.fakes.process, kInstallerFile));
  // What the frame logic keeps of a ready outcome.
  app.updater.check_running = false;
  app.updater.state = UpdateState::Ready;
  app.updater.latest_version = ready.version;
  app.updater.installer_path = ready.installer_path;
  // The identity key is what lets the next check see that the release is unchanged; the version
  // and path let it build the same offer again.
  app.updater.identity_key = ready.identity_key;

  rig.check(false);
  rig.fx.fakes.threads.run_all();
  auto again = app.channels.update->try_recv();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(std::get<UpdateReady>(*again.value).version, "1.3.0");
  // Still one download after two checks.
  EXPECT_EQ(rig.transport->count("DOWNLOAD " + url), 1U);
}

TEST(UpdaterCheckStart, WindowChecksInTestsNeverLeaveTheMachine) {
  CheckStartRig rig;
  // Called without services, so the app's default transport is used, and under test that one fails
  // at once instead of connecting.
  check_for_updates(*rig.fx.app, true);
  ASSERT_EQ(rig.fx.fakes.threads.run_all(), 1U);
  auto got = rig.fx.app->channels.update->try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::get<UpdateFailed>(*got.value).text, "HTTP request failed: no network in tests");
}

}  // namespace
}  // namespace dax::desktop

// What the views ask for and the one place that carries it out: the panels,
// the header, the setup page and the form windows only give back what was
// clicked; apply_view_intents does it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/payout_qr.hpp"
#include "app/view_intents.hpp"
#include "config/node_config.hpp"
#include "support/app_fixture.hpp"
#include "support/app_shortcuts.hpp"
#include "support/app_views.hpp"
#include "support/headless_ui.hpp"
#include "ui/header_bar.hpp"
#include "ui/mining_panel.hpp"
#include "ui/panels.hpp"
#include "ui/setup_page.hpp"

namespace dax::test {
namespace {

using desktop::ViewIntent;
using desktop::ViewIntents;

// Looks for one intent in the list instead of comparing the whole list, so a view that asks for
// something else as well still passes.
bool asked(const ViewIntents& intents, ViewIntent intent) {
  return std::find(intents.asked.begin(), intents.asked.end(), intent) != intents.asked.end();
}

TEST(ViewIntents, EachIntentReachesItsAction) {
  // `arrange` brings the app into a state where the effect is still to come, and `done` reads back
  // the state that shows the intent was carried out.
  struct Case {
    const char* what;
    ViewIntent intent;
    std::function<void(desktop::DesktopApp&)> arrange;
    std::function<bool(const desktop::DesktopApp&)> done;
  };
  // Three rows need arranging: dismissing an update needs a deadline to clear, keeping the payout
  // QR needs an address, and resetting needs a completed setup. The autostart row accepts a notice
  // or an alert, since either one shows that the attempt was made and reported.
  const std::vector<Case> cases = {
      {"prefs", ViewIntent::PrefsChanged, [](auto&) {}, [](const auto& a) { return a.flags.prefs_dirty; }},
      {"updates", ViewIntent::OpenUpdates, [](auto&) {}, [](const auto& a) { return a.updater.open; }},
      {"dismiss", ViewIntent::DismissUpdate,
       [](auto& a) { a.updater.install_deadline = a.platform.clock.now() + std::chrono::seconds(30); },
       [](const auto& a) { return !a.updater.install_deadline.has_value(); }},
      {"qr", ViewIntent::KeepPayoutQr, [](auto& a) { a.prefs.payout_address = "DAXpayout"; },
       [](const auto& a) { return desktop::payout_qr_due(a); }},
      {"payout", ViewIntent::PayoutEdited, [](auto&) {}, [](const auto& a) { return a.flags.prefs_dirty; }},
      {"autostart", ViewIntent::AutostartOn, [](auto&) {},
       [](const auto& a) { return a.messages.notice.has_value() || a.messages.alert.has_value(); }},
      {"scan", ViewIntent::ScanRecipient, [](auto&) {}, [](const auto& a) { return a.camera.open; }},
      // Without a configuration the payment fails at once; the registration's worker is queued.
      {"send", ViewIntent::SubmitSend, [](auto&) {},
       [](const auto& a) { return a.send.state == desktop::SendState::Failed; }},
      {"kns", ViewIntent::SubmitKns, [](auto&) {},
       [](const auto& a) { return a.kns.state == desktop::SendState::Submitting; }},
      {"reset setup", ViewIntent::ResetSetup, [](auto& a) { a.prefs.setup_complete = true; },
       [](const auto& a) { return !a.prefs.setup_complete; }},
  };
  for (const Case& c : cases) {
    // Every row gets a fresh app. Two rows look for the same dirty flag, and with a shared app the
    // first would satisfy the second.
    UiApp fixture;
    desktop::DesktopApp& app = fixture.app;
    c.arrange(app);
    // Without this check a row whose effect is already there would pass even if applying the
    // intent did nothing.
    ASSERT_FALSE(c.done(app)) << c.what;
    ViewIntents intents;
    intents.add(c.intent);
    desktop::apply_view_intents(app, intents);
    EXPECT_TRUE(c.done(app)) << c.what;
  }
}

TEST(ViewIntents, NothingAskedChangesNothingButTheIsolatedMiningPreference) {
  UiApp fixture;
  desktop::DesktopApp& app = fixture.app;
  // Set beforehand so that the clearing can be seen. Applying an empty list still drops this
  // preference, and it does so without marking the preferences as dirty.
  app.prefs.allow_isolated_regtest_mining = true;
  desktop::apply_view_intents(app, {});
  EXPECT_FALSE(app.prefs.allow_isolated_regtest_mining);
  EXPECT_FALSE(app.flags.prefs_dirty);
  EXPECT_FALSE(app.updater.open);
  EXPECT_FALSE(app.miner.has_value());
}

// A click in a view comes back as an intent and does nothing by itself:
// no miner starts, no key is deleted, no login entry is written.
TEST(ViewIntents, ThePanelAndTheHeaderOnlyGiveBackWhatWasClicked) {
  struct Case {
    const char* click;
    ViewIntent intent;
  };
  const Case cases[] = {
      {"Start solo mining", ViewIntent::StartMining},
      {"Delete local private key(s)", ViewIntent::DeleteLocalKeys},
      {"Auto start on login", ViewIntent::AutostartOn},
      {"Run benchmark", ViewIntent::RunBenchmark},
      {"Use wallet default", ViewIntent::UseWalletDefault},
      {"Sound when block is mined", ViewIntent::PrefsChanged},
      {"Reload", ViewIntent::ReloadConfig},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    UiApp fixture;
    desktop::DesktopApp& app = fixture.app;
    // The setup is complete, the key deletion confirmed and a default address present before the
    // view is drawn, so one arrangement serves all the rows, from deleting keys to taking the
    // wallet default.
    app.prefs.setup_complete = true;
    app.mining.delete_keys_confirmed = true;
    app.snapshot.default_address = "DAXdefault";
    // A copy from before the view is drawn; the login start and the payout address are compared
    // with it afterwards.
    const desktop::GuiPrefs before = app.prefs;
    ViewIntents intents;
    // The click has to be set up before the window is drawn, because the view gives back its
    // intents from that one call.
    ui.trace.click(c.click);
    ui.in_window([&] { intents = mining_controls_view(app); });
    EXPECT_TRUE(asked(intents, c.intent)) << c.click;
    EXPECT_FALSE(app.miner.has_value()) << c.click;
    // The sound row asks for PrefsChanged, yet the flag stays clear here. Setting it is the work
    // of apply_view_intents, as the first test shows.
    EXPECT_FALSE(app.flags.prefs_dirty) << c.click;
    EXPECT_FALSE(app.mining.benchmark_running) << c.click;
    EXPECT_FALSE(app.messages.notice.has_value() || app.messages.alert.has_value()) << c.click;
    EXPECT_EQ(app.prefs.auto_start_windows, before.auto_start_windows) << c.click;
    EXPECT_EQ(app.prefs.payout_address, before.payout_address) << c.click;
  }
  HeadlessUi ui;
  UiApp fixture;
  ViewIntents intents;
  ui.trace.click("Updates");
  ui.in_window([&] { intents = header_bar_view(fixture.app); });
  EXPECT_TRUE(asked(intents, ViewIntent::OpenUpdates));
  EXPECT_FALSE(fixture.app.updater.open);
}

// The same for the activity page, the live chain panel, the setup page and
// the form windows: a form field may change, nothing else does.
TEST(ViewIntents, TheOtherViewsOnlyGiveBackWhatWasClicked) {
  using Draw = std::function<ViewIntents(desktop::DesktopApp&)>;
  // The views take different parameters, so these lambdas bring them to one signature, from the
  // app to its intents, and the loop can draw them all alike.
  const Draw activity = [](auto& a) { return activity_page_view(a); };
  const Draw live_chain = [](auto& a) { return live_chain_view(a); };
  const Draw setup = [](auto& a) { return desktop::setup_page_view(a.prefs); };
  const Draw send = [](auto& a) {
    // The form window takes this flag by reference. Its value is dropped, as the test compares the
    // intents and the app's state.
    bool close = false;
    return desktop::send_window_view(a.send, tx_window_input(a), close);
  };
  const Draw kns = [](auto& a) {
    bool close = false;
    return desktop::kns_window_view(a.kns, tx_window_input(a), close);
  };
  struct Case {
    const char* click;
    // Refers to one of the named Draw objects above, which live until the end of the test and so
    // outlast the table.
    const Draw& draw;
    ViewIntent intent;
  };
  const Case cases[] = {
      {"Sync", activity, ViewIntent::SyncWallet},
      {"List", live_chain, ViewIntent::PrefsChanged},
      {"Start DAX Doza", setup, ViewIntent::StartSetup},
      {"Reset setup", setup, ViewIntent::ResetSetup},
      {"Send", send, ViewIntent::SubmitSend},
      {"Scan", send, ViewIntent::ScanRecipient},
      {"Register", kns, ViewIntent::SubmitKns},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    UiApp fixture;
    desktop::DesktopApp& app = fixture.app;
    app.snapshot.wallet_key_count = 1;
    // Starts as true, so a setup page that carried out the reset itself would fail the
    // setup_complete check below.
    app.prefs.setup_complete = true;
    ui.trace.click(c.click);
    ViewIntents intents;
    ui.in_window([&] { intents = c.draw(app); });
    // The whole list is compared, so the view has to give back this one intent and nothing else.
    // That is stricter than the search used for the mining panel.
    EXPECT_EQ(intents.asked, std::vector<ViewIntent>{c.intent}) << c.click;
    EXPECT_FALSE(app.flags.prefs_dirty) << c.click;
    EXPECT_FALSE(app.flags.sync_running) << c.click;
    EXPECT_FALSE(app.camera.open) << c.click;
    EXPECT_TRUE(app.prefs.setup_complete) << c.click;
    EXPECT_EQ(app.send.state, desktop::SendState::Editing) << c.click;
    EXPECT_EQ(app.kns.state, desktop::SendState::Editing) << c.click;
    // The registration's worker is queued when its intent is applied, so drawing the window has to
    // leave the queue empty.
    EXPECT_TRUE(fixture.fakes.threads.queued.empty()) << c.click;
  }
  // The toggle's choice is its form field; only saving it is asked for.
  HeadlessUi ui;
  UiApp fixture;
  ui.trace.click("List");
  // The returned intents are dropped on purpose of the check that follows: it looks at the field
  // the view itself has changed.
  ui.in_window([&] { live_chain_view(fixture.app); });
  EXPECT_EQ(fixture.app.prefs.peer_view_mode, desktop::PeerViewMode::List);
}

TEST(ViewIntents, StartSetupRunsTheSetupAndSyncStartsTheWalletSync) {
  AppFixture f;
  desktop::DesktopApp& app = *f.app;
  app.prefs.setup_complete = false;
  // The preset is the fixture's own configuration with one loopback bootnode. It has to be on disk
  // before StartSetup is applied.
  NodeConfig preset = f.config;
  preset.p2p.bootnodes = {"127.0.0.1:1"};
  std::ofstream(f.base.path() / "config" / "mainnet.toml") << write_node_config_toml(preset);
  ViewIntents intents;
  intents.add(ViewIntent::StartSetup);
  desktop::apply_view_intents(app, intents);
  // The alert's text is streamed only when the assertion fails, so the dereference happens only
  // when there is a value.
  ASSERT_FALSE(app.messages.alert.has_value()) << *app.messages.alert;
  EXPECT_TRUE(app.prefs.setup_complete);
  // The preferences end up naming another file than the preset written above.
  EXPECT_EQ(app.prefs.config_path, "config/dax-core-mainnet.toml");

  // The sync is asked for in a list of its own, applied after the setup has left its configuration
  // path in the preferences.
  ViewIntents sync;
  sync.add(ViewIntent::SyncWallet);
  desktop::apply_view_intents(app, sync);
  EXPECT_TRUE(app.flags.sync_running);
}

}  // namespace
}  // namespace dax::test

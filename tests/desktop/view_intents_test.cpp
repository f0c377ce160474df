// What the views ask for and the one place that carries it out: the mining
// panel, the settings section and the header only give back what was
// clicked; apply_view_intents does it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/mining_panel_actions.hpp"
#include "app/view_intents.hpp"
#include "support/headless_ui.hpp"
#include "ui/header_bar.hpp"
#include "ui/mining_panel.hpp"

namespace dax::test {
namespace {

using desktop::ViewIntent;
using desktop::ViewIntents;

bool asked(const ViewIntents& intents, ViewIntent intent) {
  return std::find(intents.asked.begin(), intents.asked.end(), intent) != intents.asked.end();
}

TEST(ViewIntents, EachIntentReachesItsAction) {
  struct Case {
    const char* what;
    ViewIntent intent;
    std::function<void(desktop::DesktopApp&)> arrange;
    std::function<bool(const desktop::DesktopApp&)> done;
  };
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
  };
  for (const Case& c : cases) {
    UiApp fixture;
    desktop::DesktopApp& app = fixture.app;
    c.arrange(app);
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
    app.prefs.setup_complete = true;
    app.mining.delete_keys_confirmed = true;
    app.snapshot.default_address = "DAXdefault";
    const desktop::GuiPrefs before = app.prefs;
    ViewIntents intents;
    ui.trace.click(c.click);
    ui.in_window([&] { intents = desktop::mining_controls_view(app); });
    EXPECT_TRUE(asked(intents, c.intent)) << c.click;
    EXPECT_FALSE(app.miner.has_value()) << c.click;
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
  ui.in_window([&] { intents = desktop::header_bar_view(fixture.app); });
  EXPECT_TRUE(asked(intents, ViewIntent::OpenUpdates));
  EXPECT_FALSE(fixture.app.updater.open);
}

}  // namespace
}  // namespace dax::test

// The header bar, the status bar and the Updates window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/app_views.hpp"
#include "support/headless_ui.hpp"
#include "ui/balance_badges.hpp"
#include "ui/header_bar.hpp"
#include "ui/status_strip.hpp"
#include "ui/updates_window.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"

namespace dax::test {
namespace {

using desktop::GifAnimation;
using desktop::MiningPhase;
using desktop::TextureHandle;
using desktop::UpdateState;
using desktop::ui::TraceItem;
using desktop::ui::TraceKind;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The network name is compared as a whole and without regard to case. The regtest names are shown
// as they were spelled, while each spelling of testnet becomes "Testnet". "regtest2" shows that a
// matching start is not enough; it gets the bare version, as do the main network and an empty
// name.
TEST(VersionLine, NamesOnlyTheTestNetworks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"REGTEST-LAN", "v1.2.0 (REGTEST-LAN)"},
      {"regtest-lan", "v1.2.0 (regtest-lan)"},
      {"Regtest", "v1.2.0 (Regtest)"},
      {"testnet", "v1.2.0 (Testnet)"},
      {"TESTNET", "v1.2.0 (Testnet)"},
      {"mainnet", "v1.2.0"},
      {"not loaded", "v1.2.0"},
      {"regtest2", "v1.2.0"},
      {"", "v1.2.0"},
  };
  for (const auto& [network, line] : cases) EXPECT_EQ(desktop::version_line(network), line) << network;
}

TEST(HeaderBar, BadgesFollowTheMiningRunAndTheUpdateState) {
  struct Case {
    UpdateState state;
    bool mining;
    const char* badge;
    const char* mining_badge;
  };
  // Idle and UpToDate share the plain label. The second case also has a miner, which changes the
  // mining badge and leaves the update badge as it is.
  const std::vector<Case> cases = {
      {UpdateState::Idle, false, "Updates", "IDLE"},
      {UpdateState::UpToDate, true, "Updates", "MINING"},
      {UpdateState::Checking, false, "Checking updates", "IDLE"},
      {UpdateState::Ready, false, "Update v1.3.0 ready", "IDLE"},
      {UpdateState::Installing, false, "Installing update", "IDLE"},
      {UpdateState::Failed, false, "Update issue", "IDLE"},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    UiApp fixture;
    fixture.app.updater.state = c.state;
    fixture.app.updater.latest_version = "v1.3.0";
    // The presence of a miner object is what counts as mining. Its thread is default constructed,
    // so no work is started and there is nothing to join.
    if (c.mining) {
      auto [tx, rx] = desktop::make_channel<desktop::MinerEvent>();
      fixture.app.miner.emplace(std::move(rx), std::make_shared<std::atomic<bool>>(false), std::thread());
    }
    // Queued under the expected label, so a badge with another caption would not take the click
    // and the window would stay closed.
    ui.trace.click(c.badge);
    ui.in_window([&] { show_header_bar(fixture.app); });
    EXPECT_NE(ui.trace.find(TraceKind::Button, c.badge), nullptr) << c.badge;
    const TraceItem* mining = ui.trace.find(TraceKind::Text, c.mining_badge);
    ASSERT_NE(mining, nullptr) << c.badge;
    EXPECT_EQ(mining->font_size, 16.0F);
    // Any state's badge opens the window.
    EXPECT_TRUE(fixture.app.updater.open) << c.badge;
  }
}

TEST(HeaderBar, TheReadyBadgeCarriesItsIcon) {
  HeadlessUi ui;
  UiApp fixture;
  // Distinct texture ids let the trace tell which picture was drawn, and in what order: the logo
  // is 3 and the badge icon is 4.
  fixture.app.images.logo = TextureHandle{3, 256, 256};
  fixture.app.images.icons["updates-available"] = TextureHandle{4, 32, 32};
  fixture.app.updater.state = UpdateState::Ready;
  fixture.app.updater.latest_version = "v2.0.0";
  ui.in_window([&] { show_header_bar(fixture.app); });
  std::vector<std::uint64_t> ids;
  for (const TraceItem& image : ui.trace.of_kind(TraceKind::Image)) ids.push_back(image.texture);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(ui.trace.of_kind(TraceKind::Image)[0].width, 54.0F);
  // The initial takes the place of a missing logo, so with a logo loaded it must be absent.
  EXPECT_FALSE(ui.trace.has_text("D"));
}

TEST(HeaderBar, WithoutALogoDrawsTheInitialAndKeepsItsHeight) {
  HeadlessUi ui;
  UiApp fixture;
  fixture.app.snapshot.network = "REGTEST-LAN";
  float measured = 0;
  float predicted = 0;
  // Both heights are taken inside the window, because the cursor position, the font and the
  // spacing belong to the current ImGui frame.
  ui.in_window([&] {
    const float top = ImGui::GetCursorPosY();
    show_header_bar(fixture.app);
    measured = ImGui::GetCursorPosY() - top;
    predicted = desktop::header_row_height();
  });
  const TraceItem* initial = ui.trace.find(TraceKind::Text, "D");
  ASSERT_NE(initial, nullptr);
  EXPECT_EQ(initial->font_size, 26.0F);
  EXPECT_TRUE(ui.trace.of_kind(TraceKind::Image).empty());
  EXPECT_GE(predicted, desktop::kLogoSize);
  // The height worked out in advance must equal the distance the cursor really moved. A caller
  // that sizes the header from it would otherwise cut the row or leave a gap.
  EXPECT_FLOAT_EQ(measured, predicted);
  const TraceItem* title = ui.trace.find(TraceKind::Text, "Daxium Zavo Doza");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->font_size, 32.0F);
  const TraceItem* version = ui.trace.find(TraceKind::Text, "v1.2.0 (REGTEST-LAN)");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->font_size, 16.0F);
  // The trace keeps colours packed into 32 bits, so the float colour is packed the same way before
  // the comparison.
  EXPECT_EQ(version->colour, ImGui::ColorConvertFloat4ToU32(desktop::offline_colour()));
  EXPECT_TRUE(ui.trace.has_text("Installer + auto-update ready build"));
}

// The ids count up from first_id, so an expected id names both the animation and the frame: 32 is
// the third frame of the one that starts at 30.
GifAnimation animation(std::uint64_t first_id) {
  GifAnimation gif;
  for (std::uint64_t i = 0; i < 3; ++i) gif.frames.push_back(TextureHandle{first_id + i, 40, 40});
  // The frames start at 0, 100 and 200 ms, and the last one stays for 300, so 250 and 450 both
  // fall on it. The total below is the sum of these delays and must change with them.
  gif.delays_ms = {100, 100, 300};
  gif.total_ms = 500;
  return gif;
}

TEST(StatusPicture, FollowsPhaseThemePayoutAndAnimationClock) {
  // Separate bits, so that a case can combine stills and animations. kStills loads both stills and
  // kGifs both colours of both animations; the others load one variant, to show what is used when
  // the theme's own picture is missing.
  enum Loaded : unsigned { kStills = 1, kWhiteStillOnly = 2, kPlainStillOnly = 4, kGifs = 8, kPlainGifsOnly = 16 };
  struct Case {
    const char* what;
    MiningPhase phase;
    bool dark;
    const char* payout;
    unsigned loaded;
    std::optional<std::int64_t> elapsed_ms;  // since the phase change; none: unset, started 150 ms ago
    // A texture id: 1 is the plain still and 2 the white one, 10 and 20 start the plain and white
    // preparing animations, 30 and 40 the hashing ones. None means that no picture is shown.
    std::optional<std::uint64_t> expected;
  };
  // The dark theme prefers the white pictures and the light one the plain ones, with the other
  // still as the fallback. While idle, an empty or blank payout address gives no picture, and
  // animations are not used even when nothing else is loaded. At 520 ms the animation has wrapped:
  // 520 - 500 = 20 lies in the first frame, id 40.
  const std::vector<Case> cases = {
      {"idle without payout", MiningPhase::Idle, true, "", kStills | kGifs, 0, std::nullopt},
      {"idle, blank payout", MiningPhase::Idle, true, " \t", kStills | kGifs, 0, std::nullopt},
      {"idle dark", MiningPhase::Idle, true, "addr", kStills, 0, 2},
      {"idle light", MiningPhase::Idle, false, "addr", kStills, 0, 1},
      {"idle dark, plain still only", MiningPhase::Idle, true, "addr", kPlainStillOnly, 0, 1},
      {"idle light, white still only", MiningPhase::Idle, false, "addr", kWhiteStillOnly, 0, 2},
      {"idle, no stills", MiningPhase::Idle, true, "addr", kGifs, 0, std::nullopt},
      {"preparing dark at 50", MiningPhase::Preparing, true, "", kStills | kGifs, 50, 20},
      {"preparing dark at 150", MiningPhase::Preparing, true, "", kStills | kGifs, 150, 21},
      {"preparing light at 250", MiningPhase::Preparing, false, "", kStills | kGifs, 250, 12},
      {"hashing light at 450", MiningPhase::Hashing, false, "", kStills | kGifs, 450, 32},
      {"hashing dark at 520", MiningPhase::Hashing, true, "", kStills | kGifs, 520, 40},
      {"hashing dark, plain animation only", MiningPhase::Hashing, true, "", kPlainGifsOnly, 150, 31},
      {"hashing since start", MiningPhase::Hashing, false, "", kGifs, std::nullopt, 31},
      {"hashing, no animation: still", MiningPhase::Hashing, true, "", kStills, 0, 2},
      {"hashing, nothing loaded", MiningPhase::Hashing, true, "addr", 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    UiApp fixture;
    desktop::DesktopApp& app = fixture.app;
    app.mining.phase = c.phase;
    app.prefs.payout_address = c.payout;
    if ((c.loaded & (kStills | kPlainStillOnly)) != 0) app.images.mining_off = TextureHandle{1, 40, 40};
    if ((c.loaded & (kStills | kWhiteStillOnly)) != 0) app.images.mining_off_white = TextureHandle{2, 40, 40};
    if ((c.loaded & (kGifs | kPlainGifsOnly)) != 0) {
      app.images.mining_prep = animation(10);
      app.images.mining_on = animation(30);
    }
    if ((c.loaded & kGifs) != 0) {
      app.images.mining_prep_white = animation(20);
      app.images.mining_on_white = animation(40);
    }
    const auto now = fixture.fakes.clock.now();
    if (c.elapsed_ms) {
      app.mining.phase_changed_at = now - milliseconds(*c.elapsed_ms);
      // The start lies 100 s back, a whole number of 500 ms rounds. Counting from it by mistake
      // would give the first frame, and the cases at 150, 250 and 450 would fail.
      app.timers.started_at = now - seconds(100);
    } else {
      // With no phase change recorded, the animation counts from the app's start: 150 ms lies in
      // the second frame, id 31.
      app.timers.started_at = now - milliseconds(150);
    }
    const std::optional<TextureHandle> picture = status_picture(app, c.dark);
    ASSERT_EQ(picture.has_value(), c.expected.has_value()) << c.what;
    if (picture) {
      EXPECT_EQ(picture->id, *c.expected) << c.what;
    }
  }
}

TEST(StatusBar, ShowsPictureStatusNoticeAndAlertInOrder) {
  struct Case {
    const char* what;
    std::optional<std::string> notice;
    std::optional<std::string> alert;
    std::vector<std::string> texts;
    std::size_t separators;
  };
  // Each text after the status brings one separator with it. The last alert holds printf signs and
  // must come out unchanged, which shows that it is drawn as plain text and not used as a format
  // string.
  const std::vector<Case> cases = {
      {"status only", std::nullopt, std::nullopt, {"Ready."}, 0},
      {"notice", "Block accepted", std::nullopt, {"Ready.", "Block accepted"}, 1},
      {"both", "Block accepted", "Could not save", {"Ready.", "Block accepted", "Could not save"}, 2},
      {"alert", std::nullopt, "100% %s %n", {"Ready.", "100% %s %n"}, 1},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    UiApp fixture;
    fixture.app.prefs.payout_address = "addr";
    // One still is enough whichever theme is active, since the picture falls back to the one that
    // is loaded.
    fixture.app.images.mining_off_white = TextureHandle{2, 40, 40};
    fixture.app.messages.notice = c.notice;
    fixture.app.messages.alert = c.alert;
    ui.in_window([&] { show_mining_animation(fixture.app); });
    std::vector<std::string> texts;
    for (const TraceItem& item : ui.trace.of_kind(TraceKind::Text)) texts.push_back(item.label);
    EXPECT_EQ(texts, c.texts) << c.what;
    EXPECT_EQ(ui.trace.of_kind(TraceKind::Separator).size(), c.separators) << c.what;
    ASSERT_EQ(ui.trace.of_kind(TraceKind::Image).size(), 1U);
    EXPECT_EQ(ui.trace.of_kind(TraceKind::Image)[0].width, 40.0F);
    if (c.alert) {
      EXPECT_EQ(ui.trace.find(TraceKind::Text, *c.alert)->colour, IM_COL32(255, 0, 0, 255)) << c.what;
    }
  }
}

TEST(BalanceBadges, PairTheDaxAmountWithTheMurBalance) {
  HeadlessUi ui;
  UiApp fixture;
  fixture.app.snapshot.mur_balance = "0.5";
  fixture.app.images.icons["dax"] = TextureHandle{1, 16, 16};
  fixture.app.images.icons["mur-white"] = TextureHandle{2, 16, 16};
  // The caller passes the DAX amount, while the MUR amount is read from the snapshot; the units
  // are added in drawing.
  ui.in_window([&] { show_balance_badges(fixture.app, "21"); });
  std::vector<std::string> texts;
  for (const TraceItem& item : ui.trace.of_kind(TraceKind::Text)) texts.push_back(item.label);
  EXPECT_EQ(texts, (std::vector<std::string>{"21 DAX", "0.5 MUR"}));
  EXPECT_EQ(ui.trace.of_kind(TraceKind::Image).size(), 2U);
  EXPECT_EQ(ui.trace.of_kind(TraceKind::Separator).size(), 1U);
  const std::vector<TraceItem> one_row = ui.trace.of_kind(TraceKind::Text);
  EXPECT_EQ(one_row[0].min.y, one_row[1].min.y);

  // Too narrow for both on one row: the MUR balance goes under the DAX one,
  // inside the cell, instead of past its edge.
  HeadlessUi narrow(ImVec2(150.0F, 400.0F));
  narrow.in_window([&] { show_balance_badges(fixture.app, "123456.789"); });
  const std::vector<TraceItem> wrapped = narrow.trace.of_kind(TraceKind::Text);
  ASSERT_EQ(wrapped.size(), 2U);
  EXPECT_EQ(wrapped[1].label, "0.5 MUR");
  // A lower top, together with a right edge within the 150 points, shows that the second amount
  // moved to a row of its own and was not pushed past the edge.
  EXPECT_GT(wrapped[1].min.y, wrapped[0].min.y);
  EXPECT_LE(wrapped[1].max.x, 150.0F);
}

// Stacked in a narrow cell, the two amounts share one size: the one the wider
// needs to stay on its line, so neither reads as a different kind of number.
TEST(BalanceBadges, BothAmountsAtTheSizeTheWiderNeeds) {
  struct Case {
    const char* what;
    float width;
    const char* dax;
    const char* mur;
    bool shrunk;
  };
  // At 180 wide, the "21" of the last case would fit at full size, yet it must shrink along with
  // the long MUR amount. At 500 both fit, so neither may shrink.
  const std::vector<Case> cases = {
      {"side by side", 500.0F, "2000000.49382716", "105000000", false},
      {"the DAX amount the wider", 180.0F, "2000000.49382716", "105000000", true},
      {"the MUR amount the wider", 180.0F, "21", "105000000.1234567", true},
  };
  for (const Case& c : cases) {
    HeadlessUi ui(ImVec2(c.width, 400.0F));
    UiApp fixture;
    fixture.app.snapshot.mur_balance = c.mur;
    fixture.app.images.icons["dax"] = TextureHandle{1, 16, 16};
    fixture.app.images.icons["mur-white"] = TextureHandle{2, 16, 16};
    ui.in_window([&] { show_balance_badges(fixture.app, c.dax); });
    const std::vector<TraceItem> texts = ui.trace.of_kind(TraceKind::Text);
    ASSERT_EQ(texts.size(), 2U) << c.what;
    EXPECT_EQ(texts[0].font_size, texts[1].font_size) << c.what;
    // Comparing the two truth values checks both directions: a case that should keep the normal
    // size fails if it shrinks.
    EXPECT_EQ(texts[0].font_size < ImGui::GetFontSize(), c.shrunk) << c.what;
    for (const TraceItem& text : texts) {
      EXPECT_LE(text.max.x, c.width) << c.what << ": " << text.label;
      // Two lines would be about twice the font size high, so a limit of 1.6 tells them from one
      // line and still allows for some spacing.
      EXPECT_LT(text.max.y - text.min.y, text.font_size * 1.6F) << c.what << ": " << text.label << " wraps";
    }
  }
}

TEST(UpdatesWindow, CountdownShowsTheWholeSecondsLeftWhileReady) {
  struct Case {
    const char* what;
    UpdateState state;
    std::optional<milliseconds> deadline_in;
    std::optional<std::uint64_t> expected;
  };
  // Part of a second is cut off, not rounded: 14999 ms gives 14. A deadline passed by 3 s gives 0,
  // where a plain conversion to the unsigned result would wrap to a huge number. Outside Ready
  // there is no countdown, even with a deadline set.
  const std::vector<Case> cases = {
      {"fifteen seconds", UpdateState::Ready, milliseconds(15000), 15},
      {"part of a second", UpdateState::Ready, milliseconds(14999), 14},
      {"passed", UpdateState::Ready, milliseconds(-3000), 0},
      {"now", UpdateState::Ready, milliseconds(0), 0},
      {"no deadline", UpdateState::Ready, std::nullopt, std::nullopt},
      {"not ready", UpdateState::Installing, milliseconds(5000), std::nullopt},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    UiApp fixture;
    fixture.app.updater.state = c.state;
    if (c.deadline_in) fixture.app.updater.install_deadline = fixture.fakes.clock.now() + *c.deadline_in;
    EXPECT_EQ(install_countdown_secs(fixture.app), c.expected) << c.what;
    bool close_request = false;
    ui.in_window([&] { show_updates_window(fixture.app, close_request); });
    // Empty when no countdown is expected; a countdown line drawn all the same then fails both the
    // text check and the final one.
    const std::string line = c.expected ? "Automatic install countdown: " + std::to_string(*c.expected) + "s" : "";
    bool shown = false;
    for (const TraceItem& item : ui.trace.of_kind(TraceKind::Text)) {
      if (item.label.starts_with("Automatic install countdown")) {
        shown = true;
        EXPECT_EQ(item.label, line) << c.what;
      }
    }
    EXPECT_EQ(shown, c.expected.has_value()) << c.what;
  }
}

TEST(UpdatesWindow, ShowsVersionsSwitchesAndMarksEditsDirty) {
  HeadlessUi ui;
  UiApp fixture;
  fixture.app.updater.latest_version = "v1.3.0";
  fixture.app.updater.message = "Update v1.3.0 downloaded.";
  // Starts on, so the queued click must turn it off; a box that ignored the click would leave it
  // true.
  fixture.app.prefs.auto_install_updates = true;
  bool close_request = false;
  ui.trace.click("Auto install downloaded updates");
  ui.in_window([&] { show_updates_window(fixture.app, close_request); });
  for (const char* text : {"DAX Doza updater", "Current version: v1.2.0", "Latest downloaded version: v1.3.0",
                           "Update URL", "Update v1.3.0 downloaded."}) {
    EXPECT_TRUE(ui.trace.has_text(text)) << text;
  }
  std::vector<std::string> boxes;
  for (const TraceItem& item : ui.trace.of_kind(TraceKind::Checkbox)) boxes.push_back(item.label);
  EXPECT_EQ(boxes, (std::vector<std::string>{"Auto check for updates", "Auto download updates",
                                             "Auto install downloaded updates", "Stop miner when update is ready"}));
  // An edit must reach the preference itself and mark the preferences as changed, but it must not
  // ask for the window to close.
  EXPECT_FALSE(fixture.app.prefs.auto_install_updates);
  EXPECT_TRUE(fixture.app.flags.prefs_dirty);
  EXPECT_FALSE(close_request);
  // Not ready: only "Check now" and "Close".
  std::vector<std::string> buttons;
  for (const TraceItem& item : ui.trace.of_kind(TraceKind::Button)) buttons.push_back(item.label);
  EXPECT_EQ(buttons, (std::vector<std::string>{"Check now", "Close"}));
}

TEST(UpdatesWindow, LaterAndCloseClearTheDeadlineAndRequestClosing) {
  // Both buttons must do the same: drop the automatic install and ask for closing, while the
  // downloaded update stays ready to install later.
  for (const char* click : {"Later", "Close"}) {
    HeadlessUi ui;
    UiApp fixture;
    fixture.app.updater.state = UpdateState::Ready;
    fixture.app.updater.latest_version = "v1.3.0";
    fixture.app.updater.install_deadline = fixture.fakes.clock.now() + seconds(15);
    // The window does not close itself. It reports the wish through this flag and leaves the
    // closing to its caller, so the flag has to start out false.
    bool close_request = false;
    ui.trace.click(click);
    ui.in_window([&] { show_updates_window(fixture.app, close_request); });
    std::vector<std::string> buttons;
    for (const TraceItem& item : ui.trace.of_kind(TraceKind::Button)) buttons.push_back(item.label);
    // Ready adds the two middle buttons to the pair of the test above. They are still drawn in the
    // frame that takes the click, as the click leaves the state unchanged.
    EXPECT_EQ(buttons, (std::vector<std::string>{"Check now", "Install & restart", "Later", "Close"})) << click;
    EXPECT_TRUE(close_request) << click;
    EXPECT_FALSE(fixture.app.updater.install_deadline.has_value()) << click;
    EXPECT_EQ(fixture.app.updater.state, UpdateState::Ready) << click;
  }
}

}  // namespace
}  // namespace dax::test

// The mining controls panel and its settings section, drawn headless in a
// window as wide as the panel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/autostart.hpp"
#include "support/app_views.hpp"
#include "support/headless_ui.hpp"
#include "support/temp_dir.hpp"
#include "ui/mining_panel.hpp"
#include "ui/panels.hpp"
#include "ui/settings_section.hpp"
#include "ui/trace.hpp"

namespace dax::test {
namespace {

using namespace std::chrono_literals;
using desktop::ui::TraceItem;
using desktop::ui::TraceKind;

// These tests draw the real mining panel through ImGui without a display, then check the trace of
// drawn items and the app's state. Each test builds a fresh UI and app fixture, sets the fields it
// cares about, may queue a click by label, and then draws one frame. The click has to be queued
// before the draw that acts on it, and the trace holds what the latest frame drew. A caption that
// depends on state changed by a click is therefore checked after a further draw. The settings
// section tests use the same helper, because its items are drawn as part of the panel.
constexpr const char* kPanel = "panel";

// Draws one whole frame with the panel at a fixed place and size. The QR pop-up test compares
// absolute coordinates, so changing this geometry may also move the numbers it expects.
void draw_panel(HeadlessUi& ui, desktop::DesktopApp& app) {
  ui.frame([&] {
    // ImGui applies these two calls to the next window begun, so they must come before
    // begin_window.
    ImGui::SetNextWindowPos(ImVec2(0, 60));
    ImGui::SetNextWindowSize(ImVec2(360, 700));
    desktop::ui::begin_window(kPanel, nullptr, ImGuiWindowFlags_NoDecoration);
    mining_controls_panel(app);
    desktop::ui::end_window();
  });
}

// Looks up an item that the test expects to be there. If it is missing, the test is marked failed
// but goes on with an empty item, so callers can read a field without checking for null. Where
// absence is a valid result, the tests call find directly.
const TraceItem& item(const HeadlessUi& ui, TraceKind kind, std::string_view label) {
  const TraceItem* found = ui.trace.find(kind, label);
  if (found == nullptr) {
    ADD_FAILURE() << "not drawn: " << label;
    // Static, because the function returns a reference that must outlive the call.
    static const TraceItem none;
    return none;
  }
  return *found;
}

// Gives the app a run handle without any mining. The stop flag starts false, and the
// default-constructed thread has nothing to execute or join. The sending end is a local, so it is
// gone when this returns.
void start_fake_run(desktop::DesktopApp& app) {
  auto [tx, rx] = desktop::make_channel<desktop::MinerEvent>();
  app.miner.emplace(std::move(rx), std::make_shared<std::atomic<bool>>(false), std::thread());
}

// While a key button's worker runs, neither key button takes a click.
TEST(MiningPanel, TheKeyButtonsWaitForARunningKeyJob) {
  // The empty optional is the control case: with no job, both buttons must be enabled.
  for (const std::optional<desktop::LocalKeyTask> job :
       {std::optional<desktop::LocalKeyTask>(), std::optional(desktop::LocalKeyTask::Create),
        std::optional(desktop::LocalKeyTask::Delete)}) {
    HeadlessUi ui;
    UiApp fixture;
    // The delete button is also disabled until deletion is confirmed. Ticking it here leaves the
    // key job as the only thing that can disable the button.
    fixture.app.mining.delete_keys_confirmed = true;
    fixture.app.mining.key_job = job;
    draw_panel(ui, fixture.app);
    EXPECT_EQ(item(ui, TraceKind::Button, "Create local mining address").enabled, !job.has_value());
    EXPECT_EQ(item(ui, TraceKind::Button, "Delete local private key(s)").enabled, !job.has_value());
  }
}

// The presence of the run handle decides which of the two buttons is drawn, and only one of them
// is there at a time. A stop request alone does not bring the start button back.
TEST(MiningPanel, StartOrStopFollowsTheRunHandle) {
  HeadlessUi ui;
  UiApp fixture;
  draw_panel(ui, fixture.app);
  EXPECT_NE(ui.trace.find(TraceKind::Button, "Start solo mining"), nullptr);
  EXPECT_EQ(ui.trace.find(TraceKind::Button, "Stop mining"), nullptr);

  start_fake_run(fixture.app);
  fixture.app.miner->request_stop();  // stopping: still a run
  draw_panel(ui, fixture.app);
  EXPECT_NE(ui.trace.find(TraceKind::Button, "Stop mining"), nullptr);
  EXPECT_EQ(ui.trace.find(TraceKind::Button, "Start solo mining"), nullptr);
}

// The language preference alone drives the captions: nothing is reloaded between setting it and
// drawing.
TEST(MiningPanel, TranslatedCaptionsFollowTheLanguage) {
  HeadlessUi ui;
  UiApp fixture;
  fixture.app.prefs.language = desktop::Language::FrFr;
  draw_panel(ui, fixture.app);
  for (const char* text : {"Contrôles mining", "Adresse de paiement", "Wallet / adresse", "Paramètres"}) {
    EXPECT_TRUE(ui.trace.has_text(text)) << text;
  }
  EXPECT_NE(ui.trace.find(TraceKind::Button, "Démarrer solo mining"), nullptr);
  // Untranslated captions stay English.
  EXPECT_TRUE(ui.trace.has_text("Danger zone"));
}

// With no key, Send and Register are drawn but disabled, and a hint explains why. With two keys
// both are enabled and the hint is gone. Creating an address and using the wallet default do not
// depend on the count.
TEST(MiningPanel, SendAndRegisterNeedAWalletKey) {
  struct Case {
    std::uint64_t keys;
    bool enabled;
  };
  for (const Case& c : {Case{0, false}, Case{2, true}}) {
    HeadlessUi ui;
    UiApp fixture;
    fixture.app.snapshot.network = "regtest";  // a built snapshot: the placeholder knows no key count
    fixture.app.snapshot.wallet_key_count = c.keys;
    draw_panel(ui, fixture.app);
    EXPECT_EQ(item(ui, TraceKind::Button, "Send").enabled, c.enabled) << c.keys;
    EXPECT_EQ(item(ui, TraceKind::Button, "Register .dax").enabled, c.enabled) << c.keys;
    EXPECT_TRUE(item(ui, TraceKind::Button, "Create local mining address").enabled);
    EXPECT_TRUE(item(ui, TraceKind::Button, "Use wallet default").enabled);
    // The hint must appear exactly when the buttons are disabled, so one comparison covers both
    // directions.
    EXPECT_EQ(ui.trace.has_text(
                  "Send is disabled until this Doza has a local wallet key. Receivers only need a public address."),
              !c.enabled)
        << c.keys;
  }
}

// Before the first snapshot the key count is not known: the panel says the
// wallet is loading instead of claiming it has no key.
TEST(MiningPanel, BeforeTheFirstSnapshotTheWalletIsLoading) {
  HeadlessUi ui;
  UiApp fixture;
  draw_panel(ui, fixture.app);
  EXPECT_TRUE(ui.trace.has_text("Wallet loading..."));
  EXPECT_FALSE(ui.trace.has_text(
      "Send is disabled until this Doza has a local wallet key. Receivers only need a public address."));
  // An unknown count keeps Send disabled just as a count of zero does; only the text tells the two
  // states apart.
  EXPECT_FALSE(item(ui, TraceKind::Button, "Send").enabled);
}

// Opening the send window resets the amount and the message but keeps the fee. Opening the name
// window fills in its target address.
TEST(MiningPanel, SendOpensTheSendWindowAndRegisterTheNameWindow) {
  HeadlessUi ui;
  UiApp fixture;
  desktop::DesktopApp& app = fixture.app;
  // Both buttons need a wallet key before they take a click, and one is enough.
  app.snapshot.wallet_key_count = 1;
  // These starting values differ from the expected ones wherever a reset is due, so a skipped
  // reset would show. The fee must survive as it is.
  app.send.fee = "0.5";
  app.send.amount = "";
  app.send.message = "old";
  ui.trace.click("Send");
  draw_panel(ui, app);
  EXPECT_TRUE(app.send.open);
  EXPECT_EQ(app.send.state, desktop::SendState::Editing);
  EXPECT_EQ(app.send.fee, "0.5");
  EXPECT_EQ(app.send.amount, "0");
  EXPECT_TRUE(app.send.message.empty());

  // With the target and the wallet's default address both empty, the payout address is the only
  // one of the three left to fill the target.
  app.kns.target.clear();
  app.snapshot.default_address.clear();
  app.prefs.payout_address = " typed payout ";
  ui.trace.click("Register .dax");
  draw_panel(ui, app);
  EXPECT_TRUE(app.kns.open);
  EXPECT_EQ(app.kns.target, " typed payout ");  // as stored, untrimmed
}

// The plan turns a percentage into workers and a duty cycle. Ten percent of 8 processors is 0.8 of
// a worker, which becomes 1 worker running 80% of the time.
TEST(MiningPanel, ThePlanLineUsesTheProcessorCount) {
  HeadlessUi ui;
  UiApp fixture;
  fixture.fakes.process.processors = 8;
  fixture.app.prefs.cpu_percent = 10;
  draw_panel(ui, fixture.app);
  EXPECT_TRUE(ui.trace.has_text("Plan: 1/8 worker(s), 80% duty"));
  EXPECT_EQ(item(ui, TraceKind::Input, "CPU power %").detail, "10");
  EXPECT_EQ(item(ui, TraceKind::Input, "GPU power %").detail, "0");
  // Drawing the inputs without editing them must not mark the preferences as changed.
  EXPECT_FALSE(fixture.app.flags.prefs_dirty);
}

// Follows the pop-up through four states: no deadline set, deadline ahead, deadline passed, and a
// deadline ahead with a blank address. It may be drawn only in the second.
TEST(MiningPanel, QrPopUpShowsWhileDueAtItsPlace) {
  HeadlessUi ui;
  UiApp fixture;
  desktop::DesktopApp& app = fixture.app;
  // The spaces around the address show that the pop-up trims it: the text expected below is plain
  // "abc".
  app.prefs.payout_address = " abc ";
  draw_panel(ui, app);
  EXPECT_EQ(ui.trace.find(TraceKind::Window, desktop::kPayoutQrWindow), nullptr);  // not hovered yet

  // The deadline is measured on the fake clock, so time moves only when the test advances it.
  app.images.payout_qr.visible_until = fixture.fakes.clock.now() + 1s;
  draw_panel(ui, app);
  ASSERT_NE(ui.trace.find(TraceKind::Window, desktop::kPayoutQrWindow), nullptr);
  const std::vector<std::string> texts = ui.trace.texts_in(desktop::kPayoutQrWindow);
  EXPECT_EQ(texts, (std::vector<std::string>{"abc", "QR encodes this public DAX address only."}));
  bool picture = false;
  for (const TraceItem& image : ui.trace.of_kind(TraceKind::Image)) {
    // The window name is part of the match, so a picture of the same size elsewhere in the panel
    // does not count.
    if (image.window == desktop::kPayoutQrWindow && image.width == 220.0F && image.height == 220.0F) picture = true;
  }
  EXPECT_TRUE(picture);
  const ImGuiWindow* window = ImGui::FindWindowByName(desktop::kPayoutQrWindow);
  ASSERT_NE(window, nullptr);
  // The panel spans x from 0 to 360 and starts at y 60, so the pop-up sits 30 to the right of its
  // edge and 85 below its top.
  EXPECT_EQ(window->Pos.x, 390.0F);
  EXPECT_EQ(window->Pos.y, 145.0F);

  // One millisecond more than the one second granted above, so the deadline has clearly passed.
  fixture.fakes.clock.advance(1001ms);
  draw_panel(ui, app);
  EXPECT_EQ(ui.trace.find(TraceKind::Window, desktop::kPayoutQrWindow), nullptr);

  // The deadline is renewed here, so only the blank address can be what keeps the pop-up away.
  app.prefs.payout_address = "   ";
  app.images.payout_qr.visible_until = fixture.fakes.clock.now() + 1s;
  draw_panel(ui, app);
  EXPECT_EQ(ui.trace.find(TraceKind::Window, desktop::kPayoutQrWindow), nullptr);
}

// Without the icon there is a text button labelled "QR"; with it, no button has that label. Sync
// is checked both times to show that the missing label does not come from the buttons being left
// out altogether.
TEST(MiningPanel, QrButtonFallsBackToTextWithoutItsIcon) {
  for (const bool icon : {false, true}) {
    HeadlessUi ui;
    UiApp fixture;
    if (icon) fixture.app.images.icons["qr"] = desktop::TextureHandle{7, 16, 16};
    draw_panel(ui, fixture.app);
    EXPECT_EQ(ui.trace.find(TraceKind::Button, "QR") != nullptr, !icon) << icon;
    EXPECT_NE(ui.trace.find(TraceKind::Button, "Sync"), nullptr);
  }
}

// Covers two separate guards. A missing confirmation disables the delete button, while a run
// leaves it clickable and answers the click with an alert.
TEST(MiningPanel, DangerZoneNeedsItsConfirmationAndNoRun) {
  HeadlessUi ui;
  UiApp fixture;
  desktop::DesktopApp& app = fixture.app;
  // The checkbox is clicked by its label, so this text must match the drawn one exactly.
  const std::string confirm =
      "I understand deletion removes local private keys from wallet.json and cannot recover funds without backup";
  draw_panel(ui, app);
  EXPECT_FALSE(item(ui, TraceKind::Button, "Delete local private key(s)").enabled);

  ui.trace.click(confirm);
  draw_panel(ui, app);
  EXPECT_TRUE(app.mining.delete_keys_confirmed);
  EXPECT_FALSE(app.flags.prefs_dirty);  // not a preference

  // The run starts only after the box is ticked, so the refusal below can come only from the run.
  // The refused click leaves the tick in place.
  start_fake_run(app);
  ui.trace.click("Delete local private key(s)");
  draw_panel(ui, app);
  EXPECT_EQ(app.messages.alert, "Stop mining before deleting local private keys.");
  EXPECT_TRUE(app.mining.delete_keys_confirmed);
}

// Unlike the deletion confirmation, this box is stored in the preferences and marks them as
// changed.
TEST(MiningPanel, ConsentBoxIsAPreference) {
  HeadlessUi ui;
  UiApp fixture;
  ui.trace.click("I understand v1 local wallet stores plaintext private keys");
  draw_panel(ui, fixture.app);
  EXPECT_TRUE(fixture.app.prefs.confirm_plaintext_wallet_risk);
  EXPECT_TRUE(fixture.app.flags.prefs_dirty);
}

// Goes from refusal without an address, through a started run that ignores a second click, to the
// shown result.
TEST(MiningPanel, BenchmarkButtonAndResult) {
  HeadlessUi ui;
  UiApp fixture;
  desktop::DesktopApp& app = fixture.app;
  // Spaces alone count as no address.
  app.prefs.payout_address = "  ";
  ui.trace.click("Run benchmark");
  draw_panel(ui, app);
  EXPECT_EQ(app.messages.alert, "Set a payout address before benchmarking.");
  EXPECT_EQ(item(ui, TraceKind::Input, "seconds").detail, "3");

  app.prefs.payout_address = "rdax1payout";
  ui.trace.click("Run benchmark");
  draw_panel(ui, app);
  EXPECT_TRUE(app.mining.benchmark_running);
  // The fake thread runner keeps the job in its queue instead of running it, so the running flag
  // stays set until the test clears it.
  EXPECT_EQ(fixture.fakes.threads.queued.size(), 1U);
  // The click was handled in the previous frame; this one shows the new caption.
  draw_panel(ui, app);
  EXPECT_NE(ui.trace.find(TraceKind::Button, "Benchmark running..."), nullptr);
  ui.trace.click("Benchmark running...");
  draw_panel(ui, app);
  EXPECT_EQ(fixture.fakes.threads.queued.size(), 1U);  // no second run

  // The queued job never ran, so the test plays its part by clearing the flag and storing a
  // result.
  app.mining.benchmark_running = false;
  app.messages.benchmark_result = "1.00 MH/s over 3.0s";
  draw_panel(ui, app);
  EXPECT_TRUE(ui.trace.has_text("1.00 MH/s over 3.0s"));
  EXPECT_FALSE(app.flags.prefs_dirty);
}

TEST(SettingsSection, FixedNotesLanguageNoteAndComingLater) {
  struct Case {
    desktop::Language language;
    std::string note;
  };
  // French is expected to show the same English note as English, while Greek has a note of its
  // own.
  const Case cases[] = {
      {desktop::Language::EnUs, "Language is auto-selected only during fresh setup and then kept in settings."},
      {desktop::Language::FrFr, "Language is auto-selected only during fresh setup and then kept in settings."},
      {desktop::Language::ElGr, std::string(desktop::language_note(desktop::Language::ElGr))},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    UiApp fixture;
    fixture.app.prefs.language = c.language;
    draw_panel(ui, fixture.app);
    EXPECT_TRUE(ui.trace.has_text(c.note)) << c.note;
    EXPECT_TRUE(ui.trace.has_text(
        "Network channel: mainnet. Mainnet and Testnet use separate installed apps; network switching inside one "
        "app is disabled to prevent mistakes."));
    EXPECT_FALSE(item(ui, TraceKind::Button, "Pooled mining").enabled);
  }
  // Guards the Greek case: if language_note returned the English text, the loop above would still
  // pass.
  EXPECT_NE(desktop::language_note(desktop::Language::ElGr), cases[0].note);
}

// The trace keeps items in drawing order, so whatever stands in front of the coin button is the
// entry just before it: the logo when there is a texture, otherwise the word "offline".
TEST(SettingsSection, TheMurRowShowsTheLogoOrOffline) {
  for (const bool logo : {false, true}) {
    HeadlessUi ui;
    UiApp fixture;
    if (logo) fixture.app.images.mur_logo = desktop::TextureHandle{9, 64, 64};
    draw_panel(ui, fixture.app);
    const std::vector<TraceItem>& items = ui.trace.items();
    // The item count serves as "not found", since no valid index can equal it.
    std::size_t button = items.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].kind == TraceKind::Button && items[i].label == "MUR native coin") button = i;
    }
    ASSERT_LT(button, items.size());
    // Index 0 has no predecessor, and subtracting 1 from it would wrap around in an unsigned type.
    ASSERT_GT(button, 0U);
    EXPECT_FALSE(items[button].enabled);
    const TraceItem& before = items[button - 1];
    if (logo) {
      EXPECT_EQ(before.kind, TraceKind::Image);
      EXPECT_EQ(before.texture, 9U);
      EXPECT_EQ(before.width, 22.0F);
    } else {
      EXPECT_EQ(before.kind, TraceKind::Text);
      EXPECT_EQ(before.label, "offline");
    }
  }
}

// Drawing alone turns this setting off, with no click. The dirty flag stays clear, so the change
// does not count as an edit by the user.
TEST(SettingsSection, IsolatedRegtestMiningIsSwitchedOffWithoutASave) {
  HeadlessUi ui;
  UiApp fixture;
  fixture.app.prefs.allow_isolated_regtest_mining = true;
  draw_panel(ui, fixture.app);
  EXPECT_FALSE(fixture.app.prefs.allow_isolated_regtest_mining);
  EXPECT_FALSE(fixture.app.flags.prefs_dirty);
}

// The detail of a combo is the chosen entry as shown. With German set, the language combo is found
// under its translated label.
TEST(SettingsSection, CombosShowTheCurrentThemeAndLanguage) {
  HeadlessUi ui;
  UiApp fixture;
  fixture.app.prefs.theme = desktop::Theme::Light;
  fixture.app.prefs.language = desktop::Language::DeDe;
  draw_panel(ui, fixture.app);
  EXPECT_EQ(item(ui, TraceKind::Combo, "Theme").detail, "Light");
  EXPECT_EQ(item(ui, TraceKind::Combo, "Sprache").detail, "Deutsch (de-DE)");
}

TEST(SettingsSection, CheckboxesMarkThePreferences) {
  struct Case {
    const char* label;
    // A pointer to member lets one loop read and check a different preference for each row.
    bool desktop::GuiPrefs::*field;
  };
  const Case cases[] = {
      {"Start mining when app opens", &desktop::GuiPrefs::start_mining_on_open},
      {"Sound when block is mined", &desktop::GuiPrefs::sound_enabled},
      {"Sound when network mines a block", &desktop::GuiPrefs::network_sound_enabled},
      {"Mining loop sound while hashing", &desktop::GuiPrefs::mining_loop_sound_enabled},
      {"Visual mined-block card", &desktop::GuiPrefs::visual_enabled},
      {"Auto sync wallet balances", &desktop::GuiPrefs::auto_sync_wallet_balances},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    UiApp fixture;
    // The old value is read first, so the test holds whether a preference starts on or off.
    const bool before = fixture.app.prefs.*c.field;
    ui.trace.click(c.label);
    draw_panel(ui, fixture.app);
    EXPECT_EQ(fixture.app.prefs.*c.field, !before) << c.label;
    EXPECT_TRUE(fixture.app.flags.prefs_dirty) << c.label;
  }
}

// The interval row and its note must appear and disappear together with automatic sync.
TEST(SettingsSection, SyncIntervalOnlyWithAutomaticSync) {
  for (const bool automatic : {false, true}) {
    HeadlessUi ui;
    UiApp fixture;
    fixture.app.prefs.auto_sync_wallet_balances = automatic;
    draw_panel(ui, fixture.app);
    EXPECT_EQ(ui.trace.has_text("Sync interval seconds"), automatic);
    EXPECT_EQ(ui.trace.has_text("Manual Sync is still available next to the payout address. Default is off to avoid "
                                "extra network load on early mainnet."),
              automatic);
  }
}

TEST(SettingsSection, AutostartCheckboxFollowsOnlyASuccessfulChange) {
  HeadlessUi ui;
  UiApp fixture;
  desktop::DesktopApp& app = fixture.app;
  // No autostart folder can be found: the box springs back.
  ui.trace.click("Auto start on login");
  draw_panel(ui, app);
  ASSERT_TRUE(app.messages.alert.has_value());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the reason after it open.
  EXPECT_EQ(app.messages.alert->rfind("Could not update autostart: ", 0), 0U);
  // A second draw, without a click, shows the box as it stands after the failed change.
  draw_panel(ui, app);
  EXPECT_FALSE(item(ui, TraceKind::Checkbox, "Auto start on login").value);
  EXPECT_FALSE(app.prefs.auto_start_windows);

  TempDir config_home;
  // The fake environment now points to a temporary folder, so the entry is written there and not
  // into the real user's settings.
  fixture.fakes.env.values["XDG_CONFIG_HOME"] = config_home.path().string();
  fixture.fakes.process.exe = "/opt/dax/dax_core";
  app.messages.alert.reset();
  ui.trace.click("Auto start on login");
  draw_panel(ui, app);
  // Success is reported as a notice, while the failure above came as an alert.
  EXPECT_EQ(app.messages.notice, "Autostart enabled.");
  EXPECT_TRUE(app.prefs.auto_start_windows);
  EXPECT_TRUE(std::filesystem::exists(config_home.path() / "autostart" / desktop::kAutostartEntryFile));
}

}  // namespace
}  // namespace dax::test

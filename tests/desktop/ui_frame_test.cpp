// The frame layout: the regions, the setup page in place of the panels, the
// floating windows and the activity splitter.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include <optional>

#include "support/headless_ui.hpp"
#include "ui/frame_ui.hpp"
#include "ui/trace.hpp"

namespace dax::test {
namespace {

using desktop::UiState;
using desktop::ui::TraceItem;
using desktop::ui::TraceKind;

std::vector<std::string> titles(const desktop::ui::DrawTrace& trace) { return trace.window_titles(); }

const std::vector<std::string> kSetupWindows = {desktop::kHeaderWindow, desktop::kStripWindow, desktop::kSetupWindow};
// The floating windows are expected after these, so a test that opens some appends their titles to
// a copy of this list. The comparison then checks which windows were drawn and in what order.
const std::vector<std::string> kMainWindows = {desktop::kHeaderWindow, desktop::kStripWindow, desktop::kMiningWindow,
                                               desktop::kActivityWindow, desktop::kLiveChainWindow};

// The setup values start at the opposite of what the page settles on, and the floating windows
// start open, so the checks can tell a page that acts from one that leaves things alone.
TEST(SetupPage, ReplacesThePanelsAndHidesEveryFloatingWindow) {
  HeadlessUi ui;
  UiApp fixture;
  desktop::DesktopApp& app = fixture.app;
  UiState state;
  app.prefs.setup_complete = false;
  app.prefs.setup_profile = desktop::SetupProfile::Testnet;
  app.prefs.setup_listen_for_peers = false;
  app.send.open = app.camera.open = app.kns.open = app.updater.open = true;
  // The trace holds the items of the latest frame, so the checks read the second one, after the
  // layout has had a frame to settle.
  ui.frames(2, [&] { desktop::frame_ui(app, state); });

  EXPECT_EQ(titles(ui.trace), kSetupWindows);
  const std::vector<std::string> texts = ui.trace.texts_in(desktop::kSetupWindow);
  for (const char* text :
       {"DAX Doza setup", "Full node and solo miner. The installer handles normal setup.", "1. Network channel",
        "This installer is configured for Mainnet.", "2. Automatic peer discovery",
        "No IP addresses, no bootstrap mode, no command files.",
        "Mainnet uses built-in official DNS seed domains plus peer exchange. Users do not enter seed IPs.",
        "Peer connections: enabled automatically", "3. Ready-to-run Linux app",
        "The installer creates the normal DAX Doza entry point."}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
  }
  EXPECT_EQ(ui.trace.find(TraceKind::Text, "DAX Doza setup")->font_size, 34.0F);
  ASSERT_NE(ui.trace.find(TraceKind::Button, "Start DAX Doza"), nullptr);
  ASSERT_NE(ui.trace.find(TraceKind::Button, "Reset setup"), nullptr);
  // The page pins the main network and listening without marking a change.
  EXPECT_EQ(app.prefs.setup_profile, desktop::SetupProfile::Mainnet);
  EXPECT_TRUE(app.prefs.setup_listen_for_peers);
  EXPECT_FALSE(app.flags.prefs_dirty);
  // The hidden windows keep their flags for later.
  EXPECT_TRUE(app.send.open && app.camera.open && app.kns.open && app.updater.open);
}

// A click is queued by label before the frame, and the button takes it while it is drawn, so one
// frame both shows the page and runs the reset. Unlike the values pinned in the test above, the
// reset is marked as a change.
TEST(SetupPage, ResetSetupKeepsThePageAndSaysSo) {
  HeadlessUi ui;
  UiApp fixture;
  UiState state;
  fixture.app.prefs.setup_complete = false;
  ui.trace.click("Reset setup");
  ui.frame([&] { desktop::frame_ui(fixture.app, state); });
  EXPECT_EQ(fixture.app.messages.status, "Setup wizard reset.");
  EXPECT_FALSE(fixture.app.prefs.setup_complete);
  EXPECT_TRUE(fixture.app.flags.prefs_dirty);
}

TEST(FrameUi, ShowsThePanelsAndExactlyTheOpenWindowsAtTheirWidths) {
  struct Case {
    bool send;
    bool qr;
    bool kns;
    bool updates;
    // Title and width in drawing order. The order counts, since the titles are appended to the
    // main list and compared as one.
    std::vector<std::pair<std::string, float>> windows;
  };
  const std::vector<Case> cases = {
      {false, false, false, false, {}},
      {true, false, false, false, {{"Send DAX", 520}}},
      {false, true, false, true, {{"Scan recipient QR", 460}, {"Updates", 560}}},
      {true,
       true,
       true,
       true,
       {{"Send DAX", 520}, {"Scan recipient QR", 460}, {"Register KNS name", 560}, {"Updates", 560}}},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    UiApp fixture;
    desktop::DesktopApp& app = fixture.app;
    UiState state;
    app.prefs.setup_complete = true;
    app.send.open = c.send;
    app.camera.open = c.qr;
    app.kns.open = c.kns;
    app.updater.open = c.updates;
    ui.frames(3, [&] { desktop::frame_ui(app, state); });
    std::vector<std::string> expected = kMainWindows;
    for (const auto& [title, width] : c.windows) expected.push_back(title);
    EXPECT_EQ(titles(ui.trace), expected);
    for (const auto& [title, width] : c.windows) {
      EXPECT_EQ(ui.trace.find(TraceKind::Window, title)->width, width) << title;
    }
    // Drawing can clear these flags, so they are read again after the frames: without a click, an
    // open window must stay open and a closed one must stay closed.
    EXPECT_EQ(app.send.open, c.send);
    EXPECT_EQ(app.camera.open, c.qr);
    EXPECT_EQ(app.kns.open, c.kns);
    EXPECT_EQ(app.updater.open, c.updates);
  }
}

TEST(FrameUi, ACloseButtonOrACloseRequestClosesItsWindowInTheSameFrame) {
  struct Case {
    const char* what;
    const char* window;  // closed with its title bar button
    const char* click;   // or a button of its content
    // Returns a reference, so one function serves both to open the window and to read its flag
    // later. The lambdas capture nothing, which is what lets them convert to a plain function
    // pointer.
    bool& (*open)(desktop::DesktopApp&);
  };
  const std::vector<Case> cases = {
      {"send close button", "Send DAX", nullptr, [](desktop::DesktopApp& a) -> bool& { return a.send.open; }},
      {"qr close button", "Scan recipient QR", nullptr, [](desktop::DesktopApp& a) -> bool& { return a.camera.open; }},
      {"kns close button", "Register KNS name", nullptr, [](desktop::DesktopApp& a) -> bool& { return a.kns.open; }},
      {"updates close button", "Updates", nullptr, [](desktop::DesktopApp& a) -> bool& { return a.updater.open; }},
      {"updates Close", nullptr, "Close", [](desktop::DesktopApp& a) -> bool& { return a.updater.open; }},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    UiApp fixture;
    desktop::DesktopApp& app = fixture.app;
    UiState state;
    app.prefs.setup_complete = true;
    c.open(app) = true;
    ui.frame([&] { desktop::frame_ui(app, state); });
    // Without this check, a window that closed by itself in the first frame would pass as closed
    // by its button.
    ASSERT_TRUE(c.open(app)) << c.what;
    if (c.window != nullptr) ui.trace.close_window(c.window);
    if (c.click != nullptr) ui.trace.click(c.click);
    ui.frame([&] { desktop::frame_ui(app, state); });
    EXPECT_FALSE(c.open(app)) << c.what;
    // The window is already being drawn in the frame that takes the click, so its absence is
    // checked one frame later.
    ui.frame([&] { desktop::frame_ui(app, state); });
    EXPECT_EQ(titles(ui.trace), kMainWindows) << c.what;
  }
}

TEST(FrameUi, LaterClosesTheUpdatesWindowAndTheBadgeStillSaysReady) {
  HeadlessUi ui;
  UiApp fixture;
  desktop::DesktopApp& app = fixture.app;
  UiState state;
  app.prefs.setup_complete = true;
  app.updater.open = true;
  app.updater.state = desktop::UpdateState::Ready;
  app.updater.latest_version = "v1.3.0";
  // Taken from the fake clock, which the test does not advance, so the line reads exactly 15s
  // however long the frames take.
  app.updater.install_deadline = fixture.fakes.clock.now() + std::chrono::seconds(15);
  ui.frame([&] { desktop::frame_ui(app, state); });
  EXPECT_TRUE(ui.trace.has_text("Automatic install countdown: 15s"));
  ui.trace.click("Later");
  ui.frame([&] { desktop::frame_ui(app, state); });
  EXPECT_FALSE(app.updater.open);
  // The countdown goes with the deadline, but the state stays Ready, and that is what the header
  // badge follows.
  EXPECT_FALSE(app.updater.install_deadline.has_value());
  ui.frame([&] { desktop::frame_ui(app, state); });
  EXPECT_FALSE(ui.trace.has_text("Automatic install countdown: 15s"));
  EXPECT_NE(ui.trace.find(TraceKind::Button, "Update v1.3.0 ready"), nullptr);
}

TEST(ActivitySplitter, HoldsTheWidthWithinItsRange) {
  // Pairs of the width asked for and the width held. Both ends of the range, 330 and 560, are
  // allowed; 329.9 and 560.5 lie just outside and land on the nearest end, as do zero and a
  // negative width.
  const std::vector<std::pair<float, float>> cases = {{430, 430}, {329.9F, 330}, {0, 330},      {-50, 330},
                                                      {330, 330}, {560, 560},    {560.5F, 560}, {5000, 560}};
  for (const auto& [asked, held] : cases) EXPECT_EQ(desktop::clamp_activity_width(asked), held) << asked;
}

TEST(ActivitySplitter, DraggingItsEdgeResizesTheActivityPanelWithinTheRange) {
  HeadlessUi ui;
  UiApp fixture;
  UiState state;
  fixture.app.prefs.setup_complete = true;
  const auto draw = [&] { desktop::frame_ui(fixture.app, state); };
  ui.frames(2, draw);
  // The activity panel touches the right side, so with the default window width of 1220 and panel
  // width of 430 its left edge is at 790. The pointer goes to 792, just inside; a change to either
  // default must be made here too.
  const float edge_x = 1220.0F - 430.0F + 2.0F;
  ImGuiIO& io = ui.io();
  // The pointer rests on the edge for a frame before the button goes down, so the press lands on
  // an edge already hovered and the moves after it count as a drag.
  io.MousePos = ImVec2(edge_x, 400.0F);
  ui.frame(draw);
  io.MouseDown[0] = true;
  ui.frame(draw);
  // Moving left widens the panel: 430 + 60 = 490. The next move asks for 430 + 400 = 830 and is
  // held at 560; the last, 600 to the right of the start, asks for -170 and is held at 330.
  io.MousePos = ImVec2(edge_x - 60.0F, 400.0F);
  ui.frame(draw);
  EXPECT_FLOAT_EQ(state.activity_width, 490.0F);
  io.MousePos = ImVec2(edge_x - 400.0F, 400.0F);
  ui.frame(draw);
  EXPECT_FLOAT_EQ(state.activity_width, 560.0F);
  io.MousePos = ImVec2(edge_x + 600.0F, 400.0F);
  ui.frame(draw);
  EXPECT_FLOAT_EQ(state.activity_width, 330.0F);
  io.MouseDown[0] = false;
  ui.frames(2, draw);
  EXPECT_FLOAT_EQ(ui.trace.find(TraceKind::Window, desktop::kActivityWindow)->width, 330.0F);
  // The mining controls keep their width.
  EXPECT_FLOAT_EQ(ui.trace.find(TraceKind::Window, desktop::kMiningWindow)->width, 360.0F);
}

TEST(FrameLayout, TilesTheRootAreaAtTheDefaultAndTheMinimumSize) {
  struct Case {
    ImVec2 size;
    float activity;
    // With the mining panel at 360, a width of 1220 leaves 1220 - 360 - 430 = 430. At 980 the same
    // sum gives 190, so the activity panel drops to 330 and 290 remain. At 1100 with 560 asked
    // for, 180 would remain; 290 here means the activity panel is drawn at 450.
    float central_width;
  };
  // At the minimum size the activity panel gives way to its minimum width, so
  // that the live chain panel is not squeezed to a column of "...".
  for (const Case c : {Case{ImVec2(1220, 820), 430, 430}, Case{ImVec2(980, 680), 430, 290},
                       Case{ImVec2(980, 680), 330, 290}, Case{ImVec2(1100, 680), 560, 290}}) {
    HeadlessUi ui(c.size);
    UiApp fixture;
    UiState state;
    state.activity_width = c.activity;
    fixture.app.prefs.setup_complete = true;
    ui.frames(2, [&] { desktop::frame_ui(fixture.app, state); });
    const TraceItem* header = ui.trace.find(TraceKind::Window, desktop::kHeaderWindow);
    const TraceItem* strip = ui.trace.find(TraceKind::Window, desktop::kStripWindow);
    const TraceItem* mining = ui.trace.find(TraceKind::Window, desktop::kMiningWindow);
    const TraceItem* activity = ui.trace.find(TraceKind::Window, desktop::kActivityWindow);
    const TraceItem* central = ui.trace.find(TraceKind::Window, desktop::kLiveChainWindow);
    ASSERT_TRUE(header && strip && mining && activity && central);
    EXPECT_EQ(header->width, c.size.x);
    EXPECT_EQ(strip->width, c.size.x);
    // The sums are exact, so a gap or an overlap of a single point between neighbours changes the
    // total and fails. The heights below are held to the same rule.
    EXPECT_EQ(mining->width + activity->width + central->width, c.size.x);
    EXPECT_EQ(central->width, c.central_width);
    EXPECT_EQ(header->height + mining->height + strip->height, c.size.y);
    EXPECT_EQ(mining->height, activity->height);
    EXPECT_EQ(mining->height, central->height);
    // The header holds its row and margins; the strip its 40-point picture.
    EXPECT_GE(header->height, 54.0F + 2 * desktop::kHeaderMargin);
    EXPECT_EQ(strip->height, 40.0F + 2 * desktop::kStripMargin);
  }
}

TEST(CameraPlacement, BesideTheSendWindowWhereThereIsRoom) {
  using desktop::PanelRect;
  struct Case {
    const char* what;
    // A corner and a size, not two corners: {(100, 100), (520, 300)} ends at x 620 and y 400.
    PanelRect send;
    ImVec2 camera;
    float camera_width;
    std::optional<ImVec2> send_moved;
  };
  const float gap = desktop::kBesideGap;
  const PanelRect work{ImVec2(0, 20), ImVec2(1220, 800)};
  // The cases go from plenty of room to none. A send window from 350 to 870 leaves less than 460
  // on either side, so the pair, 520 + 460 = 980 plus the gap, is centred. One of 800 cannot share
  // 1220 with 460, so it moves to x 0 and the camera gets 420 less the gap. One of 1000 leaves
  // 220, so the camera keeps its width and goes below, at 100 + 300 plus the gap.
  const std::vector<Case> cases = {
      {"room on the right", {ImVec2(100, 100), ImVec2(520, 300)}, ImVec2(620 + gap, 100), 460, std::nullopt},
      {"room on the left only", {ImVec2(690, 120), ImVec2(520, 300)}, ImVec2(690 - gap - 460, 120), 460, std::nullopt},
      {"centred, neither side",
       {ImVec2(350, 100), ImVec2(520, 300)},
       ImVec2((1220 - 980 - gap) / 2 + 520 + gap, 100),
       460,
       ImVec2((1220 - 980 - gap) / 2, 100)},
      {"both only with a narrower camera window",
       {ImVec2(300, 100), ImVec2(800, 300)},
       ImVec2(800 + gap, 100),
       1220 - 800 - gap,
       ImVec2(0, 100)},
      {"too narrow for both", {ImVec2(0, 100), ImVec2(1000, 300)}, ImVec2(0, 400 + gap), 460, std::nullopt},
  };
  for (const Case& c : cases) {
    const desktop::CameraPlacement place = desktop::place_camera_beside(c.send, 460, work);
    EXPECT_EQ(place.camera.x, c.camera.x) << c.what;
    EXPECT_EQ(place.camera.y, c.camera.y) << c.what;
    EXPECT_EQ(place.camera_width, c.camera_width) << c.what;
    ASSERT_EQ(place.send.has_value(), c.send_moved.has_value()) << c.what;
    if (c.send_moved) {
      EXPECT_EQ(place.send->x, c.send_moved->x) << c.what;
      EXPECT_EQ(place.send->y, c.send_moved->y) << c.what;
    }
  }
}

// "Scan" in the Send window opens the camera window beside it, not over the
// recipient field, at the default and the minimum window size; the user may
// move it after that.
TEST(FrameUi, TheCameraWindowOpensBesideTheSendWindow) {
  for (const ImVec2 size : {ImVec2(1220, 820), ImVec2(980, 680)}) {
    HeadlessUi ui(size);
    UiApp fixture;
    desktop::DesktopApp& app = fixture.app;
    UiState state;
    app.prefs.setup_complete = true;
    app.snapshot.wallet_key_count = 1;
    app.send.open = true;
    ui.frames(3, [&] { desktop::frame_ui(app, state); });
    app.camera.devices = {"Front"};
    ui.trace.click("Scan");
    ui.frames(3, [&] { desktop::frame_ui(app, state); });
    ASSERT_TRUE(app.camera.open);
    const ImGuiWindow* send = ImGui::FindWindowByName("Send DAX");
    const ImGuiWindow* camera = ImGui::FindWindowByName("Scan recipient QR");
    ASSERT_TRUE(send != nullptr && camera != nullptr);
    const ImRect send_rect = send->Rect();
    const ImRect camera_rect = camera->Rect();
    EXPECT_FALSE(send_rect.Overlaps(camera_rect)) << size.x;
    // Not covering the send window is not enough: the camera window must also end inside the app
    // window, or part of it would be out of reach.
    EXPECT_GE(camera_rect.Min.x, 0.0F) << size.x;
    EXPECT_LE(camera_rect.Max.x, size.x) << size.x;
    EXPECT_LE(camera_rect.Max.y, size.y) << size.x;

    // Moved by the user, it stays where it was put.
    ImGui::SetWindowPos("Scan recipient QR", ImVec2(5, 5));
    // These frames give the placement a chance to run again. If it were applied in every frame and
    // not just on opening, x would jump away from 5.
    ui.frames(2, [&] { desktop::frame_ui(app, state); });
    EXPECT_EQ(ImGui::FindWindowByName("Scan recipient QR")->Pos.x, 5.0F);
  }
}

// After the origin and the size come the header height, the strip height, the activity width asked
// for and whether the setup is complete. With false the mining panel gets no width, and the centre
// runs from y 120 for 820 - 120 - 64 = 636 points, down to the strip at 756.
TEST(FrameLayout, WithoutSetupTheCentreSpansTheWidth) {
  const desktop::FrameLayout layout = desktop::frame_layout(ImVec2(0, 0), ImVec2(1220, 820), 120, 64, 430, false);
  EXPECT_EQ(layout.central.min.x, 0);
  EXPECT_EQ(layout.central.min.y, 120);
  EXPECT_EQ(layout.central.size.x, 1220);
  EXPECT_EQ(layout.central.size.y, 820 - 120 - 64);
  EXPECT_EQ(layout.strip.min.y, 820 - 64);
  EXPECT_EQ(layout.mining.size.x, 0);
}

}  // namespace
}  // namespace dax::test

namespace dax::test {
namespace {

// A long alert wraps on lines of its own below the status row: the strip
// grows to hold them and nothing runs off the window's edge.
TEST(StatusStrip, ALongAlertWrapsBelowTheRowAndTheStripGrowsToHoldIt) {
  const std::string peers_alert =
      "No peers discovered yet. DAX Doza is using automatic peer discovery; keep the app open on at least two "
      "machines, check firewall TCP/UDP ports, then try mining again.";
  struct Case {
    const char* what;
    std::optional<std::string> alert;
    int extra_lines_at_least;  // beyond the status row
    int extra_lines_at_most;
  };
  // The case without an alert must stay first: it sets row_strip, which the others are measured
  // against. The 600 letters hold no space, so the wrapping has to break inside the word to stay
  // within the window.
  const std::vector<Case> cases{
      {"no alert", std::nullopt, 0, 0},
      {"a short alert stays on the row", std::string("Set a payout address first."), 0, 0},
      {"the peer alert", peers_alert, 1, 2},
      {"an alert at its longest", std::string(600, 'x'), 2, 12},
  };
  float row_strip = 0;
  for (const Case& c : cases) {
    HeadlessUi ui;
    UiApp fixture;
    UiState state;
    fixture.app.prefs.setup_complete = true;
    fixture.app.messages.status = "Mining blocked until P2P is connected.";
    fixture.app.messages.alert = c.alert;
    ui.frames(2, [&] { desktop::frame_ui(fixture.app, state); });
    const TraceItem* strip = ui.trace.find(TraceKind::Window, desktop::kStripWindow);
    ASSERT_NE(strip, nullptr) << c.what;
    if (!c.alert) row_strip = strip->height;
    const float line = ImGui::GetFontSize();
    EXPECT_GE(strip->height, row_strip + static_cast<float>(c.extra_lines_at_least) * line) << c.what;
    // The lower bound counts a line as one font size and the upper bound as two, which leaves room
    // for spacing. At a font size of 16, the peer alert may add from 16 to 2 * 2 * 16 + 1 = 65
    // points to the bare row.
    EXPECT_LE(strip->height, row_strip + static_cast<float>(c.extra_lines_at_most) * 2.0F * line + 1.0F) << c.what;
    if (c.alert) {
      const std::vector<std::string> texts = ui.trace.texts_in(desktop::kStripWindow);
      // The alert must be one text item. If the long run of letters were split into an item per
      // line, more than one of them would match these first 20 characters.
      EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                              [&](const std::string& t) { return t.starts_with(c.alert->substr(0, 20)); }),
                1)
          << c.what;
    }
  }
}

}  // namespace
}  // namespace dax::test

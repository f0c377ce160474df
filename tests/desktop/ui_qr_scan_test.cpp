// The camera and QR scan window drawn headless.
#include <gtest/gtest.h>

#include <imgui_internal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/headless_ui.hpp"
#include "support/temp_dir.hpp"
#include "ui/qr_scan_window.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"

namespace dax::test {
namespace {

using desktop::CameraServices;
using desktop::ui::TraceItem;
using desktop::ui::TraceKind;

// These tests draw the camera window from the app's camera record, with a fixed list of cameras
// and launchable apps in place of real ones. Drawing does not fill the record by itself: the
// device list changes when Refresh is clicked, and what the window offers follows from that list.
// A click is queued before a draw and changes the record during it, so the new layout is checked
// one frame later. Started programs are only recorded by the fake process service.
constexpr const char* kNoCameras = "No camera devices detected by Linux.";

// The lambda holds its own copy of the names, so it stays valid after the arguments are gone and
// gives the same list on each refresh.
CameraServices cameras_returning(std::vector<std::string> names, std::vector<std::string> apps = {}) {
  return CameraServices{[names] { return names; }, std::move(apps)};
}

// Counts exact label matches, since finding one button would not reveal that it was drawn twice.
std::size_t buttons_named(const desktop::ui::DrawTrace& trace, const std::string& label) {
  std::size_t n = 0;
  for (const TraceItem& item : trace.of_kind(TraceKind::Button)) n += item.label == label ? 1 : 0;
  return n;
}

// The window drawn from the fixture's camera record.
void show_camera_window(UiApp& fixture, const CameraServices& services) {
  desktop::show_qr_scan_window(fixture.app.camera, fixture.app.images, *fixture.app.platform.process, services);
}

// ImGui derives the ID of a combo's list from the combo's own ID and this fixed name. Opening it
// that way shows the entries without a mouse click. It must run inside the window that draws the
// combo, because GetID depends on the current window.
void open_combo(const char* id) { ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, ImGui::GetID(id))); }

// The services report two cameras, yet the first frame shows none, as the record is still empty.
// Only the refresh brings them in and replaces the notice with the combo and the app button.
TEST(QrScanWindow, WithoutCamerasOffersOnlyARefresh) {
  HeadlessUi ui;
  UiApp fixture;
  const CameraServices services = cameras_returning({"Cam A", "Cam B"});
  ui.in_window([&] { show_camera_window(fixture, services); });
  EXPECT_TRUE(ui.trace.has_text("QR camera scanner"));
  const TraceItem* notice = ui.trace.find(TraceKind::Text, kNoCameras);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->colour, ImGui::ColorConvertFloat4ToU32(desktop::rgb_colour(255, 170, 90)));
  EXPECT_EQ(buttons_named(ui.trace, "Refresh cameras"), 1U);
  EXPECT_EQ(ui.trace.find(TraceKind::Button, "Open camera app"), nullptr);
  EXPECT_TRUE(ui.trace.of_kind(TraceKind::Combo).empty());

  // An index that fits no list, to show that refreshing sets the choice back to the first camera.
  fixture.app.camera.selected = 5;
  ui.trace.click("Refresh cameras");
  ui.in_window([&] { show_camera_window(fixture, services); });
  EXPECT_EQ(fixture.app.camera.devices, (std::vector<std::string>{"Cam A", "Cam B"}));
  EXPECT_EQ(fixture.app.camera.selected, 0U);

  ui.in_window([&] { show_camera_window(fixture, services); });
  EXPECT_FALSE(ui.trace.has_text(kNoCameras));
  const auto combos = ui.trace.of_kind(TraceKind::Combo);
  ASSERT_EQ(combos.size(), 1U);
  EXPECT_EQ(combos[0].label, "Camera");
  EXPECT_EQ(combos[0].detail, "Cam A");
  EXPECT_NE(ui.trace.find(TraceKind::Button, "Open camera app"), nullptr);
  // The refresh button belongs to both layouts, and neither may draw it twice.
  EXPECT_EQ(buttons_named(ui.trace, "Refresh cameras"), 1U);
}

TEST(QrScanWindow, RefreshingToFewerCamerasResetsTheChoice) {
  struct Case {
    std::vector<std::string> refreshed;
    bool orange;
  };
  // The third of three cameras was chosen; the list then shrinks to one or to none. The index
  // returns to 0 in both cases, even though an empty list has no entry there.
  const std::vector<Case> cases = {{{"Only"}, false}, {{}, true}};
  for (const Case& c : cases) {
    HeadlessUi ui;
    UiApp fixture;
    fixture.app.camera.devices = {"One", "Two", "Three"};
    fixture.app.camera.selected = 2;
    const CameraServices services = cameras_returning(c.refreshed);
    ui.trace.click("Refresh cameras");
    ui.in_window([&] { show_camera_window(fixture, services); });
    EXPECT_EQ(fixture.app.camera.devices, c.refreshed);
    EXPECT_EQ(fixture.app.camera.selected, 0U);
    ui.in_window([&] { show_camera_window(fixture, services); });
    EXPECT_EQ(ui.trace.has_text(kNoCameras), c.orange);
  }
}

// Covers an index out of range, the entries in the list, and choosing one of them.
TEST(QrScanWindow, TheComboShowsTheChoiceAndListsEveryCamera) {
  HeadlessUi ui;
  UiApp fixture;
  // The last name differs from the second only by a trailing character that the drawing replaces.
  // The two entries must stay distinct, so that clicking "Twin" picks index 1 and not 2.
  fixture.app.camera.devices = {"Front", "Twin", "Twin\xE2\x80\xAE"};
  fixture.app.camera.selected = 7;  // past the end
  const CameraServices services = cameras_returning({});
  ui.in_window([&] { show_camera_window(fixture, services); });
  // With 7 as index into three names, the combo shows a general caption instead of reading past
  // the end.
  EXPECT_EQ(ui.trace.of_kind(TraceKind::Combo).at(0).detail, "Camera");

  ui.trace.click("Twin");
  ui.in_window([&] {
    // The list has to be open before the window is drawn, or the frame would contain no entries to
    // click.
    open_combo("Camera");
    show_camera_window(fixture, services);
  });
  std::vector<std::string> entries;
  for (const TraceItem& item : ui.trace.of_kind(TraceKind::Selectable)) entries.push_back(item.label);
  EXPECT_EQ(entries, (std::vector<std::string>{"Front", "Twin", "Twin\xEF\xBF\xBD"}));
  EXPECT_EQ(fixture.app.camera.selected, 1U);
  EXPECT_EQ(fixture.app.camera.devices[2], "Twin\xE2\x80\xAE");  // only the drawing is cleaned

  ui.in_window([&] { show_camera_window(fixture, services); });
  EXPECT_EQ(ui.trace.of_kind(TraceKind::Combo).at(0).detail, "Twin");
}

TEST(QrScanWindow, OpenCameraAppStartsTheInstalledAppAndAlwaysSetsTheNotice) {
  TempDir dir;
  // The file must exist and be executable to count as an installed app, hence the mode set next.
  const std::string app_path = dir.write("camera", "#!/bin/sh\n");
  ::chmod(app_path.c_str(), 0755);
  for (const bool installed : {true, false}) {
    HeadlessUi ui;
    UiApp fixture;
    fixture.app.camera.devices = {"Cam"};
    // The first path does not exist in either round. In the first round it must be passed over for
    // the working one; in the second nothing is left to start.
    const CameraServices services =
        cameras_returning({"Cam"}, installed ? std::vector<std::string>{"/nonexistent/cheese", app_path}
                                             : std::vector<std::string>{"/nonexistent/cheese"});
    ui.in_window([&] { show_camera_window(fixture, services); });
    EXPECT_FALSE(ui.trace.has_text(desktop::kCameraOpenedNotice));
    ui.trace.click("Open camera app");
    ui.in_window([&] { show_camera_window(fixture, services); });
    // The notice is set in both rounds, even when no program could be started.
    EXPECT_EQ(fixture.app.camera.notice, desktop::kCameraOpenedNotice);
    if (installed) {
      ASSERT_EQ(fixture.fakes.process.spawned.size(), 1U);
      // The command consists of the program path alone, with no arguments.
      EXPECT_EQ(fixture.fakes.process.spawned[0], (std::vector<std::string>{app_path}));
    } else {
      EXPECT_TRUE(fixture.fakes.process.spawned.empty());
    }
    ui.in_window([&] { show_camera_window(fixture, services); });
    EXPECT_TRUE(ui.trace.has_text(desktop::kCameraOpenedNotice));
  }
}

}  // namespace
}  // namespace dax::test

#include "ui/qr_scan_window.hpp"

#include <fmt/format.h>

#include "jobs/cameras.hpp"
#include "model/formatters.hpp"
#include "ui/fonts.hpp"
#include "ui/panels.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"
#include "ui/widgets.hpp"

namespace dax::desktop {

namespace {

constexpr std::size_t kCameraNameChars = 120;

ImVec4 no_camera_colour() { return rgb_colour(255, 170, 90); }

void small_text(std::string_view value) {
  const ui::ScopedFont small(ui::FontRole::Small);
  ui::text_wrapped(value);
}

}  // namespace

CameraServices system_camera_services() {
  return CameraServices{[] { return list_camera_devices(); }, camera_app_candidates()};
}

void open_qr_scan_window(DesktopApp& app) {
  if (app.camera.devices.empty()) refresh_cameras(app, system_camera_services());
  app.camera.open = true;
}

void refresh_cameras(DesktopApp& app, const CameraServices& services) {
  app.camera.devices = services.list_cameras ? services.list_cameras() : std::vector<std::string>{};
  app.camera.selected = 0;
}

void open_camera_app_and_notify(DesktopApp& app, const CameraServices& services) {
  // Whether an application started or not, the user is told what to do next.
  open_camera_app(*app.platform.process, services.camera_apps);
  app.camera.notice = kCameraOpenedNotice;
}

void show_camera_list(const std::vector<std::string>& cameras, std::size_t& selected_camera) {
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    // The position keeps equal names apart.
    const std::string label = fmt::format("{}##camera-{}", display_text(cameras[i], kCameraNameChars), i);
    if (ui::selectable(label, i == selected_camera)) selected_camera = i;
  }
}

void show_camera_buttons(DesktopApp& app, const CameraServices& services) {
  if (icon_button(app.images, "qr-scan", "Open camera app")) open_camera_app_and_notify(app, services);
  ImGui::SameLine();
  if (ui::button("Refresh cameras")) refresh_cameras(app, services);
}

void show_qr_scan_window(DesktopApp& app, const CameraServices& services) {
  {
    const ui::ScopedFont strong(ui::FontRole::BodyStrong);
    ui::text("QR camera scanner");
  }
  small_text(
      "Camera device selection is prepared here. Full live QR decoding is not enabled in this build; paste the "
      "scanned address into Recipient address if your camera app decodes it.");
  if (!app.camera.devices.empty()) {
    const std::string preview = app.camera.selected < app.camera.devices.size()
                                    ? display_text(app.camera.devices[app.camera.selected], kCameraNameChars)
                                    : std::string("Camera");
    ImGui::SetNextItemWidth(-ImGui::CalcTextSize("Camera").x - ImGui::GetStyle().ItemInnerSpacing.x);
    if (ui::begin_combo("Camera", preview)) {
      show_camera_list(app.camera.devices, app.camera.selected);
      ui::end_combo();
    }
    show_camera_buttons(app, services);
  } else {
    ui::text_coloured(no_camera_colour(), "No camera devices detected by Linux.");
    if (ui::button("Refresh cameras")) refresh_cameras(app, services);
  }
  if (!app.camera.notice.empty()) small_text(app.camera.notice);
}

void show_qr_scan_window(DesktopApp& app) { show_qr_scan_window(app, system_camera_services()); }

}  // namespace dax::desktop

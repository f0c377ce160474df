#include "ui/qr_scan_window.hpp"

#include <fmt/format.h>

#include "jobs/cameras.hpp"
#include "model/formatters.hpp"
#include "ui/fonts.hpp"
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

void refresh_cameras(CameraState& camera, const CameraServices& services) {
  camera.devices = services.list_cameras ? services.list_cameras() : std::vector<std::string>{};
  camera.selected = 0;
}

void open_camera_app_and_notify(CameraState& camera, ProcessHost& process, const CameraServices& services) {
  // Whether an application started or not, the user is told what to do next.
  open_camera_app(process, services.camera_apps);
  camera.notice = kCameraOpenedNotice;
}

void show_camera_list(const std::vector<std::string>& cameras, std::size_t& selected_camera) {
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    // The position keeps equal names apart.
    const std::string label = fmt::format("{}##camera-{}", display_text(cameras[i], kCameraNameChars), i);
    if (ui::selectable(label, i == selected_camera)) selected_camera = i;
  }
}

void show_camera_buttons(CameraState& camera, const AppImages& images, ProcessHost& process,
                         const CameraServices& services) {
  if (icon_button(images, "qr-scan", "Open camera app")) open_camera_app_and_notify(camera, process, services);
  ImGui::SameLine();
  if (ui::button("Refresh cameras")) refresh_cameras(camera, services);
}

void show_qr_scan_window(CameraState& camera, const AppImages& images, ProcessHost& process,
                         const CameraServices& services) {
  {
    const ui::ScopedFont strong(ui::FontRole::BodyStrong);
    ui::text("QR camera scanner");
  }
  small_text(
      "Camera device selection is prepared here. Full live QR decoding is not enabled in this build; paste the "
      "scanned address into Recipient address if your camera app decodes it.");
  if (!camera.devices.empty()) {
    const std::string preview = camera.selected < camera.devices.size()
                                    ? display_text(camera.devices[camera.selected], kCameraNameChars)
                                    : std::string("Camera");
    ImGui::SetNextItemWidth(-ImGui::CalcTextSize("Camera").x - ImGui::GetStyle().ItemInnerSpacing.x);
    if (ui::begin_combo("Camera", preview)) {
      show_camera_list(camera.devices, camera.selected);
      ui::end_combo();
    }
    show_camera_buttons(camera, images, process, services);
  } else {
    ui::text_coloured(no_camera_colour(), "No camera devices detected by Linux.");
    if (ui::button("Refresh cameras")) refresh_cameras(camera, services);
  }
  if (!camera.notice.empty()) small_text(camera.notice);
}

}  // namespace dax::desktop

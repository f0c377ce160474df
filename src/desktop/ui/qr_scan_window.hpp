// The content of the "Scan recipient QR" window: pick a camera, open the
// system's camera application, paste what it decodes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/desktop_app.hpp"

namespace dax::desktop {

inline constexpr const char* kCameraOpenedNotice =
    "Camera app opened. Paste the decoded address into Recipient address.";

// Where the window gets its cameras and which camera applications it tries.
struct CameraServices {
  std::function<std::vector<std::string>()> list_cameras;
  std::vector<std::string> camera_apps;
};
// The machine's: the kernel's video devices and the known camera applications.
CameraServices system_camera_services();

// Draws the camera record; its buttons list the cameras again or open a
// camera application.
void show_qr_scan_window(CameraState& camera, const AppImages& images, ProcessHost& process,
                         const CameraServices& services);

// One entry per camera; a click makes its position the selected one.
void show_camera_list(const std::vector<std::string>& cameras, std::size_t& selected_camera);
// "Open camera app" and "Refresh cameras".
void show_camera_buttons(CameraState& camera, const AppImages& images, ProcessHost& process,
                         const CameraServices& services);

// What the buttons do.
void refresh_cameras(CameraState& camera, const CameraServices& services);
void open_camera_app_and_notify(CameraState& camera, ProcessHost& process, const CameraServices& services);

}  // namespace dax::desktop

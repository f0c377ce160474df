/*
 * Lists camera names from the kernel's device tree and starts a camera application. The two halves
 * share no state; the candidate list is passed in by the caller, so another list can be used.
 */
#include "jobs/cameras.hpp"

#include "platform/desktop/video_devices.hpp"

namespace dax::desktop {

std::vector<std::string> list_camera_devices() { return list_camera_devices("/sys"); }

std::vector<std::string> list_camera_devices(const std::string& sysfs_root) {
  auto devices = platform::list_video_devices(sysfs_root);
  // A failed listing looks the same to the caller as a machine without cameras.
  if (!devices) return {};
  std::vector<std::string> names;
  names.reserve(devices->size());
  for (platform::VideoDevice& device : *devices) names.push_back(std::move(device.name));
  return names;
}

const std::vector<std::string>& camera_app_candidates() {
  static const std::vector<std::string> candidates = {
      "/usr/bin/snapshot",  // GNOME Camera
      "/usr/bin/cheese",   "/usr/bin/kamoso", "/usr/bin/guvcview", "/usr/bin/webcamoid",
  };
  return candidates;
}

bool open_camera_app(ProcessHost& process, const std::vector<std::string>& candidates) {
  const std::optional<std::string> program = platform::first_installed_program(candidates);
  if (!program) return false;
  // Only that one program is tried: if it fails to start, later candidates are not.
  return process.spawn_detached({*program}).ok();
}

}  // namespace dax::desktop

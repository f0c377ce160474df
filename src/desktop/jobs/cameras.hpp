// The cameras of this machine, by name, and the camera application.
#pragma once

#include <string>
#include <vector>

#include "core/platform.hpp"

namespace dax::desktop {

// The video capture devices the kernel lists, one name per device in device
// order. Empty on any failure.
std::vector<std::string> list_camera_devices();
// The same under another sysfs tree.
std::vector<std::string> list_camera_devices(const std::string& sysfs_root);

// The camera applications looked for, by absolute path, most wanted first.
const std::vector<std::string>& camera_app_candidates();

// Starts the first installed application among `candidates` without waiting
// for it. False when none is installed or it could not be started.
bool open_camera_app(ProcessHost& process, const std::vector<std::string>& candidates);

}  // namespace dax::desktop

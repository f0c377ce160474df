// The cameras of this machine, by name.
#pragma once

#include <string>
#include <vector>

namespace dax::desktop {

// Empty on any failure.
std::vector<std::string> list_camera_devices();

}  // namespace dax::desktop

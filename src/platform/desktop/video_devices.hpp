// The video capture devices the kernel lists under sysfs, and the first
// installed program among a list of candidates.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace dax::platform {

struct VideoDevice {
  unsigned number = 0;  // N of /dev/videoN
  std::string name;     // as the driver reports it, trimmed
};

// The capture devices under `sysfs_root`/class/video4linux, by device number:
// one per device, so only the nodes whose index is 0 (a device's further
// nodes carry metadata). A device whose name is blank is left out. Any entry
// that cannot be read fails the whole listing.
Result<std::vector<VideoDevice>> list_video_devices(const std::string& sysfs_root = "/sys");

// The first of `paths` (absolute) that is an executable regular file.
std::optional<std::string> first_installed_program(const std::vector<std::string>& paths);

}  // namespace dax::platform

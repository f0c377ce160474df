// Operations whose workers are not built yet: each leaves the window as it is.
#include "jobs/cameras.hpp"

namespace dax::desktop {

std::vector<std::string> list_camera_devices() { return {}; }

}  // namespace dax::desktop

// The "Web map" view of the live chain dashboard, painted every frame.
#pragma once

#include "core/desktop_app.hpp"

namespace dax::desktop {

void show_global_miner_map(const DesktopApp& app);

}  // namespace dax::desktop

// The self-updater as the window drives it: settings repair and starting a
// check (the install that ends the program is app/update_install.hpp).
#pragma once

#include "core/desktop_app.hpp"
#include "util/error.hpp"

namespace dax::desktop {

// The update address and pacing repaired, the three automatic switches left as they are.
void normalize_update_address(DesktopApp& app);
// The same, and the three automatic switches on again.
void normalize_update_settings(DesktopApp& app);
void check_for_updates(DesktopApp& app, bool manual);

}  // namespace dax::desktop

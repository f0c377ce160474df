// The first-run setup page shown in place of the main panels until setup is
// complete, and its button row.
#pragma once

#include "core/desktop_app.hpp"

namespace dax::desktop {

// Draws the page; pins the profile to the main network on every draw.
void show_setup_page(DesktopApp& app);

// "Start DAX Doza" and "Reset setup", acting on a click.
void apply_setup_profile(DesktopApp& app);

}  // namespace dax::desktop

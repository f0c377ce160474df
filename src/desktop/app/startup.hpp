// Building the application object before the first frame: preferences and
// the "--config" override, theme, sounds, pictures, cameras, the first
// snapshot, the update settings, the payout default, then the node and
// mining, or the setup page.
#pragma once

#include <memory>

#include "core/desktop_app.hpp"

namespace dax::desktop {

// Loads this run's chain into the library's cache on a thread of its own,
// while the window is still being made: the load is the longest step of the
// first snapshot, whose build and the embedded node's start then share it.
void start_first_chain_load(Platform& platform);

// Never fails: every failure ends in a default, an empty field or a message.
std::unique_ptr<DesktopApp> create_desktop_app(Platform& platform);

// The fixed icon names, in load order.
const std::vector<std::string_view>& icon_names();

}  // namespace dax::desktop

// Building the application object before the first frame: preferences and
// the "--config" override, theme, sounds, pictures, cameras, the first
// snapshot, the update settings, the payout default, then the node and
// mining, or the setup page.
#pragma once

#include <memory>

#include "core/desktop_app.hpp"
#include "core/prefs_store.hpp"

namespace dax::desktop {

// The stored preferences with the command line's configuration in place of
// theirs for this run. Read once at start: a damaged file is moved aside by
// the read, whose alert only this result carries.
LoadedGuiPrefs read_startup_prefs(const Platform& platform);

// Loads the chain of `prefs`' configuration into the library's cache on a
// thread of its own, while the window is still being made: the load is the
// longest step of the first snapshot, whose build and the embedded node's
// start then share it.
void start_first_chain_load(Platform& platform, const GuiPrefs& prefs);

// Never fails: every failure ends in a default, an empty field or a message.
// The first form reads the preferences itself.
std::unique_ptr<DesktopApp> create_desktop_app(Platform& platform);
std::unique_ptr<DesktopApp> create_desktop_app(Platform& platform, LoadedGuiPrefs loaded);

// The fixed icon names, in load order.
const std::vector<std::string_view>& icon_names();

}  // namespace dax::desktop

// Start at login: an autostart entry of the desktop session that runs this
// executable. The preference `auto_start_windows` is the program's own record
// of the setting; the entry is written or removed but never read.
#pragma once

#include <string>
#include <string_view>

#include "core/desktop_app.hpp"
#include "core/platform.hpp"
#include "util/error.hpp"

namespace dax::desktop {

inline constexpr const char* kAutostartEntryFile = "dax-core.desktop";

// "$XDG_CONFIG_HOME/autostart" when that variable holds an absolute path,
// else "$HOME/.config/autostart".
Result<std::string> autostart_directory(const Environment& env);

// The entry: its Exec line holds the path as one quoted argument, escaped by
// the desktop entry rules; its Path line, the working directory of a login
// start, is the base directory, so that start opens the same installation.
// Fails for a path that is not UTF-8 or holds a control character other than
// tab, line feed and carriage return.
Result<std::string> autostart_entry_text(std::string_view executable_path, std::string_view base_directory);

// Writes the entry (replacing it in one step) or removes it; removing an
// entry that is not there succeeds.
Status set_login_autostart(const Environment& env, const ProcessHost& process, bool enabled);

// The settings checkbox changed to `enabled`: on success the preference
// follows with a notice, on failure an alert and the preference stays.
void change_login_autostart(DesktopApp& app, bool enabled);

}  // namespace dax::desktop

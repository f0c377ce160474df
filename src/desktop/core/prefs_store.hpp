// The preferences file on disk: read once at start-up, rewritten whole after
// a change.
#pragma once

#include <optional>
#include <string>

#include "core/desktop_app.hpp"
#include "core/platform.hpp"
#include "model/gui_prefs.hpp"

namespace dax::desktop {

// The defaults: the detected language and the "--config" argument.
GuiPrefs default_gui_prefs(const ProcessHost& process, const Environment& env);

struct LoadedGuiPrefs {
  GuiPrefs prefs;
  // For the alert line, when a file was there but gave no record.
  std::optional<std::string> alert;
};

// The stored preferences; the defaults when the file is missing (silently),
// or unreadable, not UTF-8 or not a valid record: such a file is moved aside
// to "dax-core-gui-settings.json.damaged" (or a numbered name after it), so
// the next save does not overwrite it, and the alert says where it went.
LoadedGuiPrefs load_gui_prefs(const ProcessHost& process, const Environment& env);

// When `flags.prefs_dirty` is set: writes a temporary file beside the preferences
// file and renames it over it, so a crash never leaves a torn file. A failure
// goes to `messages.alert`; the flag is cleared either way.
void save_gui_prefs(DesktopApp& app);

}  // namespace dax::desktop

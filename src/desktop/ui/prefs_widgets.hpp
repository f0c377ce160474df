// Widgets bound to single preferences, placed by the settings section: the
// entries of the theme and language combo boxes, the sync interval and the
// configuration file row.
#pragma once

#include <cstdint>

#include "app/view_intents.hpp"
#include "core/desktop_app.hpp"
#include "model/gui_prefs.hpp"
#include "ui/style.hpp"

namespace dax::desktop {

// The entries Dark and Light, each after its icon ("dark", "light"), and
// "System", the current one selected; without the icons "Dark", "☀ Light".
// Whether one was chosen that differs from `theme`.
bool show_theme_selector(const IconMap& icons, Theme& theme);

// "Sync interval seconds" and a drag editor held within 5..600; a change
// sets `changed`.
void show_sync_interval_field(std::uint64_t& interval_secs, bool& changed);

// The configuration path field, typed into `edits` until the edit ends,
// and the translated "Reload" button: a changed path comes back as
// PrefsChanged, the click as ReloadConfig (the snapshot is rebuilt now).
void reload_row(GuiPrefs& prefs, SettingsEdits& edits, ViewIntents& out);

// One entry per language, with its flag when loaded; a click sets the
// language. Whether the language changed.
bool show_language_selector(const IconMap& icons, Language& language);

}  // namespace dax::desktop

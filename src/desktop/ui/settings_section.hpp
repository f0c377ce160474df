// The settings section at the end of the mining controls panel: the
// configuration file, the fixed network channel, theme and language, start
// at login and on open, sounds, the mined-block card, automatic wallet sync,
// and the features still to come.
#pragma once

#include <optional>
#include <string_view>

#include "app/view_intents.hpp"
#include "core/desktop_app.hpp"
#include "model/gui_prefs.hpp"
#include "model/texture.hpp"

namespace dax::desktop {

// The channel this build serves, whatever network the configuration names.
inline constexpr const char* kNetworkChannel = "mainnet";

// The section drawn from the images and the preferences (its form): what was
// asked comes back in `out`.
void settings_section_view(const AppImages& images, GuiPrefs& prefs, SettingsEdits& edits, ViewIntents& out);

// The second asset's logo (or "offline" without it), then the disabled
// "MUR native coin" button.
void mur_native_coin_row(const std::optional<TextureHandle>& logo);

// The note under the language choice: Greek for Greek, else English.
std::string_view language_note(Language language);

}  // namespace dax::desktop

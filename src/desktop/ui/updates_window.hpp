// The content of the Updates window: versions, the update switches and
// address, the updater's message, the install countdown and the buttons.
#pragma once

#include <cstdint>
#include <optional>

#include "app/view_intents.hpp"
#include "core/desktop_app.hpp"

namespace dax::desktop {

// Gives back what was asked; the boxes and the address are its form fields.
ViewIntents updates_window_view(const UpdaterState& updater, const AppImages& images, GuiPrefs& prefs, TimePoint now,
                                bool& close_request);
void show_update_buttons(const UpdaterState& updater, const AppImages& images, bool& close_request, ViewIntents& out);

// Whole seconds left before the automatic install, while one is due and an
// update is ready; 0 once the deadline has passed.
std::optional<std::uint64_t> install_countdown_secs(const UpdaterState& updater, TimePoint now);

}  // namespace dax::desktop

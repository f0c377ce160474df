// The first-run setup page shown in place of the main panels until setup is
// complete, and its button row.
#pragma once

#include "app/view_intents.hpp"
#include "model/gui_prefs.hpp"

namespace dax::desktop {

// Draws the page; pins the profile to the main network on every draw (the
// preferences are its form). The buttons' clicks come back.
ViewIntents setup_page_view(GuiPrefs& prefs);

// "Start DAX Doza" and "Reset setup".
void setup_buttons(ViewIntents& out);

}  // namespace dax::desktop

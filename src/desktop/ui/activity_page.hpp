// The address activity page: the wallet's activity eight entries to a page,
// filtered by kind and state, with a pager and the wallet sync button.
#pragma once

#include <cstddef>

#include "app/view_intents.hpp"
#include "core/desktop_app.hpp"
#include "model/wallet_snapshot.hpp"

namespace dax::desktop {

// The two filter combo boxes, over the preferences' filters; a change
// returns to the first page.
void show_activity_filter_bar(GuiPrefs& prefs, ViewIntents& out);
// "Previous", "{}/{}", "Next", then "Sync". `listed` is this frame's count.
void show_activity_pager(const AppImages& images, GuiPrefs& prefs, std::size_t listed, ViewIntents& out);
void show_activity_entry_header(const AppImages& images, const ActivityEntry& entry);
void show_activity_amount_row(const AppImages& images, const ActivityEntry& entry);

}  // namespace dax::desktop

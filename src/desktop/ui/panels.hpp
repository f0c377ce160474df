// The panels and floating windows that the frame layout places. Each draws
// into the current window from the records it shows and gives back what was
// asked; the windows' contents may set `close_request` to close their window
// at the end of the frame.
#pragma once

#include "app/view_intents.hpp"
#include "core/desktop_app.hpp"
#include "ui/form_fields.hpp"

namespace dax::desktop {

// What the activity page and the live chain panel read besides the
// preferences, which are their form.
struct ActivityPageInput {
  const AppImages& images;
  const WalletSnapshot& snapshot;
  const Messages& messages;
  WindowHost& window;  // asked for frames while the sync spinner turns
  bool sync_running = false;
};
ViewIntents activity_page_view(GuiPrefs& prefs, const ActivityPageInput& in);

struct LiveChainInput {
  const AppImages& images;
  const WalletSnapshot& snapshot;
  const MiningState& mining;
  const Platform& platform;
  TimePoint started_at;  // the map's animations run from it
  bool miner_running = false;
};
ViewIntents live_chain_view(GuiPrefs& prefs, const LiveChainInput& in);

// The payment and registration windows draw their own form and give what
// was clicked; the `_view` forms give it as the intents to carry out.
ui::FormClick show_send_window(SendForm& form, const ui::TxWindowInput& in);
ui::FormClick show_kns_window(KnsForm& form, const ui::TxWindowInput& in);
ViewIntents send_window_view(SendForm& form, const ui::TxWindowInput& in, bool& close_request);
ViewIntents kns_window_view(KnsForm& form, const ui::TxWindowInput& in, bool& close_request);

}  // namespace dax::desktop

// The panels and floating windows that the frame layout places. Each draws
// into the current window; the windows' contents may set `close_request`
// to close their window at the end of the frame.
#pragma once

#include "core/desktop_app.hpp"
#include "ui/form_fields.hpp"

namespace dax::desktop {

void mining_controls_panel(DesktopApp& app);
void show_activity_page(DesktopApp& app);
void show_live_chain_panel(DesktopApp& app);

// The payment and registration windows draw their own form and give what
// was clicked; the `_frame` forms draw them from the app's records and apply
// the click (starting the worker, opening the camera window, closing).
ui::FormClick show_send_window(SendForm& form, const ui::TxWindowInput& in);
ui::FormClick show_kns_window(KnsForm& form, const ui::TxWindowInput& in);
void send_window_frame(DesktopApp& app, bool& close_request);
void kns_window_frame(DesktopApp& app, bool& close_request);

void show_qr_scan_window(DesktopApp& app);

}  // namespace dax::desktop

// The panels and floating windows that the frame layout places. Each draws
// into the current window; the windows' contents may set `close_request`
// to close their window at the end of the frame.
#pragma once

#include "core/desktop_app.hpp"

namespace dax::desktop {

void mining_controls_panel(DesktopApp& app);
void show_activity_page(DesktopApp& app);
void show_live_chain_panel(DesktopApp& app);

void show_send_window(DesktopApp& app, bool& close_request);
void show_qr_scan_window(DesktopApp& app);
void show_kns_window(DesktopApp& app, bool& close_request);

}  // namespace dax::desktop

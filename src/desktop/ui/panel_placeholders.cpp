// Panels whose views are not built yet: a heading and one line each.
#include "ui/panels.hpp"
#include "ui/trace.hpp"
#include "ui/widgets.hpp"

namespace dax::desktop {

void show_activity_page(DesktopApp& app) {
  icon_label_row(app, "wallet-address", "Address Activity");
  ui::text_wrapped("The wallet's activity arrives with the wallet views.");
}

void show_live_chain_panel(DesktopApp& app) {
  icon_label_row(app, "live-chain-data", "Live chain data");
  ui::text_wrapped("The live chain dashboard arrives with the wallet views.");
}

void show_qr_scan_window(DesktopApp& /*app*/) { ui::text_wrapped("QR scanning arrives with the wallet views."); }

}  // namespace dax::desktop

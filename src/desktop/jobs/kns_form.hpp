// The name-registration window's logic apart from its drawing: opening the
// form, the price preview and the "Register" click. Window thread only.
#pragma once

#include <string>
#include <string_view>

#include "core/desktop_app.hpp"
#include "core/platform.hpp"

namespace dax::desktop {

// The "Register .dax" button of the panel: shows the window in Editing with
// its messages emptied, an empty target filled with the wallet's default
// address (else the payout address as stored), the configured minimum relay
// fee in an empty or "0" fee, and the price preview recomputed. While the
// previous registration's worker has not reported, the window shows it as
// Submitting instead.
void open_kns_window(DesktopApp& app);

// "-" for an empty name, "{} DAX" with the name's price, or "error: {}" with
// the configuration, name-rule or price error ("amount exceeds MAX_MONEY"
// above the cap). Reads the configuration only: a taken name still has a
// price.
std::string kns_price_preview_text(const ProcessHost& process, std::string_view config_path, std::string_view name);

// Sets the form's `price_text` from its name.
void update_kns_price_preview(KnsForm& form, const ProcessHost& process, std::string_view config_path);

// The "Register" click: starts the worker with copies of the trimmed fields,
// unchecked, and moves the window to Submitting.
void submit_kns_registration(DesktopApp& app);

}  // namespace dax::desktop

// The views drawn from a fixture's whole app, each handed the records the
// frame hands it and what it gives back carried out at once, as in a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/view_intents.hpp"
#include "core/desktop_app.hpp"
#include "ui/frame_ui.hpp"
#include "ui/balance_badges.hpp"
#include "ui/header_bar.hpp"
#include "ui/status_strip.hpp"
#include "ui/updates_window.hpp"
#include "ui/miner_map.hpp"
#include "ui/mining_panel.hpp"
#include "ui/panels.hpp"
#include "ui/prefs_widgets.hpp"

namespace dax::test {

using desktop::status_strip_input;
using desktop::tx_window_input;

// Gives the header's intents back without applying them, so a test can look at what a frame would
// ask for while the app, taken const here, stays as it was.
inline desktop::ViewIntents header_bar_view(const desktop::DesktopApp& app) { return desktop::header_intents(app); }

// The intents are complete before the first one is applied, so the drawing never sees a
// half-changed app.
inline void show_header_bar(desktop::DesktopApp& app) { desktop::apply_view_intents(app, header_bar_view(app)); }

inline void show_mining_animation(const desktop::DesktopApp& app) {
  desktop::show_mining_animation(status_strip_input(app));
}

// The strip's input is built anew on each call, so a change the test made to the app just before
// shows in the answer.
inline std::optional<desktop::TextureHandle> status_picture(const desktop::DesktopApp& app, bool dark) {
  return desktop::status_picture(status_strip_input(app), dark);
}

inline void show_balance_badges(const desktop::DesktopApp& app, std::string_view dax_amount) {
  desktop::show_balance_badges(app.images, app.snapshot, dax_amount);
}

// Time comes from the app's platform clock: a test moves the countdown by advancing the fake
// clock, not by waiting.
inline std::optional<std::uint64_t> install_countdown_secs(const desktop::DesktopApp& app) {
  return desktop::install_countdown_secs(app.updater, app.platform.clock.now());
}

// The caller's close_request goes to the view by reference and is not reset here, so a test sets
// it before the first frame.
inline void show_updates_window(desktop::DesktopApp& app, bool& close_request) {
  desktop::apply_view_intents(
      app, desktop::updates_window_view(app.updater, app.images, app.prefs, app.platform.clock.now(), close_request));
}

// Takes the app non-const, unlike header_bar_view, so leaving the intents unapplied is no promise
// that the app is unchanged.
inline desktop::ViewIntents mining_controls_view(desktop::DesktopApp& app) {
  return desktop::mining_panel_intents(app);
}

inline void mining_controls_panel(desktop::DesktopApp& app) {
  desktop::apply_view_intents(app, mining_controls_view(app));
}

inline desktop::ViewIntents activity_page_view(desktop::DesktopApp& app) { return desktop::activity_page_intents(app); }

inline void show_activity_page(desktop::DesktopApp& app) { desktop::apply_view_intents(app, activity_page_view(app)); }

inline desktop::ViewIntents live_chain_view(desktop::DesktopApp& app) { return desktop::live_chain_intents(app); }

inline void show_live_chain_panel(desktop::DesktopApp& app) { desktop::apply_view_intents(app, live_chain_view(app)); }

// No intents come back, so a const app is enough. The record is filled by position, so these
// values must keep the order of its fields.
inline void show_global_miner_map(const desktop::DesktopApp& app) {
  desktop::show_global_miner_map({app.snapshot, app.platform, app.prefs.payout_address, app.prefs.peer_zoom,
                                  app.mining.last_block_mined_at, app.timers.started_at});
}

// The view gets the send form itself and, beside it, the same tx_window_input record that
// kns_window_frame uses.
inline void send_window_frame(desktop::DesktopApp& app, bool& close_request) {
  desktop::apply_view_intents(app, desktop::send_window_view(app.send, tx_window_input(app), close_request));
}

inline void kns_window_frame(desktop::DesktopApp& app, bool& close_request) {
  desktop::apply_view_intents(app, desktop::kns_window_view(app.kns, tx_window_input(app), close_request));
}

// This row adds to a list it is handed instead of returning one. The list starts empty, so only
// what the row itself asked for is applied.
inline void show_reload_button(desktop::DesktopApp& app) {
  desktop::ViewIntents out;
  desktop::reload_row(app.prefs, app.edits, out);
  desktop::apply_view_intents(app, out);
}

}  // namespace dax::test

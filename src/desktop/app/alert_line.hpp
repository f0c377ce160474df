// How long the alert line stays: until another alert replaces it, or until a
// snapshot applies once it has been on screen for kAlertShownAtLeast. The
// time runs on the application's monotonic clock from the first look at a
// new text.
#pragma once

#include <chrono>

#include "core/desktop_app.hpp"

namespace dax::desktop {

inline constexpr std::chrono::seconds kAlertShownAtLeast{15};

// Notes when the alert line got its current text (the frame logic looks once
// a frame; a clearing looks too). Until the start's alert has been on screen
// for kAlertShownAtLeast, an alert that replaced it gets it put back in front.
void note_alert(DesktopApp& app, TimePoint now);

// A snapshot's clearing: the alert goes only once it has been shown for
// kAlertShownAtLeast; a text new to this look starts its time now.
void clear_alert_once_read(DesktopApp& app, TimePoint now);

}  // namespace dax::desktop

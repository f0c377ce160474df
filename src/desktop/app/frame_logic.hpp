// The per-frame logic: the only place where results of background jobs enter
// the application state, and where the timers of periodic and automatic
// jobs run. Runs on the window thread before the layout; never waits.
#pragma once

#include "core/desktop_app.hpp"

namespace dax::desktop {

void frame_logic(DesktopApp& app);

// Elapsed whole seconds between two time points (0 when `to` is earlier).
std::int64_t whole_seconds_between(TimePoint from, TimePoint to);

}  // namespace dax::desktop

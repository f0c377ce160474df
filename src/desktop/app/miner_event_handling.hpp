// The first step of every frame: the mining run's events become window
// state, and a run that reported its end is disposed of.
#pragma once

#include "core/desktop_app.hpp"

namespace dax::desktop {

// Empties the run's event channel without waiting; nothing when no run exists.
void drain_miner_events(DesktopApp& app);

}  // namespace dax::desktop

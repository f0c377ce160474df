// Closing the window: the miner stops and its threads are joined; the
// embedded node and every worker are asked to stop. The window then drops the
// application and joins the workers' threads, so a payment or registration
// already saving finishes its save first.
#pragma once

#include "core/desktop_app.hpp"

namespace dax::desktop {

void stop_desktop_app(DesktopApp& app);

}  // namespace dax::desktop

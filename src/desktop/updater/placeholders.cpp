// The self-updater is not built yet: no check starts.
#include "updater/updater.hpp"

namespace dax::desktop {

void normalize_update_settings(DesktopApp& app) { app.prefs.pace_to_target_spacing = false; }
void check_for_updates(DesktopApp& app, bool /*manual*/) { app.last_update_check_at = app.platform.clock.now(); }
Error install_update_and_restart(DesktopApp& /*app*/) { return Error("no update installer in this build"); }

}  // namespace dax::desktop

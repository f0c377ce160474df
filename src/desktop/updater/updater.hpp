// The self-updater as the window drives it: settings repair, starting a
// check, and the install that ends the program.
#pragma once

#include "app/desktop_app.hpp"
#include "util/error.hpp"

namespace dax::desktop {

void normalize_update_settings(DesktopApp& app);
void check_for_updates(DesktopApp& app, bool manual);
// Returns only when it fails; on success the process has ended.
Error install_update_and_restart(DesktopApp& app);
// At start: an install the relaunch script refused is shown as an alert, once.
void show_refused_install(DesktopApp& app);
// At start, before any check: a download that the end of an earlier run cut
// short (its ".part" files) is removed.
void remove_unfinished_download(const DesktopApp& app);

}  // namespace dax::desktop

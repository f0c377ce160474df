// Installing a ready update, which ends the program, and the start-up's
// look at what an earlier install left behind.
#pragma once

#include "core/desktop_app.hpp"
#include "updater/update_trust.hpp"
#include "util/error.hpp"

namespace dax::desktop {

// Returns only when it fails; on success the process has ended.
Error install_update_and_restart(DesktopApp& app);
Error install_update_and_restart(DesktopApp& app, const UpdateTrust& trust);
// At start: an install the relaunch script refused is shown as an alert, once.
void show_refused_install(DesktopApp& app);
// At start, before any check: a download that the end of an earlier run cut
// short (its ".part" files) is removed.
void remove_unfinished_download(const DesktopApp& app);

}  // namespace dax::desktop

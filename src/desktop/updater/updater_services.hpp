// What the updater reaches beyond the application object: the network and the
// trusted signer. The program uses the built-in ones; tests hand in theirs.
#pragma once

#include <memory>

#include "core/desktop_app.hpp"
#include "updater/transport.hpp"
#include "updater/update_trust.hpp"
#include "util/error.hpp"

namespace dax::desktop {

struct UpdaterServices {
  std::shared_ptr<UpdateTransport> transport;
  UpdateTrust trust;
};

// libcurl with the system's certificates; the key and publisher built in.
UpdaterServices default_updater_services();

// What the window's own checks and installs use: the platform's, else the
// defaults.
UpdaterServices updater_services_of(const Platform& platform);

void check_for_updates(DesktopApp& app, bool manual, const UpdaterServices& services);

}  // namespace dax::desktop

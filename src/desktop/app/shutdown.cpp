#include "app/shutdown.hpp"

#include "app/mining_run.hpp"
#include "core/embedded_node.hpp"

namespace dax::desktop {

void stop_desktop_app(DesktopApp& app) {
  // First, so that a synchronisation the miner waits on ends at once.
  app.jobs_stop->request_stop();
  if (app.node) app.node->stop();
  drop_miner_handle(app.miner);
}

}  // namespace dax::desktop

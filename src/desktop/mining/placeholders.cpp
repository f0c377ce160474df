// The mining run is not built yet: starting it only says so.
#include "mining/mining_run.hpp"

namespace dax::desktop {

void start_mining(DesktopApp& app) { app.alert = "Mining is not available in this build."; }
void stop_mining(DesktopApp& app) {
  if (app.miner) app.miner->request_stop();
  app.mining_phase = MiningPhase::Idle;
}
void drop_miner_handle(std::optional<MinerHandle>& handle) { handle.reset(); }
void save_payout_as_miner_address(DesktopApp& /*app*/) {}

}  // namespace dax::desktop

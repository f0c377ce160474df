// Starting, stopping and disposing of the one mining run, and publishing the
// payout address for the embedded node.
#pragma once

#include <optional>

#include "core/desktop_app.hpp"

namespace dax::desktop {

void start_mining(DesktopApp& app);
// Asks a running run to end; does not wait.
void stop_mining(DesktopApp& app);
// Sets the stop flag, waits for the coordinator, drops the events.
void drop_miner_handle(std::optional<MinerHandle>& handle);
// Writes "node-identity.json" from the trimmed payout address; never fails visibly.
void save_payout_as_miner_address(DesktopApp& app);

}  // namespace dax::desktop

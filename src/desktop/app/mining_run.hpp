// Starting, stopping and disposing of the one mining run, and publishing the
// payout address for the embedded node.
#pragma once

#include <optional>

#include "core/desktop_app.hpp"

namespace dax::desktop {

// Refuses at once what the window knows (an update pending, no payout);
// else Preparing, while a worker reads the configuration and the known
// peers for the gate that take_mining_gate_answer applies.
void start_mining(DesktopApp& app);
// The worker's answer, once it came: the run starts, or the reason it may
// not shows and the phase is Idle again.
void take_mining_gate_answer(DesktopApp& app);
// Asks a running run to end; does not wait.
void stop_mining(DesktopApp& app);
// Sets the stop flag, waits for the coordinator, drops the events.
void drop_miner_handle(std::optional<MinerHandle>& handle);
// Writes "node-identity.json" from the trimmed payout address on this
// thread (start-up and setup, before the node starts); never fails visibly.
void save_payout_as_miner_address(DesktopApp& app);
// The same write on a worker, one at a time: a text changed while one runs
// is written after it (take_identity_write), so the last text wins.
void publish_payout_address(DesktopApp& app);
void take_identity_write(DesktopApp& app);

}  // namespace dax::desktop

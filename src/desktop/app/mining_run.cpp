/*
 * Takes a mining run from click to coordinator thread without holding up the window. start_mining
 * records the click's settings and spawns a gate job; take_mining_gate_answer later consumes the
 * answer and either blocks the start or launches the run. stop_mining only requests the end, and
 * the handle stays until the end event is handled elsewhere. Identity writes use the same pattern
 * of a job and a polled channel, with one job at a time and a flag for a write asked for
 * meanwhile.
 */
#include "app/mining_run.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "jobs/miner_identity.hpp"
#include "jobs/mining_gate.hpp"
#include "mining/coordinator.hpp"
#include "mining/gpu_miner.hpp"
#include "util/text.hpp"

namespace dax::desktop {
namespace {

// Setting the current phase again changes nothing, so phase_changed_at keeps the time of the real
// change. A real change also cancels the pending loop sound.
void set_phase(DesktopApp& app, MiningPhase phase) {
  if (app.mining.phase == phase) return;
  app.mining.phase = phase;
  app.mining.phase_changed_at = app.platform.clock.now();
  app.mining.loop_sound_due_at.reset();
}

// The reason mining may not start without peers, or none when it may.
std::optional<std::string> peer_gate_block(const MiningState::StartCheck& check, const MiningGateAnswer& files,
                                           std::uint64_t reachable) {
  if (!files.p2p_enabled) return std::nullopt;
  // Both are needed: the switch as it stood at the click, and a network name that contains
  // "regtest". The switch alone does not open the gate on another network.
  if (check.allow_isolated_regtest && files.network.find("regtest") != std::string::npos) return std::nullopt;
  // The last snapshot's survey: a survey of its own would hold the start
  // while it waits on every candidate.
  if (reachable > 0) return std::nullopt;
  if (files.known_peers == 0) {
    return "No peers discovered yet. DAX Doza is using automatic peer discovery; keep the app open on at least two "
           "machines, check firewall TCP/UDP ports, then try mining again.";
  }
  return fmt::format(
      "No reachable P2P peers yet (known: {}). DAX Doza will keep trying automatic discovery. Check firewall TCP/UDP "
      "ports if this persists.",
      files.known_peers);
}

void block_start(DesktopApp& app, std::string reason) {
  app.messages.alert = std::move(reason);
  app.messages.status = "Mining blocked until P2P is connected.";
  set_phase(app, MiningPhase::Idle);
}

void start_run(DesktopApp& app, const std::string& payout) {
  // CPU is held to 1 to 100, so 0 becomes 1. GPU is only capped at 100 and may stay 0.
  const std::uint8_t cpu = std::clamp<std::uint8_t>(app.prefs.cpu_percent, 1, 100);
  const std::uint8_t gpu = std::min<std::uint8_t>(app.prefs.gpu_percent, 100);
  app.mining.gpu_device.clear();
  app.prefs.pace_to_target_spacing = false;
  app.mining.gpu_hash_rate = 0;
  app.mining.gpu_total_hashes = 0;
  app.mining.gpu_batch = 0;

  auto [events_tx, events_rx] = make_channel<MinerEvent>();
  // Shared by the job and the handle, so a stop requested on the window thread reaches the
  // coordinator. Hence it is copied into the job and moved into the handle only afterwards.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  MiningJob job{app.platform.process, app.prefs.config_path, payout, cpu, gpu, std::move(events_tx), stop,
                gpu_mining_thread};
  job.exchange_stop = app.jobs_stop;
  std::thread coordinator =
      start_mining_thread("dax-miner", [job = std::move(job)]() mutable { run_mining_coordinator(std::move(job)); });
  app.miner.emplace(std::move(events_rx), std::move(stop), std::move(coordinator));
  app.messages.status = "Miner starting and preparing first candidate...";
  app.messages.notice.reset();
  // Clears what an earlier blocked start or failed run left on the line.
  app.messages.alert.reset();
}

void spawn_identity_write(DesktopApp& app) {
  auto [tx, rx] = make_channel<bool>();
  app.channels.identity.emplace(std::move(rx));
  // Cleared as this job takes up the newest address; a publish while it runs sets it again.
  app.mining.identity_due = false;
  app.platform.threads.spawn(
      "dax-identity", [job = IdentityJob{std::move(tx), app.prefs.config_path, app.prefs.payout_address},
                       process = app.platform.process]() mutable { run_identity_job(*process, std::move(job)); });
}

}  // namespace

void start_mining(DesktopApp& app) {
  if (app.updater.state == UpdateState::Ready || app.updater.state == UpdateState::Installing) {
    app.messages.alert = "A newer DAX Doza version is pending. Install the update before mining again.";
    app.messages.status = "Update required before mining resumes.";
    return;
  }
  // A run or a pending check makes a second click do nothing, so there is at most one gate job to
  // wait for.
  if (app.miner || app.mining.start_check) return;
  const std::string payout(trim_unicode(app.prefs.payout_address));
  if (payout.empty()) {
    app.messages.alert = "Set a payout address first.";
    return;
  }
  publish_payout_address(app);
  set_phase(app, MiningPhase::Preparing);
  // The click's own settings: the isolated-mining switch is never kept.
  app.mining.start_check = MiningState::StartCheck{payout, app.prefs.allow_isolated_regtest_mining};
  auto [tx, rx] = make_channel<MiningGateAnswer>();
  app.channels.mining_gate.emplace(std::move(rx));
  app.platform.threads.spawn(
      "dax-mining-gate", [job = MiningGateJob{std::move(tx), app.prefs.config_path},
                          process = app.platform.process]() mutable { run_mining_gate_job(*process, std::move(job)); });
}

void take_mining_gate_answer(DesktopApp& app) {
  if (!app.channels.mining_gate) return;
  Received<MiningGateAnswer> got = app.channels.mining_gate->try_recv();
  // Empty means the job is still at work; the next call asks again. A channel closed without a
  // value is not empty and ends in Idle below.
  if (got.empty()) return;
  app.channels.mining_gate.reset();
  // Taken out whatever the answer is, since a check left behind would block every later start.
  const std::optional<MiningState::StartCheck> check = std::exchange(app.mining.start_check, std::nullopt);
  if (!got.has_value() || !check) return set_phase(app, MiningPhase::Idle);
  const MiningGateAnswer& files = *got.value;
  if (files.config_error) return block_start(app, "Could not load config before mining: " + *files.config_error);
  // The peer count is the snapshot's at the time of the answer, not at the click.
  if (auto reason = peer_gate_block(*check, files, app.snapshot.reachable_peers))
    return block_start(app, std::move(*reason));
  // The address as it was at the click; an edit during the check does not alter this run.
  start_run(app, check->payout);
}

// The handle is kept so that the events still to come can be drained. Until it goes, start_mining
// does nothing.
void stop_mining(DesktopApp& app) {
  if (!app.miner) return;
  app.miner->request_stop();
  set_phase(app, MiningPhase::Idle);
  app.messages.status = "Stopping miner...";
}

void drop_miner_handle(std::optional<MinerHandle>& handle) {
  // The handle's destructor sets the stop flag and joins the coordinator
  // before its receiver goes, with whatever is still queued.
  handle.reset();
}

// Writes on the calling thread, before returning, unlike publish_payout_address.
void save_payout_as_miner_address(DesktopApp& app) {
  write_miner_identity(*app.platform.process, app.prefs.config_path, app.prefs.payout_address);
}

void publish_payout_address(DesktopApp& app) {
  // What the next snapshot would otherwise write again on the window thread.
  app.last_seen.identity_written = app.prefs.config_path + '\n' + app.prefs.payout_address;
  // Requests during a write merge into one: with A being written, publishing B and then C leads to
  // a single further job, which reads the preferences when it starts and writes C.
  if (app.channels.identity) {
    app.mining.identity_due = true;
    return;
  }
  spawn_identity_write(app);
}

void take_identity_write(DesktopApp& app) {
  if (!app.channels.identity) return;
  // Either a result or a closed channel counts as finished, so a job that ended without an answer
  // does not hold back the next write.
  if (app.channels.identity->try_recv().empty()) return;
  app.channels.identity.reset();
  if (app.mining.identity_due) spawn_identity_write(app);
}

}  // namespace dax::desktop

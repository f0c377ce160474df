#include "app/mining_run.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "chain/storage.hpp"
#include "core/paths.hpp"
#include "json/json_writer.hpp"
#include "mining/coordinator.hpp"
#include "mining/gpu_miner.hpp"
#include "p2p/peers/node_identity.hpp"
#include "p2p/exchange/relay.hpp"
#include "p2p/exchange/survey.hpp"
#include "platform/files.hpp"
#include "util/text.hpp"

namespace dax::desktop {
namespace {

void set_phase(DesktopApp& app, MiningPhase phase) {
  if (app.mining.phase == phase) return;
  app.mining.phase = phase;
  app.mining.phase_changed_at = app.platform.clock.now();
  app.mining.loop_sound_due_at.reset();
}

// The reason mining may not start without peers, or none when it may.
std::optional<std::string> peer_gate_block(const DesktopApp& app, const NodeConfig& config) {
  if (!config.p2p.enabled) return std::nullopt;
  if (app.prefs.allow_isolated_regtest_mining && config.network.name.find("regtest") != std::string::npos) {
    return std::nullopt;
  }
  auto candidates = p2p::candidate_peers(config);
  const std::size_t known = candidates.ok() ? candidates->size() : 0;
  // The last snapshot's survey: a survey of its own would hold the window
  // while it waits on every candidate.
  const std::uint64_t reachable = app.snapshot.reachable_peers;
  if (reachable > 0) return std::nullopt;
  if (known == 0) {
    return "No peers discovered yet. DAX Doza is using automatic peer discovery; keep the app open on at least two "
           "machines, check firewall TCP/UDP ports, then try mining again.";
  }
  return fmt::format(
      "No reachable P2P peers yet (known: {}). DAX Doza will keep trying automatic discovery. Check firewall TCP/UDP "
      "ports if this persists.",
      known);
}

void block_start(DesktopApp& app, std::string reason) {
  app.messages.alert = std::move(reason);
  app.messages.status = "Mining blocked until P2P is connected.";
  set_phase(app, MiningPhase::Idle);
}

void start_run(DesktopApp& app, const std::string& payout) {
  const std::uint8_t cpu = std::clamp<std::uint8_t>(app.prefs.cpu_percent, 1, 100);
  const std::uint8_t gpu = std::min<std::uint8_t>(app.prefs.gpu_percent, 100);
  app.mining.gpu_device.clear();
  app.prefs.pace_to_target_spacing = false;
  app.mining.gpu_hash_rate = 0;
  app.mining.gpu_total_hashes = 0;
  app.mining.gpu_batch = 0;

  auto [events_tx, events_rx] = make_channel<MinerEvent>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  MiningJob job{app.platform.process, app.prefs.config_path, payout, cpu, gpu, std::move(events_tx), stop,
                gpu_mining_thread};
  job.exchange_stop = app.jobs_stop;
  std::thread coordinator =
      start_mining_thread([job = std::move(job)]() mutable { run_mining_coordinator(std::move(job)); });
  app.miner.emplace(std::move(events_rx), std::move(stop), std::move(coordinator));
  app.messages.status = "Miner starting and preparing first candidate...";
  app.messages.notice.reset();
  app.messages.alert.reset();
}

std::string identity_document(std::string_view miner_address) {
  std::string out;
  json::Writer writer(out, json::Layout::Indented);
  writer.begin_object();
  writer.key("miner_address");
  writer.string(miner_address);
  writer.end_object();
  return out;
}

}  // namespace

void start_mining(DesktopApp& app) {
  if (app.updater.state == UpdateState::Ready || app.updater.state == UpdateState::Installing) {
    app.messages.alert = "A newer DAX Doza version is pending. Install the update before mining again.";
    app.messages.status = "Update required before mining resumes.";
    return;
  }
  if (app.miner) return;
  const std::string payout(trim_unicode(app.prefs.payout_address));
  if (payout.empty()) {
    app.messages.alert = "Set a payout address first.";
    return;
  }
  save_payout_as_miner_address(app);
  set_phase(app, MiningPhase::Preparing);

  auto config = load_app_config(*app.platform.process, app.prefs.config_path);
  if (!config.ok()) return block_start(app, "Could not load config before mining: " + config.error().chain());
  if (auto reason = peer_gate_block(app, config.value())) return block_start(app, std::move(*reason));
  start_run(app, payout);
}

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

void save_payout_as_miner_address(DesktopApp& app) {
  auto config = load_app_config(*app.platform.process, app.prefs.config_path);
  if (!config.ok()) return;
  const std::filesystem::path path = std::filesystem::path(config->node.data_dir) / p2p::kNodeIdentityFile;
  if (!platform::create_directories(path.parent_path().string()).ok()) return;
  // Replaced in one step: a node reading it meets the old address or the new one.
  (void)write_file_atomic(path.string(), identity_document(trim_unicode(app.prefs.payout_address)));
}

}  // namespace dax::desktop

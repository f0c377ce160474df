/*
 * Applies the queued events of a mining run to the application state, then does the work that must
 * wait until the queue is empty. The applier writes simple values and messages at once but leaves
 * marks for a phase change, the end of the run and a wallet refresh. Ending the run destroys the
 * handle whose channel the loop reads, so it cannot happen while events are being applied.
 */
#include "app/miner_event_handling.hpp"

#include <fmt/format.h>

#include "app/mining_run.hpp"
#include "app/wallet_refresh.hpp"
#include "model/formatters.hpp"

namespace dax::desktop {
namespace {

namespace ev = miner_event;

// Markers that live for one drain.
struct DrainMarks {
  bool raise_to_hashing = false;
  bool run_ended = false;
  bool refresh_now = false;
  // The stale-block warning, shown again after the refresh it causes (an
  // applied snapshot clears the alert line, which would hide it at once).
  std::optional<std::string> stale_alert;
};

// One overload per event kind, chosen by std::visit. It is const because it writes through its
// references, and all events of one drain share the same `now`.
struct EventApplier {
  DesktopApp& app;
  DrainMarks& marks;
  TimePoint now;

  void operator()(const ev::Started& e) const {
    app.mining.cpu_workers = e.workers;
    app.mining.height = e.height;
    app.mining.duty = e.duty;
    app.messages.status =
        fmt::format("Preparing block #{} with {} CPU worker(s), duty {}%.", e.height, e.workers, e.duty);
  }
  void operator()(const ev::CpuStats& e) const {
    app.mining.cpu_hash_rate = e.rate;
    app.mining.cpu_total_hashes = e.total_hashes;
    app.mining.cpu_workers = e.workers;
    app.mining.height = e.height;
    app.mining.duty = e.duty;
    // Only Preparing is raised: statistics still queued after stop_mining set the phase to Idle do
    // not bring the run back to Hashing.
    if (app.mining.phase == MiningPhase::Preparing) marks.raise_to_hashing = true;
    // A batch other than 0 is the sign that the GPU takes part; GpuStarted and GpuStats set it,
    // and end_run and the next start clear it.
    if (app.mining.gpu_batch != 0) {
      app.messages.status =
          fmt::format("Mining block #{} at {} total (CPU {} + GPU {}) with {} CPU worker(s) + {} GPU lane(s).",
                      e.height, format_hashrate(e.rate + app.mining.gpu_hash_rate), format_hashrate(e.rate),
                      format_hashrate(app.mining.gpu_hash_rate), e.workers, app.mining.gpu_batch);
    } else {
      app.messages.status =
          fmt::format("Mining block #{} at {} with {} CPU worker(s).", e.height, format_hashrate(e.rate), e.workers);
    }
  }
  void operator()(const ev::GpuStarted& e) const {
    app.mining.gpu_device = e.device;
    app.mining.gpu_batch = e.batch;
    app.mining.height = e.height;
    app.messages.status =
        fmt::format("OpenCL GPU active on {} at {}% power ({} work item batch). CPU verification is enforced.",
                    e.device, e.gpu_percent, e.batch);
  }
  void operator()(const ev::GpuStats& e) const {
    app.mining.gpu_hash_rate = e.rate;
    app.mining.gpu_total_hashes = e.total_hashes;
    app.mining.gpu_batch = e.batch;
    app.mining.height = e.height;
    // An event without a device name keeps the name already known.
    if (!e.device.empty()) app.mining.gpu_device = e.device;
  }
  void operator()(const ev::GpuNotice& e) const { app.messages.status = e.text; }
  void operator()(const ev::Status& e) const { app.messages.status = e.text; }
  void operator()(const ev::BlockMined& e) const {
    MinedBlockRecord record{e.hash_hex, e.reward_text, now, e.tx_count, e.height, 0, false};
    // Copied here because the next line moves the record into the list.
    app.mining.pending_mined_block = record;
    // Newest first, so trimming from the back drops the oldest.
    app.mining.mined_blocks.push_front(std::move(record));
    while (app.mining.mined_blocks.size() > kMinedBlocksKept) app.mining.mined_blocks.pop_back();
    app.mining.last_block_mined_at = now;
    marks.refresh_now = true;
    app.messages.notice = fmt::format(
        "Your block #{} was accepted locally and relayed. Waiting for active-chain confirmation. Reward candidate: "
        "{} DAX.",
        e.height, e.reward_text);
    app.messages.status = "Your block was accepted locally and relayed. Waiting for confirmation...";
  }
  void operator()(const ev::StaleBlock& e) const {
    marks.refresh_now = true;
    marks.stale_alert = fmt::format(
        "Block candidate #{} became stale immediately after sync. Local hash {} lost to active hash {}. No reward was "
        "credited.",
        e.height, shorten_middle(e.mined_hash_hex), shorten_middle(e.active_hash_hex));
    // Shown now and also kept in the marks, to be put back after the refresh.
    app.messages.alert = marks.stale_alert;
    app.messages.status = "Stale block race detected; following the network-selected chain.";
  }
  void operator()(const ev::Error& e) const {
    marks.run_ended = true;
    app.messages.alert = e.text;
    app.messages.status = "Miner stopped after error.";
  }
  void operator()(const ev::Stopped& /*e*/) const {
    marks.run_ended = true;
    app.messages.status = "Miner stopped.";
  }
};

// Waits for the coordinator thread, since dropping the handle joins it. Rates, worker count and
// batch go to 0, while the hash totals, height and device name keep their last values.
void end_run(DesktopApp& app, TimePoint now) {
  drop_miner_handle(app.miner);
  app.miner.reset();
  app.mining.cpu_hash_rate = 0;
  app.mining.gpu_hash_rate = 0;
  app.mining.duty = 0;
  app.mining.gpu_batch = 0;
  app.mining.cpu_workers = 0;
  // After stop_mining the phase is already Idle; leaving it alone keeps phase_changed_at at the
  // moment of the stop instead of the moment the thread ended.
  if (app.mining.phase != MiningPhase::Idle) {
    app.mining.phase = MiningPhase::Idle;
    app.mining.phase_changed_at = now;
    app.mining.loop_sound_due_at.reset();
  }
}

}  // namespace

void drain_miner_events(DesktopApp& app) {
  if (!app.miner) return;
  const TimePoint now = app.platform.clock.now();
  DrainMarks marks;
  const EventApplier apply{app, marks, now};
  // Everything queued since the last frame; a disconnection ends the loop
  // like an empty channel (a run ends only through Error or Stopped).
  for (;;) {
    auto received = app.miner->try_recv();
    if (!received.has_value()) break;
    std::visit(apply, *received.value);
  }
  // Must come before end_run: when one drain holds both statistics and the end, the phase goes to
  // Hashing and then to Idle. The other way round it would stay at Hashing with no run behind it.
  if (marks.raise_to_hashing && app.mining.phase != MiningPhase::Hashing) {
    app.mining.phase = MiningPhase::Hashing;
    app.mining.phase_changed_at = now;
    app.mining.loop_sound_due_at = now;
  }
  if (marks.run_ended) end_run(app, now);
  if (marks.refresh_now) {
    request_wallet_snapshot(app);
    // Fills the line only when it is empty, so an alert still standing after the request is not
    // overwritten.
    if (marks.stale_alert && !app.messages.alert) app.messages.alert = marks.stale_alert;
  }
}

}  // namespace dax::desktop

/*
 * Advances the application by one frame: it collects what background workers have sent, without
 * waiting for them, turns it into state and message texts, and starts the periodic jobs that are
 * due. The steps share one application object and one clock reading, and run in a fixed order, so
 * a later step sees what an earlier one changed. An open receiver stands for a job still under
 * way, and most are dropped after a single message. At the end the preferences are saved and the
 * next frame is requested, sooner while work is going on.
 */
#include "app/frame_logic.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <fmt/format.h>

#include "app/alert_line.hpp"
#include "app/miner_event_handling.hpp"
#include "app/mining_run.hpp"
#include "app/update_install.hpp"
#include "app/wallet_edits.hpp"
#include "app/wallet_refresh.hpp"
#include "core/embedded_node.hpp"
#include "core/prefs_store.hpp"
#include "core/sounds.hpp"
#include "jobs/send_form.hpp"
#include "jobs/snapshot_jobs.hpp"
#include "model/formatters.hpp"
#include "updater/updater.hpp"

namespace dax::desktop {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::int64_t kRefreshPeriodSecs = 2;
constexpr std::int64_t kRefreshPeriodMiningSecs = 3;
constexpr std::int64_t kStatusPollSecs = 1;
// Needs to be at least kStatusPollSecs: with 10 against 1 the poll counts as due at once.
constexpr seconds kPollBackdate{10};
constexpr std::int64_t kUpdateCheckPeriodSecs = 60;
constexpr seconds kInstallCountdown{15};
constexpr seconds kLoopSoundPeriod{4};
constexpr milliseconds kBusyFrame{120};
constexpr milliseconds kIdleFrame{750};

// One frame's view of the clock.
struct Frame {
  DesktopApp& app;
  TimePoint now;

  // Fractions are cut off, so a period of 2 seconds is not over at 1.9 but at 2.0.
  [[nodiscard]] std::int64_t secs_since(TimePoint t) const { return whole_seconds_between(t, now); }

  // While a sync runs, a step that found nothing writes the progress text.
  void sync_progress() const {
    // Several steps of a frame call this, so during a sync a status text written by an earlier
    // step gives way to the progress text.
    if (!app.flags.sync_running) return;
    app.messages.status =
        fmt::format("Syncing wallet balances and chain state... {}s elapsed", secs_since(app.timers.last_sync_at));
  }
};

// One receive from an optional channel; the receiver is dropped once a
// message or the disconnection arrived. Gives the outcome.
template <typename T>
Received<T> receive_once(std::optional<Receiver<T>>& rx) {
  // A job that was not started looks the same to callers as one that has sent nothing yet.
  if (!rx) return {};
  Received<T> got = rx->try_recv();
  if (!got.empty()) rx.reset();
  return got;
}

void benchmark_result_step(const Frame& f) {
  DesktopApp& app = f.app;
  auto got = receive_once(app.channels.benchmark);
  if (got.empty()) return f.sync_progress();
  // Cleared before the outcome is looked at, so a lost worker also ends the running state.
  app.mining.benchmark_running = false;
  if (got.disconnected()) {
    app.messages.alert = "Benchmark worker disconnected.";
    return;
  }
  if (const auto* ok = std::get_if<BenchmarkSuccess>(&*got.value)) {
    app.messages.benchmark_result = fmt::format("{} over {:.1f}s", format_hashrate(ok->hashes_per_second), ok->seconds);
    app.messages.status = "Benchmark complete.";
  } else {
    app.messages.alert = std::get<std::string>(*got.value);
    app.messages.status = "Benchmark failed.";
  }
}

void node_end_step(const Frame& f) {
  DesktopApp& app = f.app;
  // The starting text gives way once the node listens, unless another replaced it.
  if (app.node && app.node->listening() && app.messages.status == kNodeStartingStatus)
    app.messages.status = kNodeRunningStatus;
  auto got = receive_once(app.channels.node);
  if (got.empty()) return f.sync_progress();
  // A disconnection without a message carries no reason, so the alert and the status stay as they
  // are.
  if (!got.has_value()) return;
  // The status line said the node was starting; it says why it ended instead.
  f.app.messages.alert = *got.value;
  f.app.messages.status = *got.value;
}

// A worker's result in its form: a failure ends it, a submission leaves it pending.
const TxSubmitted* take_tx_result(TxForm& form, const TxResult& result) {
  // The submission branch leaves the message alone: the payment and the registration each write
  // their own text afterwards. A failure keeps the form's earlier txid, which is not followed
  // while the state is Failed.
  if (const auto* failure = std::get_if<std::string>(&result)) {
    form.state = SendState::Failed;
    form.message = *failure;
    return nullptr;
  }
  const auto& sub = std::get<TxSubmitted>(result);
  form.state = SendState::Pending;
  form.txid = sub.txid;
  form.relayed_peers = sub.relayed_peers;
  return &sub;
}

// The form's worker result once it arrived (a lost worker fails the form
// with `disconnected`); gives the submission when there was one.
std::optional<TxSubmitted> receive_tx_result(std::optional<Receiver<TxResult>>& results, TxForm& form,
                                             const char* disconnected) {
  auto got = receive_once(results);
  if (got.empty()) return std::nullopt;
  // A lost worker is turned into an ordinary failure text, so both kinds of failure change the
  // form in one place.
  const TxResult result = got.has_value() ? *got.value : TxResult(std::string(disconnected));
  const TxSubmitted* submitted = take_tx_result(form, result);
  if (submitted == nullptr) return std::nullopt;
  return *submitted;
}

// A pending transaction is polled by time, a confirmed one only when the snapshot's best block
// differs from the one at the last look-up, since only a changed chain can add confirmations or
// take the block back. Other states are not polled, and an open receiver means that a look-up is
// still running.
bool tx_poll_due(const Frame& f, const TxForm& form, const std::optional<Receiver<TxStatusAnswer>>& running) {
  if (running) return false;
  if (form.state == SendState::Confirmed) return form.polled_tip != f.app.snapshot.best_block_hash;
  return form.state == SendState::Pending && f.secs_since(f.app.timers.tx_status_polled_at) >= kStatusPollSecs;
}

// Looks the pending transaction up on a worker: the look-up loads the chain.
void start_tx_status_poll(const Frame& f, TxForm& form, std::optional<Receiver<TxStatusAnswer>>& results) {
  DesktopApp& app = f.app;
  app.timers.tx_status_polled_at = f.now;
  // Recorded when the look-up starts, not when it ends: if the snapshot moves to another block
  // meanwhile, a confirmed form is due for another look.
  form.polled_tip = app.snapshot.best_block_hash;
  auto [tx, rx] = make_channel<TxStatusAnswer>();
  results.emplace(std::move(rx));
  // The worker captures its own copies of the path and the txid and does not touch the form, which
  // may change while the look-up runs.
  app.platform.threads.spawn("dax-tx-status", [tx = std::move(tx), process = app.platform.process,
                                               config = app.prefs.config_path, txid = form.txid] {
    auto status = lookup_transaction_status(*process, config, txid);
    // The answer carries the txid it was asked for, so that the receiving side can tell whether
    // the form still follows that transaction.
    TxStatusAnswer answer{txid, std::string()};
    if (status.ok()) {
      answer.status = status.value();
    } else {
      answer.status = status.error().chain();
    }
    (void)tx.send(std::move(answer));
  });
}

// The poll's answer for the form's own pending transaction; a failed look-up
// leaves its warning in the form.
std::optional<TxStatus> take_tx_status(std::optional<Receiver<TxStatusAnswer>>& results, TxForm& form) {
  // Received before the form is checked, so an outdated answer still frees the channel for the
  // next look-up. If the form moved from transaction A to B meanwhile, the answer for A is dropped
  // here.
  auto got = receive_once(results);
  const bool followed = form.state == SendState::Pending || form.state == SendState::Confirmed;
  if (!got.has_value() || got.value->txid != form.txid || !followed) return std::nullopt;
  if (const auto* failure = std::get_if<std::string>(&got.value->status)) {
    // The state is left alone, so the look-up repeats: for a pending form once the poll time has
    // passed, for a confirmed one at the next best block.
    form.message = "Status check warning: " + *failure;
    return std::nullopt;
  }
  return std::get<TxStatus>(got.value->status);
}

void payment_result_step(const Frame& f) {
  DesktopApp& app = f.app;
  const auto submitted = receive_tx_result(app.channels.send, app.send, "Send worker disconnected.");
  if (!submitted) return;
  const TxSubmitted& sub = *submitted;
  app.send.message = fmt::format(
      "Pending confirmation. txid={}; local mempool={}, relayed_to_peers={}. Keep DAX Doza open until a block "
      "includes it.",
      shorten_middle(sub.txid), sub.mempool_size, sub.relayed_peers);
  app.messages.notice = fmt::format("Transaction created: {}", shorten_middle(sub.txid));
  // Back-dated so that the poll starts in this same frame.
  app.timers.tx_status_polled_at = f.now - kPollBackdate;
  request_wallet_snapshot(app);
}

void payment_poll_step(const Frame& f) {
  DesktopApp& app = f.app;
  if (tx_poll_due(f, app.send, app.channels.send_status)) start_tx_status_poll(f, app.send, app.channels.send_status);
  const std::optional<TxStatus> status = take_tx_status(app.channels.send_status, app.send);
  if (!status) return;
  if (!std::holds_alternative<TxConfirmed>(*status)) app.send.state = SendState::Pending;  // a block taken back
  if (std::holds_alternative<TxPending>(*status)) {
    app.send.message =
        fmt::format("Pending in local mempool. relayed_to_peers={}. Waiting for a miner to include it in a block.",
                    app.send.relayed_peers);
  } else if (const auto* confirmed = std::get_if<TxConfirmed>(&*status)) {
    app.send.message =
        fmt::format("Confirmed in block #{} with {} confirmation(s). Receiver balance should update after sync.",
                    confirmed->height, confirmed->confirmations);
    // Later blocks only count up.
    if (std::exchange(app.send.state, SendState::Confirmed) == SendState::Confirmed) return;
    // Reached only when the state was not yet Confirmed. If a block is taken back, the form
    // returns to Pending and a new confirmation is announced again.
    app.messages.notice = fmt::format("Transaction confirmed in block #{}.", confirmed->height);
    request_wallet_snapshot(app);
  } else {
    app.send.message =
        "Transaction is not in the local active chain or mempool yet. DAX Doza is still syncing/relaying; keep it "
        "open. If this remains for multiple blocks, retry relay from CLI or resend only after confirming it is absent "
        "everywhere.";
  }
}

void registration_result_step(const Frame& f) {
  DesktopApp& app = f.app;
  const auto submitted = receive_tx_result(app.channels.kns, app.kns, "KNS worker disconnected.");
  if (!submitted) return;
  const TxSubmitted& sub = *submitted;
  app.kns.message = fmt::format("KNS registration pending. txid={}; local mempool={}, relayed_to_peers={}.",
                                shorten_middle(sub.txid), sub.mempool_size, sub.relayed_peers);
  request_wallet_snapshot(app);
}

void registration_poll_step(const Frame& f) {
  DesktopApp& app = f.app;
  if (tx_poll_due(f, app.kns, app.channels.kns_status) && !app.kns.txid.empty())
    start_tx_status_poll(f, app.kns, app.channels.kns_status);
  const std::optional<TxStatus> status = take_tx_status(app.channels.kns_status, app.kns);
  if (!status) return;
  if (!std::holds_alternative<TxConfirmed>(*status)) app.kns.state = SendState::Pending;  // a block taken back
  if (std::holds_alternative<TxPending>(*status)) {
    app.kns.message = fmt::format("Pending in local mempool. relayed_to_peers={}.", app.kns.relayed_peers);
  } else if (const auto* confirmed = std::get_if<TxConfirmed>(&*status)) {
    app.kns.message = fmt::format("Confirmed in block #{} with {} confirmation(s). The name resolves after sync.",
                                  confirmed->height, confirmed->confirmations);
    // The exchange returns the old state: coming from Pending it goes on and asks for a snapshot,
    // coming from Confirmed it stops with just the count in the message updated.
    if (std::exchange(app.kns.state, SendState::Confirmed) == SendState::Confirmed) return;
    request_wallet_snapshot(app);
  } else {
    app.kns.message = "Registration tx not found locally yet. Keep DAX Doza open while it syncs/relays.";
  }
}

// Applies one outcome of an update check through std::visit; an outcome type without an overload
// here would not compile. It refers to the caller's frame, so it must not outlive the visit.
struct UpdateOutcomeApplier {
  const Frame& f;
  bool manual;

  void operator()(const UpdateNoUpdate& o) const {
    DesktopApp& app = f.app;
    app.updater.identity_key = o.identity_key;
    // An installer that is ready stays on offer when a later check finds nothing new; only the
    // identity key is taken over.
    if (app.updater.state == UpdateState::Ready) return;
    app.updater.state = UpdateState::UpToDate;
    app.updater.message = o.message;
  }
  void operator()(const UpdateFailed& o) const {
    DesktopApp& app = f.app;
    app.updater.state = UpdateState::Failed;
    app.updater.message = o.text;
    app.messages.alert = fmt::format("Update check failed: {}", o.text);
    // A check the user asked for opens the window on failure; an automatic one only leaves the
    // alert.
    if (manual) app.updater.open = true;
  }
  void operator()(const UpdateReady& o) const {
    DesktopApp& app = f.app;
    app.updater.state = UpdateState::Ready;
    app.updater.latest_version = o.version;
    app.updater.installer_path = o.installer_path;
    app.updater.identity_key = o.identity_key;
    app.updater.message = o.message;
    app.updater.open = true;
    // Mining stops only if the preference asks for it and a miner exists, so the alert about
    // stopped mining does not appear otherwise.
    if (app.prefs.stop_miner_on_update_available && app.miner) {
      stop_mining(app);
      app.messages.alert =
          fmt::format("DAX Doza {} is ready. Mining was stopped until you install the update.", o.version);
    }
    app.messages.status = fmt::format("Update {} ready. Install and restart from the Updates window.", o.version);
    if (app.prefs.auto_install_updates) {
      // The installation starts in the first frame at or after this time. Without the preference
      // no deadline is set here.
      app.updater.install_deadline = f.now + kInstallCountdown;
      app.updater.message = fmt::format("{} Installing automatically in {} seconds unless you click Later.", o.message,
                                        kInstallCountdown.count());
    }
  }
};

void update_outcome_step(const Frame& f) {
  DesktopApp& app = f.app;
  auto got = receive_once(app.channels.update);
  if (got.empty()) return f.sync_progress();
  // Read before the flags are cleared, because the outcome still has to know who asked for the
  // check.
  const bool manual = app.updater.check_manual;
  app.updater.check_running = false;
  app.updater.check_manual = false;
  if (got.has_value()) std::visit(UpdateOutcomeApplier{f, manual}, *got.value);
}

void automatic_update_check_step(const Frame& f) {
  DesktopApp& app = f.app;
  if (!app.prefs.setup_complete || app.updater.check_running) return;
  if (f.secs_since(app.timers.last_update_check_at) < kUpdateCheckPeriodSecs) return;
  check_for_updates(app, false);
}

void automatic_install_step(const Frame& f) {
  DesktopApp& app = f.app;
  if (app.updater.state != UpdateState::Ready || !app.updater.install_deadline || f.now < *app.updater.install_deadline)
    return;
  // On success the process ends; an error is dropped and tried again later.
  (void)install_update_and_restart(app);
}

void sync_result_step(const Frame& f) {
  DesktopApp& app = f.app;
  auto got = receive_once(app.channels.sync);
  if (got.empty()) return f.sync_progress();
  // Cleared on a disconnection too; otherwise the automatic sync would wait for a lost worker for
  // good.
  app.flags.sync_running = false;
  if (!got.has_value()) return;
  if (auto* snapshot = std::get_if<WalletSnapshot>(&*got.value)) {
    apply_wallet_snapshot(app, std::move(*snapshot));
    app.messages.status = "Wallet balances synced.";
  } else {
    app.messages.alert = fmt::format("Wallet sync failed: {}", std::get<std::string>(*got.value));
  }
}

void refresh_result_step(const Frame& f) {
  DesktopApp& app = f.app;
  if (!app.channels.refresh) return f.sync_progress();
  // Not taken with receive_once, which would drop the receiver after the early snapshot and lose
  // the whole one that follows it on the same channel.
  auto got = app.channels.refresh->try_recv();
  if (got.empty()) return f.sync_progress();
  // The balances are shown at once; the same worker's whole snapshot follows.
  if (got.has_value() && is_early_snapshot(*got.value))
    return apply_wallet_snapshot(app, std::get<WalletSnapshot>(std::move(*got.value)));
  app.channels.refresh.reset();
  // A disconnection is passed on as a null pointer. The pointer refers to a local value, so it is
  // valid only during this call.
  take_refresh_result(app, got.has_value() ? &*got.value : nullptr);
}

void mining_loop_sound_step(const Frame& f) {
  DesktopApp& app = f.app;
  if (app.mining.phase != MiningPhase::Hashing || !app.prefs.mining_loop_sound_enabled) return;
  // The first hashing frame without a due time only sets it; the sound starts with the next frame.
  if (!app.mining.loop_sound_due_at) {
    app.mining.loop_sound_due_at = f.now;
    return;
  }
  if (f.now < *app.mining.loop_sound_due_at) return;
  spawn_mining_loop_sound(app.platform);
  // Counted from the frame that played, not from the due time, so a late frame causes no burst:
  // due at 4.0 s but played at 4.5 s, the sound is next due at 8.5 s.
  app.mining.loop_sound_due_at = f.now + kLoopSoundPeriod;
}

bool run_active(const DesktopApp& app) {
  return app.miner.has_value() || app.mining.phase == MiningPhase::Preparing ||
         app.mining.phase == MiningPhase::Hashing;
}

void periodic_refresh_step(const Frame& f) {
  DesktopApp& app = f.app;
  const std::int64_t period = run_active(app) ? kRefreshPeriodMiningSecs : kRefreshPeriodSecs;
  // The running flag comes first: a refresh that takes longer than the period is not joined by a
  // second one.
  if (app.flags.refresh_running || f.secs_since(app.timers.last_refresh_at) < period) return;
  start_snapshot_refresh(app);
}

void automatic_sync_step(const Frame& f) {
  DesktopApp& app = f.app;
  if (!app.prefs.auto_sync_wallet_balances || app.flags.sync_running) return;
  // Its snapshot would load the chain beside the asked-for one (the first
  // one at start-up) instead of after it, from the library's cache.
  if (app.flags.snapshot_wanted) return;
  const std::uint64_t interval = sync_interval_secs(app.prefs);
  if (f.secs_since(app.timers.last_sync_at) < static_cast<std::int64_t>(interval)) return;
  start_wallet_sync(app, false);
}

void theme_step(const Frame& f) {
  DesktopApp& app = f.app;
  // The window is told only about a change, not in each frame.
  if (app.prefs.theme == app.last_seen.applied_theme) return;
  app.platform.window.apply_theme(app.prefs.theme);
  app.last_seen.applied_theme = app.prefs.theme;
}

// A ready update counts as work so that the end of its countdown is noticed within about 120 ms. A
// pending transaction does not: at the idle pace of 750 ms its age is 0 whole seconds after one
// frame and 1 after two, so it is polled about every 1.5 s.
bool wants_fast_frames(const DesktopApp& app) {
  return run_active(app) || app.flags.snapshot_wanted || app.send.preview_running || app.mining.benchmark_running ||
         app.mining.key_job.has_value() || app.updater.check_running || app.updater.state == UpdateState::Checking ||
         app.updater.state == UpdateState::Ready || app.updater.state == UpdateState::Installing;
}

}  // namespace

std::int64_t whole_seconds_between(TimePoint from, TimePoint to) {
  // A start time that lies ahead gives 0, so callers do not see a negative age.
  if (to <= from) return 0;
  return std::chrono::duration_cast<seconds>(to - from).count();
}

void frame_logic(DesktopApp& app) {
  // The clock is read once, so the steps that take the frame judge their periods and deadlines by
  // the same moment.
  const Frame f{app, app.platform.clock.now()};
  // An alert set since the last frame gets its time here, before a step of this frame can replace
  // it.
  note_alert(app, f.now);
  drain_miner_events(app);
  take_mining_gate_answer(app);
  benchmark_result_step(f);
  node_end_step(f);
  // Has to run before the poll step, which picks up the back-dated timer in the same frame.
  payment_result_step(f);
  payment_poll_step(f);
  recipient_preview_step(app);
  take_local_key_answer(app);
  take_identity_write(app);
  registration_result_step(f);
  registration_poll_step(f);
  update_outcome_step(f);
  automatic_update_check_step(f);
  automatic_install_step(f);
  // Comes before the automatic sync step, so a sync that ended in this frame no longer blocks the
  // next one.
  sync_result_step(f);
  refresh_result_step(f);
  mining_loop_sound_step(f);
  periodic_refresh_step(f);
  automatic_sync_step(f);
  theme_step(f);
  // Saved after the steps, so that preferences changed by one of them are included.
  save_gui_prefs(app);
  // An alert of this frame is drawn in this frame: its time starts now.
  note_alert(app, f.now);
  app.platform.window.request_repaint_after(wants_fast_frames(app) ? kBusyFrame : kIdleFrame);
}

}  // namespace dax::desktop

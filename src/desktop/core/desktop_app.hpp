// The one application object of dax_core: every panel, window and worker
// result reads or changes one of its fields. Only the window thread touches it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/miner_events.hpp"
#include "core/platform.hpp"
#include "model/gui_prefs.hpp"
#include "model/language.hpp"
#include "model/panel_answers.hpp"
#include "model/texture.hpp"
#include "model/transactions.hpp"
#include "model/updates.hpp"
#include "model/wallet_snapshot.hpp"
#include "p2p/exchange/exchange_stop.hpp"

namespace dax::desktop {

class EmbeddedNode;
class TransactionSink;
struct RefreshInputs;
struct RecipientMemo;

// The status line while the embedded node loads its chain, and once it listens.
inline constexpr const char* kNodeStartingStatus = "Embedded P2P node starting...";
inline constexpr const char* kNodeRunningStatus = "Embedded P2P node running.";

enum class MiningPhase : std::uint8_t { Idle, Preparing, Hashing };

struct MinedBlockRecord {
  std::string hash;
  std::string reward;
  TimePoint found_at{};
  std::uint64_t tx_count = 0;
  std::uint32_t height = 0;
  std::uint32_t confirmations = 0;
  bool confirmed_announced = false;
};

inline constexpr std::size_t kMinedBlocksKept = 12;

// A worker's one message: a snapshot or a failure text.
using SnapshotResult = std::variant<WalletSnapshot, std::string>;

// The status worker's one message: where the transaction stands, or the
// failure text of the look-up.
struct TxStatusAnswer {
  std::string txid;
  std::variant<TxStatus, std::string> status;
};

// The fields the payment and the registration forms share.
struct TxForm {
  bool open = false;
  SendState state = SendState::Editing;
  std::string fee = kDefaultFeeText;
  std::string txid;
  std::string message;
  std::uint64_t relayed_peers = 0;
  // The best block the last status look-up saw: a confirmed transaction is
  // looked up again when the tip moves, so its count goes on.
  std::string polled_tip;
};

// A recipient resolved by the preview worker: the address, or the failure text.
struct RecipientAnswer {
  std::string recipient;
  std::string config_path;
  bool resolved = false;
  std::string text;  // the address when resolved, else the failure
};

// The Send window.
struct SendForm : TxForm {
  std::string recipient;
  std::string recipient_address;
  // The last answer of the preview worker, and what it was last asked.
  std::optional<RecipientAnswer> preview;
  std::string preview_asked;
  std::string preview_asked_tip;
  bool preview_running = false;
  // What the previews resolved last, shared with each preview worker; made
  // by the first preview (jobs/send_form.hpp).
  std::shared_ptr<RecipientMemo> memo;
  std::string amount = "0";
  std::string asset = "DAX";
  std::string fee_asset = "DAX";
};

// The name registration window.
struct KnsForm : TxForm {
  std::string name;
  std::string target;
  std::string price_text = "-";
};

// The miner's run as the window shows it.
struct MiningState {
  MiningPhase phase = MiningPhase::Idle;
  std::optional<TimePoint> phase_changed_at;
  std::uint64_t cpu_workers = 0;
  std::uint8_t duty = 0;
  std::uint32_t height = 0;
  double cpu_hash_rate = 0;
  std::uint64_t cpu_total_hashes = 0;
  double gpu_hash_rate = 0;
  std::uint64_t gpu_total_hashes = 0;
  std::uint64_t gpu_batch = 0;
  std::string gpu_device;
  std::deque<MinedBlockRecord> mined_blocks;
  std::optional<MinedBlockRecord> pending_mined_block;
  std::optional<TimePoint> last_block_mined_at;
  std::optional<TimePoint> loop_sound_due_at;
  bool benchmark_running = false;
  bool delete_keys_confirmed = false;
  // A key button's job runs on a worker; the panel shows it turning.
  std::optional<LocalKeyTask> key_job;
  // Start Mining reads its files on a worker: what the click decided with.
  struct StartCheck {
    std::string payout;
    bool allow_isolated_regtest = false;
  };
  std::optional<StartCheck> start_check;
  // The payout text changed while "node-identity.json" was being written:
  // the current text is written next.
  bool identity_due = false;
};

// The update check and install.
struct UpdaterState {
  UpdateState state = UpdateState::Idle;
  bool open = false;
  std::string latest_version;
  std::string installer_path;
  std::string identity_key;
  std::string message;
  std::optional<TimePoint> install_deadline;
  bool check_running = false;
  bool check_manual = false;
};

// The camera window.
struct CameraState {
  bool open = false;
  std::vector<std::string> devices;
  std::size_t selected = 0;
  std::string notice;
};

// The payout address's QR code, made on demand and shown for a while.
struct PayoutQr {
  std::optional<TextureHandle> texture;
  std::string address;
  std::optional<TimePoint> visible_until;
};

// The logo, icons and animations loaded at start-up, and the payout QR code.
struct AppImages {
  std::optional<TextureHandle> logo;
  std::optional<TextureHandle> mur_logo;
  std::optional<TextureHandle> mining_off;
  std::optional<TextureHandle> mining_off_white;
  std::optional<TextureHandle> online_icon;
  std::optional<TextureHandle> offline_icon;
  std::optional<GifAnimation> mining_prep;
  std::optional<GifAnimation> mining_prep_white;
  std::optional<GifAnimation> mining_on;
  std::optional<GifAnimation> mining_on_white;
  std::unordered_map<std::string, TextureHandle> icons;
  PayoutQr payout_qr;
};

// Worker result channels; empty when no job of that kind runs.
struct WorkerChannels {
  std::optional<Receiver<BenchmarkResult>> benchmark;
  std::optional<Receiver<TxResult>> send;
  std::optional<Receiver<TxResult>> kns;
  std::optional<Receiver<TxStatusAnswer>> send_status;
  std::optional<Receiver<TxStatusAnswer>> kns_status;
  std::optional<Receiver<RecipientAnswer>> preview;
  std::optional<Receiver<SnapshotResult>> refresh;
  std::optional<Receiver<SnapshotResult>> sync;
  std::optional<Receiver<std::string>> node;
  std::optional<Receiver<UpdateOutcome>> update;
  std::optional<Receiver<LocalKeyAnswer>> local_keys;
  std::optional<Receiver<MiningGateAnswer>> mining_gate;
  std::optional<Receiver<bool>> identity;
};

// The texts the status line, the alert and the notice show.
struct Messages {
  std::string status = "Ready.";
  std::optional<std::string> alert;
  // The alert text as last looked at, and since when it is shown (alert_line).
  std::optional<std::string> alert_seen;
  TimePoint alert_seen_at{};
  // What the start found (a damaged settings file, requests the last close
  // stopped): kept in front of the alerts that follow it until it was read.
  std::optional<std::string> start_alert;
  std::optional<TimePoint> start_alert_since;
  std::optional<std::string> notice;
  std::optional<std::string> benchmark_result;
};

// A settings text being typed: it takes effect when its edit ends.
struct SettingsEdits {
  std::string config_path;
  bool config_path_editing = false;
};

// When the periodic jobs last ran.
struct Timers {
  TimePoint started_at{};
  TimePoint last_refresh_at{};
  TimePoint last_sync_at{};
  TimePoint last_update_check_at{};
  TimePoint tx_status_polled_at{};
};

// Which background jobs run, and what is still to do.
struct RunFlags {
  bool refresh_running = false;
  // A snapshot was asked for at once (after a payment, a mined block, a
  // click) and has not landed yet: the header shows that it is on its way.
  bool snapshot_wanted = false;
  // The build that runs started before that ask: another follows it.
  bool refresh_again = false;
  // Mining starts on open once the first snapshot gave a payout address.
  bool mining_waits_for_snapshot = false;
  bool sync_running = false;
  bool node_started = false;
  // The prefs changed; the next frame logic saves them.
  bool prefs_dirty = false;
};

// What the frame last acted on, to notice a change.
struct LastSeen {
  std::string tip_hash;
  Theme applied_theme = Theme::Dark;
  // The configuration and payout address a snapshot last wrote the node
  // identity file for; none at start, so the first snapshot writes it.
  std::optional<std::string> identity_written;
};

struct DesktopApp {
  explicit DesktopApp(Platform& platform_in) : platform(platform_in) {}
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  Platform& platform;

  // Asked when the window closes: every worker ends soon, an exchange with a
  // peer at its next read. Each worker holds its own reference.
  const std::shared_ptr<p2p::ExchangeStop> jobs_stop = std::make_shared<p2p::ExchangeStop>();
  // The embedded node once started; asked to stop on close. The one handle:
  // a worker is given a share of it as a transaction sink in its job.
  std::shared_ptr<EmbeddedNode> node;
  // What the periodic refresh built from last (made by its first start).
  std::shared_ptr<RefreshInputs> refresh_inputs;

  AppImages images;
  // The miner handle is declared after the worker result channels (last of
  // all) so that it is destroyed first.
  WorkerChannels channels;

  // Settings and model.
  GuiPrefs prefs;
  WalletSnapshot snapshot = placeholder_snapshot();

  Messages messages;

  // Windows and panels, each with its own record.
  SendForm send;
  KnsForm kns;
  MiningState mining;
  UpdaterState updater;
  CameraState camera;
  SettingsEdits edits;

  Timers timers;
  RunFlags flags;
  LastSeen last_seen;

  // Last so that it goes first: dropping it stops the run and joins its
  // coordinator while the rest of the object is still whole.
  std::optional<MinerHandle> miner;
};

// The embedded node as a worker's job holds it: where the transactions it
// stores go; none before the node starts (core/embedded_node.cpp).
std::shared_ptr<const TransactionSink> node_transaction_sink(const DesktopApp& app);

}  // namespace dax::desktop

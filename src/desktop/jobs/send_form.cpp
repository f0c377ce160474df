/*
 * Runs the payment form from typed text to worker start. Each frame, the preview step collects a
 * finished answer and may start one preview worker, while the display function only reads the
 * stored answer. Preview resolutions go through a memo shared with the workers, so an unchanged
 * recipient, configuration and chain file cost no second resolution. Submitting resolves the
 * recipient afresh, checks the amounts and only then opens a submission and starts the payment
 * worker.
 */
#include "jobs/send_form.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "chain/amount.hpp"
#include "chain/storage.hpp"
#include "core/paths.hpp"
#include "jobs/send_worker.hpp"
#include "jobs/wallet_snapshot_build.hpp"
#include "util/text.hpp"
#include "util/u128.hpp"

namespace dax::desktop {
namespace {

constexpr const char* kSendProgress = "Creating, signing, syncing, and relaying transaction...";

// What "chain.json" looked like when a preview was resolved.
struct ChainFileStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type written{};
  friend bool operator==(const ChainFileStamp&, const ChainFileStamp&) = default;
};

// Gives no stamp when either file query fails, for example before the chain file exists. The memo
// lookup requires a stamp, so such a state is never answered from memory.
std::optional<ChainFileStamp> chain_file_stamp(const NodeConfig& config) {
  const std::filesystem::path path = data_file_path(config.node.data_dir, "chain.json");
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto written = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return ChainFileStamp{size, written};
}

}  // namespace

// One remembered resolution. The mutex guards all the other fields, which are replaced together so
// that the result belongs to the stored configuration, text and stamp.
struct RecipientMemo {
  std::mutex lock;
  NodeConfig config;
  std::string recipient;
  std::optional<ChainFileStamp> stamp;
  std::optional<Result<std::string>> result;
};

// Shared ownership lets a preview worker keep using the memo even if the form lets go of it.
std::shared_ptr<RecipientMemo> recipient_memo(SendForm& form) {
  if (!form.memo) form.memo = std::make_shared<RecipientMemo>();
  return form.memo;
}

void open_send_window(DesktopApp& app) {
  app.send.recipient_address.clear();
  open_tx_form(app.send, app.channels.send, kSendProgress, *app.platform.process, app.prefs.config_path);
  if (trim_unicode(app.send.amount).empty()) app.send.amount.assign(1, '0');
}

Result<std::string> resolve_recipient_for_preview(const ProcessHost& process, std::string_view config_path,
                                                  std::string_view recipient, RecipientMemo& memo) {
  auto config = load_app_config(process, config_path);
  if (!config.ok()) return std::move(config).error().context("could not load config");
  const std::optional<ChainFileStamp> stamp = chain_file_stamp(config.value());

  // Held through the resolution: a second caller waits, then can take the result the first one
  // stored.
  std::lock_guard guard(memo.lock);
  // Failures are remembered as well as addresses, so a bad recipient is not resolved again until
  // the text, configuration or chain file changes.
  if (stamp && memo.result && memo.stamp == stamp && memo.recipient == recipient && memo.config == config.value())
    return *memo.result;
  Result<std::string> resolved = resolve_desktop_recipient(process, config_path, recipient);
  // Taken after the load, which may have created the file.
  memo.stamp = chain_file_stamp(config.value());
  memo.config = std::move(config).value();
  memo.recipient = std::string(recipient);
  memo.result = resolved;
  return resolved;
}

std::optional<RecipientPreview> update_recipient_preview(SendForm& form, const ProcessHost& process,
                                                         std::string_view config_path) {
  const std::string_view recipient = trim_unicode(form.recipient);
  // A blank field or a busy form skips resolution and falls through to the stored address, which
  // keeps the address of a running payment on show.
  if (!recipient.empty() && !send_state_busy(form.state)) {
    auto resolved = resolve_recipient_for_preview(process, config_path, recipient, *recipient_memo(form));
    if (!resolved.ok()) {
      form.recipient_address.clear();
      return RecipientPreview{"Address / KNS warning: " + resolved.error().chain(), true};
    }
    form.recipient_address = std::move(resolved).value();
  }
  if (form.recipient_address.empty()) return std::nullopt;
  return RecipientPreview{"Resolved address: " + form.recipient_address, false};
}

namespace {

// The line break separates the parts, so "a" with "bc" and "ab" with "c" give different keys.
std::string preview_key(std::string_view config_path, std::string_view recipient) {
  return std::string(config_path) + '\n' + std::string(recipient);
}

// The address is updated only if the answer still fits the current text and configuration and the
// form is not busy, so a late answer cannot overwrite the address of a payment under way. The
// answer itself is kept regardless, because recipient_preview_shown compares it with the typed
// text again.
void take_preview_answer(SendForm& form, const std::string& config_path, RecipientAnswer answer) {
  form.preview_running = false;
  if (answer.config_path == config_path && answer.recipient == trim_unicode(form.recipient) &&
      !send_state_busy(form.state))
    form.recipient_address = answer.resolved ? answer.text : std::string();
  form.preview = std::move(answer);
}

}  // namespace

void recipient_preview_step(DesktopApp& app) {
  SendForm& form = app.send;
  if (app.channels.preview) {
    auto got = app.channels.preview->try_recv();
    // Anything but empty ends the request, so the channel and the running flag are cleared even
    // when no value came; otherwise no further preview could start.
    if (!got.empty()) {
      app.channels.preview.reset();
      form.preview_running = false;
      if (got.has_value()) take_preview_answer(form, app.prefs.config_path, std::move(*got.value));
    }
  }
  if (!form.open || send_state_busy(form.state) || form.preview_running) return;
  const std::string recipient(trim_unicode(form.recipient));
  if (recipient.empty()) return;
  const std::string asked = preview_key(app.prefs.config_path, recipient);
  // The tip is compared too, because a new block can change what a name resolves to. With "alice"
  // still typed, a new best block hash asks again, while an unchanged one returns here.
  if (asked == form.preview_asked && form.preview_asked_tip == app.snapshot.best_block_hash) return;
  // Recorded before the worker starts, so a failed answer is not asked for again on every frame.
  form.preview_asked = asked;
  form.preview_asked_tip = app.snapshot.best_block_hash;
  form.preview_running = true;
  auto [tx, rx] = make_channel<RecipientAnswer>();
  app.channels.preview.emplace(std::move(rx));
  // The worker gets its own copies of the texts and a share of the memo; it never touches the
  // form, and its answer returns through the channel.
  app.platform.threads.spawn(
      "dax-preview", [tx = std::move(tx), process = app.platform.process, config = app.prefs.config_path, recipient,
                      memo = recipient_memo(form)]() mutable {
        auto resolved = resolve_recipient_for_preview(*process, config, recipient, *memo);
        // Braced initialisers run left to right, so ok() is read before the value is moved out.
        RecipientAnswer answer{recipient, config, resolved.ok(),
                               resolved.ok() ? std::move(resolved).value() : resolved.error().chain()};
        (void)tx.send(std::move(answer));
      });
}

std::optional<RecipientPreview> recipient_preview_shown(const SendForm& form, std::string_view config_path) {
  const std::string_view recipient = trim_unicode(form.recipient);
  if (!recipient.empty() && !send_state_busy(form.state)) {
    // An answer for earlier text or another configuration counts as none, which shows the spinner
    // instead of an outdated address or warning.
    const bool answered =
        form.preview && form.preview->recipient == recipient && form.preview->config_path == config_path;
    if (!answered) return RecipientPreview{"", false, true};
    if (!form.preview->resolved) return RecipientPreview{"Address / KNS warning: " + form.preview->text, true};
  }
  if (form.recipient_address.empty()) return std::nullopt;
  return RecipientPreview{"Resolved address: " + form.recipient_address, false};
}

Status check_send_amounts(std::string_view asset, std::string_view amount, std::string_view fee,
                          std::string_view fee_asset) {
  // Here the amount is fully checked before the fee is parsed, unlike the DAX path below. Amount
  // "0" with fee "x" reports the zero amount for MUR, but the invalid fee for DAX.
  if (ascii_upper(asset) == "MUR") {
    auto units = parse_mur_amount(amount);
    if (!units.ok()) return std::move(units).error().context("invalid MUR amount");
    if (units.value() == 0) return Error("amount must be greater than 0");
    if (ascii_upper(fee_asset) == "MUR") {
      auto fee_units = parse_mur_amount(fee);
      if (!fee_units.ok()) return std::move(fee_units).error().context("invalid MUR fee");
      if (fee_units.value() == 0) return Error("fee must be greater than 0");
    } else {
      auto fee_atoms = parse_coin_amount(fee);
      if (!fee_atoms.ok()) return std::move(fee_atoms).error().context("invalid DAX fee");
      if (fee_atoms.value() == 0) return Error("fee must be greater than 0");
    }
    return success();
  }
  // Both texts are parsed before either is compared with zero.
  auto atoms = parse_coin_amount(amount);
  if (!atoms.ok()) return std::move(atoms).error().context("invalid amount");
  auto fee_atoms = parse_coin_amount(fee);
  if (!fee_atoms.ok()) return std::move(fee_atoms).error().context("invalid fee");
  if (atoms.value() == 0) return Error("amount must be greater than 0");
  if (fee_atoms.value() == 0) return Error("fee must be greater than 0");
  return success();
}

void submit_send_form(DesktopApp& app) {
  // Comes first so that a click during an unreported payment neither alters the fields' outcome
  // nor starts a second payment.
  if (follow_unreported_result(app.send, app.channels.send, kSendProgress)) return;
  std::string config_path = app.prefs.config_path;
  std::string recipient(trim_unicode(app.send.recipient));
  std::string amount(trim_unicode(app.send.amount));
  std::string fee(trim_unicode(app.send.fee));
  std::string asset = ascii_upper(trim_unicode(app.send.asset));
  std::string fee_asset = ascii_upper(trim_unicode(app.send.fee_asset));

  auto resolved = resolve_desktop_recipient(*app.platform.process, config_path, recipient);
  if (!resolved.ok()) return fail_tx_form(app.send, resolved.error().chain());
  // Stored for display only: the job carries the typed recipient, and the worker resolves it
  // again.
  app.send.recipient_address = std::move(resolved).value();
  if (Status checked = check_send_amounts(asset, amount, fee, fee_asset); !checked.ok())
    return fail_tx_form(app.send, checked.error().chain());

  // Reached only after every check passed, so a rejected form never opens a submission. The texts
  // can be moved because nothing below reads them.
  SendJob job{begin_tx_submission(app.send, app.channels.send, kSendProgress),
              std::move(config_path),
              std::move(recipient),
              std::move(amount),
              std::move(fee),
              std::move(asset),
              std::move(fee_asset),
              app.jobs_stop,
              node_transaction_sink(app)};
  spawn_tx_worker(app.platform, "dax-send", std::move(job), &run_send_job);
}

}  // namespace dax::desktop

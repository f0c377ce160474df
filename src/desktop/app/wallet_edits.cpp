/*
 * Changes the payout address and the local mining keys on behalf of the wallet controls. Edits
 * that need no file work act at once, while creating and deleting keys share one worker slot, made
 * of the local_keys channel and mining.key_job. The worker's answer is picked up later by polling,
 * which frees the slot and then updates the texts and asks for a new snapshot.
 */
#include "app/wallet_edits.hpp"

#include <utility>

#include <fmt/format.h>

#include "app/mining_run.hpp"
#include "app/payout_qr.hpp"
#include "app/wallet_refresh.hpp"
#include "jobs/local_keys.hpp"
#include "wallet/key_creation.hpp"

namespace dax::desktop {

namespace {

// The receiver and key_job are set before the thread starts. The worker gets copies of the task
// and path and never the application object, which belongs to the window thread.
void start_local_key_job(DesktopApp& app, LocalKeyTask task) {
  auto [tx, rx] = make_channel<LocalKeyAnswer>();
  app.channels.local_keys.emplace(std::move(rx));
  app.mining.key_job = task;
  app.platform.threads.spawn(
      "dax-local-keys", [job = LocalKeyJob{std::move(tx), task, app.prefs.config_path},
                         process = app.platform.process]() mutable { run_local_key_job(*process, std::move(job)); });
}

void take_created_key(DesktopApp& app, const LocalKeyAnswer& answer) {
  if (!answer.ok) {
    app.messages.alert = "Could not create address: " + answer.error;
    return;
  }
  app.prefs.payout_address = answer.address;
  app.flags.prefs_dirty = true;
  publish_payout_address(app);
  app.messages.notice = "Created local mining address: " + answer.address;
  app.messages.status = "Local v1 mining address created.";
  request_wallet_snapshot(app);
}

void take_deleted_keys(DesktopApp& app, const LocalKeyAnswer& answer) {
  if (!answer.ok) {
    app.messages.alert = "Could not delete local private keys: " + answer.error;
    return;
  }
  // The confirmation is used up only by a successful deletion; after a failure it stands.
  app.mining.delete_keys_confirmed = false;
  app.messages.notice = fmt::format(
      "Deleted {} local private key(s) from wallet.json. Payout address text was left unchanged.", answer.removed);
  app.messages.status = "Local private keys deleted.";
  request_wallet_snapshot(app);
}

}  // namespace

void payout_address_edited(DesktopApp& app) {
  app.flags.prefs_dirty = true;
  publish_payout_address(app);
  forget_payout_qr(app.images.payout_qr);
}

void create_local_mining_address(DesktopApp& app) {
  // A second job would replace the receiver and lose the first job's answer.
  if (app.mining.key_job) return;
  if (app.prefs.confirm_plaintext_wallet_risk) grant_plaintext_key_consent_for_process();
  start_local_key_job(app, LocalKeyTask::Create);
}

void use_wallet_default_address(DesktopApp& app) {
  if (app.snapshot.default_address.empty()) {
    app.messages.alert = "Wallet has no default address yet.";
    return;
  }
  app.prefs.payout_address = app.snapshot.default_address;
  app.flags.prefs_dirty = true;
  publish_payout_address(app);
}

void delete_local_private_keys(DesktopApp& app) {
  if (app.miner) {
    app.messages.alert = "Stop mining before deleting local private keys.";
    return;
  }
  if (app.mining.key_job) return;
  start_local_key_job(app, LocalKeyTask::Delete);
}

void take_local_key_answer(DesktopApp& app) {
  if (!app.channels.local_keys) return;
  Received<LocalKeyAnswer> got = app.channels.local_keys->try_recv();
  // Empty means the worker is still busy, so the slot stays taken. A disconnection goes on to free
  // it, or the key buttons would stay blocked after a worker that ended without an answer.
  if (got.empty()) return;
  app.channels.local_keys.reset();
  app.mining.key_job.reset();
  if (!got.has_value()) return;
  // The answer carries its own task, since key_job has already been cleared.
  if (got.value->task == LocalKeyTask::Create) return take_created_key(app, *got.value);
  take_deleted_keys(app, *got.value);
}

}  // namespace dax::desktop

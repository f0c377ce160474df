/*
 * Changes the payout address and the wallet file on behalf of the panel and caches the QR texture.
 * Each address change marks the preferences dirty and writes the miner identity. Wallet changes
 * load, edit and save under one storage hold; the window state and success messages follow only
 * after the save succeeded, and then a new wallet snapshot is requested.
 */
#include "app/mining_panel_actions.hpp"

#include "chain/storage.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>

#include <fmt/format.h>

#include "app/mining_run.hpp"
#include "app/wallet_refresh.hpp"
#include "consensus/chain_store.hpp"
#include "core/paths.hpp"
#include "mining/worker_plan.hpp"
#include "model/qr_image.hpp"
#include "util/text.hpp"
#include "wallet/key_creation.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::desktop {

namespace {

constexpr std::chrono::seconds kQrLinger{1};

// Each step returns its error at once, so a failure before the save leaves the stored wallet as it
// was.
Result<WalletKey> add_local_key(const ProcessHost& process, const std::string& config_path) {
  const NodeConfig config = DAX_TRY(load_app_config(process, config_path));
  const std::shared_ptr<const ChainState> chain =
      DAX_TRY(load_chain_state_shared(config).context(chain_file_path(config)));
  // Load to save under the storage hold: a key another writer adds meanwhile stays.
  const StorageHold hold = DAX_TRY(StorageHold::acquire(config.node.data_dir));
  WalletFile wallet = DAX_TRY(load_wallet(hold, config).context(wallet_file_path(config)));
  const std::size_t blocks = chain->blocks.size();
  // The first block has height 0, so 5 blocks give height 4. An empty chain gives 0, where 0 - 1
  // would wrap to a huge number.
  const auto height = static_cast<std::uint32_t>(blocks == 0 ? 0 : blocks - 1);
  WalletKey key = DAX_TRY(generate_wallet_key(wallet, config, kLocalKeyLabel, height));
  DAX_TRY_STATUS(save_wallet(hold, config, wallet));
  return key;
}

// The number of keys removed.
Result<std::size_t> remove_local_keys(const ProcessHost& process, const std::string& config_path) {
  const NodeConfig config = DAX_TRY(load_app_config(process, config_path));
  const StorageHold hold = DAX_TRY(StorageHold::acquire(config.node.data_dir));
  WalletFile wallet = DAX_TRY(load_wallet(hold, config).context(wallet_file_path(config)));
  const std::size_t removed = wallet.keys.size();
  wallet.keys.clear();
  // An index kept here would point at a key that no longer exists.
  wallet.default_index.reset();
  DAX_TRY_STATUS(save_wallet(hold, config, wallet));
  return removed;
}

}  // namespace

void payout_address_edited(DesktopApp& app) {
  app.flags.prefs_dirty = true;
  save_payout_as_miner_address(app);
  app.images.payout_qr.address.clear();
  app.images.payout_qr.texture.reset();
}

void keep_payout_qr_visible(DesktopApp& app) {
  app.images.payout_qr.visible_until = app.platform.clock.now() + kQrLinger;
}

bool payout_qr_due(const DesktopApp& app) { return payout_qr_due(app.images.payout_qr, app.platform.clock.now()); }

// The end is inclusive: with the pointer last seen at 10 s, the pop-up shows up to and including
// 11 s. An unset time means not shown.
bool payout_qr_due(const PayoutQr& qr, TimePoint now) { return qr.visible_until && now <= *qr.visible_until; }

std::optional<TextureHandle> payout_qr_image(DesktopApp& app) {
  return payout_qr_image(app.images.payout_qr, app.platform.textures, app.prefs.payout_address);
}

std::optional<TextureHandle> payout_qr_image(PayoutQr& qr, TextureHost& textures, std::string_view payout_address) {
  const std::string_view address = trim_unicode(payout_address);
  if (address.empty()) return std::nullopt;
  // Comparing the address makes the cache notice changes that did not go through
  // payout_address_edited, such as a newly created local address.
  if (qr.texture && address == qr.address) return qr.texture;
  const std::optional<QrImage> image = encode_qr_image(address);
  if (!image) return std::nullopt;
  // Nearest filtering keeps the edges of the code's squares sharp when the picture is scaled.
  std::optional<TextureHandle> texture = textures.register_rgba(qr_texture_name(address), image->side, image->side,
                                                                image->rgba.data(), TextureFilter::Nearest);
  if (!texture) return std::nullopt;
  // Replaced only after registration succeeded, so a failure there leaves the earlier picture
  // cached. The address is stored as its own string because the view points into the caller's
  // text.
  qr.texture = texture;
  qr.address = std::string(address);
  return texture;
}

void create_local_mining_address(DesktopApp& app) {
  // Comes before the key work so that the consent is in force when the key is made and saved.
  if (app.prefs.confirm_plaintext_wallet_risk) grant_plaintext_key_consent_for_process();
  const Result<WalletKey> key = add_local_key(*app.platform.process, app.prefs.config_path);
  // On failure the payout address and preferences stay untouched.
  if (!key.ok()) {
    app.messages.alert = "Could not create address: " + key.error().chain();
    return;
  }
  app.prefs.payout_address = key->address;
  app.flags.prefs_dirty = true;
  save_payout_as_miner_address(app);
  app.messages.notice = "Created local mining address: " + key->address;
  app.messages.status = "Local v1 mining address created.";
  request_wallet_snapshot(app);
}

void use_wallet_default_address(DesktopApp& app) {
  if (app.snapshot.default_address.empty()) {
    app.messages.alert = "Wallet has no default address yet.";
    return;
  }
  app.prefs.payout_address = app.snapshot.default_address;
  app.flags.prefs_dirty = true;
  save_payout_as_miner_address(app);
}

void delete_local_private_keys(DesktopApp& app) {
  // The handle outlives the click on stop: it goes when the run's end event is drained, so
  // deletion is refused until then.
  if (app.miner) {
    app.messages.alert = "Stop mining before deleting local private keys.";
    return;
  }
  const Result<std::size_t> removed = remove_local_keys(*app.platform.process, app.prefs.config_path);
  if (!removed.ok()) {
    app.messages.alert = "Could not delete local private keys: " + removed.error().chain();
    return;
  }
  // Cleared only on success: another deletion needs a new confirmation, while a failed one can be
  // tried again.
  app.mining.delete_keys_confirmed = false;
  app.messages.notice = fmt::format(
      "Deleted {} local private key(s) from wallet.json. Payout address text was left unchanged.", removed.value());
  app.messages.status = "Local private keys deleted.";
  request_wallet_snapshot(app);
}

std::string cpu_plan_text(unsigned processors, std::uint8_t cpu_percent) {
  const unsigned n = std::max(processors, 1U);
  const WorkerPlan plan = plan_cpu_workers(n, cpu_percent);
  return fmt::format("Plan: {}/{} worker(s), {}% duty", plan.workers, n, plan.duty);
}

}  // namespace dax::desktop

/*
 * Builds the application object and brings it to the point where the first frame can be drawn.
 * create_desktop_app works through its steps in order, while sounds and the wallet snapshot are
 * started there and finish on other threads. A picture that fails to load does not stop the start.
 * The later steps rest on the earlier ones: the payout address is settled and written before the
 * node starts, and the node is started before mining. read_startup_prefs and
 * start_first_chain_load need just the platform and the preferences, so both can run before the
 * object exists.
 */
#include "app/startup.hpp"

#include <chrono>
#include <fmt/format.h>

#include "app/mining_run.hpp"
#include "app/textures.hpp"
#include "app/update_install.hpp"
#include "app/wallet_refresh.hpp"
#include "core/embedded_node.hpp"
#include "core/paths.hpp"
#include "core/prefs_store.hpp"
#include "core/sounds.hpp"
#include "jobs/cameras.hpp"
#include "jobs/tx_submission.hpp"
#include "model/language.hpp"
#include "store/chain_store.hpp"
#include "updater/updater.hpp"
#include "util/text.hpp"

namespace dax::desktop {
namespace {

using std::chrono::seconds;

// Every loader returns an optional, so a missing or unreadable file leaves its field empty and the
// next picture is still tried; code that draws these must check the field first.
void load_images(DesktopApp& app) {
  TextureHost& tex = app.platform.textures;
  const ProcessHost& proc = *app.platform.process;
  app.images.logo = load_png_texture(tex, proc, "assets/daxium-coin-logo.png", "daxium-coin-logo");
  app.images.mur_logo = load_png_texture(tex, proc, "assets/mur-coin-logo.png", "mur-coin-logo");
  app.images.mining_off = load_png_texture(tex, proc, "assets/mining-off.png", "mining-off");
  app.images.mining_off_white = load_png_texture(tex, proc, "assets/mining-off-white.png", "mining-off-white");
  app.images.mining_prep = load_gif_frames(tex, proc, "assets/mining-prep.gif", "mining-prep");
  app.images.mining_prep_white = load_gif_frames(tex, proc, "assets/mining-prep-white.gif", "mining-prep-white");
  app.images.mining_on = load_gif_frames(tex, proc, "assets/mining-on.gif", "mining-on");
  app.images.mining_on_white = load_gif_frames(tex, proc, "assets/mining-on-white.gif", "mining-on-white");
  app.images.online_icon = load_png_texture(tex, proc, "assets/online.png", "online-icon");
  app.images.offline_icon = load_png_texture(tex, proc, "assets/offline.png", "offline-icon");
}

// A file that does not load adds no entry, so a lookup in the icon map must allow for an absent
// key. The key is also part of the texture's name: "cpu" is registered as "ui-icon-cpu".
void load_icon(DesktopApp& app, const std::string& key, const std::string& file) {
  auto texture = load_png_texture(app.platform.textures, *app.platform.process, file, fmt::format("ui-icon-{}", key));
  if (texture) app.images.icons.emplace(key, *texture);
}

void load_icons(DesktopApp& app) {
  for (std::string_view name : icon_names()) {
    // Each name stands for two files: "cpu" loads assets/cpu.png under the key "cpu" and
    // assets/cpu-white.png under "cpu-white". A new name therefore needs both pictures.
    for (const std::string& variant : {std::string(name), fmt::format("{}-white", name)}) {
      load_icon(app, variant, fmt::format("assets/{}.png", variant));
    }
  }
  for (const LanguageInfo& info : all_languages()) {
    // The key and the file name come from different fields: the map is searched by flag_key, while
    // the picture is found by the language's code.
    load_icon(app, std::string(info.flag_key), fmt::format("assets/flags/{}.png", info.code));
  }
}

// This run's preferences, and the theme they name as the one last applied.
void adopt_startup_prefs(DesktopApp& app, GuiPrefs prefs) {
  app.prefs = std::move(prefs);
  // Read from app.prefs because the parameter has just been moved from.
  app.last_seen.applied_theme = app.prefs.theme;
}

// The theme and its style; the fonts are the window's, built before this.
void apply_stored_theme(DesktopApp& app) { app.platform.window.apply_theme(app.prefs.theme); }

}  // namespace

LoadedGuiPrefs read_startup_prefs(const Platform& platform) {
  LoadedGuiPrefs loaded = load_gui_prefs(*platform.process, platform.env);
  // Applied after the load, so the command line wins over the stored path; without the argument
  // the stored path stays.
  if (auto config_arg = find_config_arg(platform.process->arguments())) loaded.prefs.config_path = *config_arg;
  return loaded;
}

void start_first_chain_load(Platform& platform, const GuiPrefs& prefs) {
  // The closure holds its own copies of the process handle and the path, so it does not refer to
  // the caller's platform or preferences, which may change or go while the thread runs.
  platform.threads.spawn("dax-first-load", [process = platform.process, config_path = prefs.config_path] {
    // A failure is the first snapshot's to report.
    auto config = load_app_config(*process, config_path);
    // The loaded state is dropped here on purpose: the call is made for what it leaves in the
    // shared cache, and a configuration that does not load ends the thread quietly.
    if (config.ok()) (void)load_chain_state_shared(config.value());
  });
}

const std::vector<std::string_view>& icon_names() {
  // Built once, on the first call, and kept for the program's life, so the returned reference
  // stays valid; the views point at string literals.
  static const std::vector<std::string_view> names{"mining-controls",
                                                   "start-mining",
                                                   "stop-mining",
                                                   "cpu",
                                                   "gpu",
                                                   "wallet-address",
                                                   "send",
                                                   "success",
                                                   "failed",
                                                   "dax",
                                                   "mur",
                                                   "register-dax",
                                                   "danger-zone",
                                                   "delete-local-private-keys",
                                                   "benchmark",
                                                   "settings",
                                                   "dark",
                                                   "light",
                                                   "sync",
                                                   "live-chain-data",
                                                   "network",
                                                   "height",
                                                   "best-block",
                                                   "mempool-tx",
                                                   "spendable",
                                                   "immature",
                                                   "total-wallet",
                                                   "wallet-keys",
                                                   "coinbase-maturity",
                                                   "block-target",
                                                   "next-reward",
                                                   "halving-interval",
                                                   "pow-bits",
                                                   "p2p-peers",
                                                   "kns",
                                                   "data-dir",
                                                   "miner-telemetry",
                                                   "hashrate",
                                                   "total-hashes",
                                                   "cpu-workers",
                                                   "duty",
                                                   "target-block",
                                                   "peers-block-stream",
                                                   "web-map",
                                                   "list",
                                                   "peers-other-miners",
                                                   "recent-global-blocks",
                                                   "your-pending-mined-block",
                                                   "your-confirmed-mined-block",
                                                   "updates-available",
                                                   "check-now",
                                                   "install-and-restart",
                                                   "online",
                                                   "offline",
                                                   "qr",
                                                   "qr-scan"};
  return names;
}

std::unique_ptr<DesktopApp> create_desktop_app(Platform& platform) {
  return create_desktop_app(platform, read_startup_prefs(platform));
}

std::unique_ptr<DesktopApp> create_desktop_app(Platform& platform, LoadedGuiPrefs loaded) {
  auto app = std::make_unique<DesktopApp>(platform);
  adopt_startup_prefs(*app, std::move(loaded.prefs));
  apply_stored_theme(*app);
  // On their own thread: opening the audio device may take a while.
  spawn_preload_sounds(platform);
  // Built on a worker: the window shows at once and the balances follow. It
  // starts before the pictures are decoded, which its chain load outlasts.
  request_wallet_snapshot(*app);

  const auto now = platform.clock.now();
  // Set back so that 10 seconds already count as passed: with the clock at 100 s the stamp reads
  // 90 s, and the first status poll comes sooner than it would after a fresh stamp.
  app->timers.tx_status_polled_at = now - seconds(10);

  load_images(*app);
  load_icons(*app);

  // The clock is read again because decoding the pictures took time, and the start time should not
  // include it. With the clock now at 100 s, the last synchronisation reads 85 s and the last
  // update check 40 s.
  const auto later = platform.clock.now();
  app->timers.last_sync_at = later - seconds(15);
  app->timers.started_at = later;
  app->timers.last_update_check_at = later - seconds(60);

  app->camera.devices = list_camera_devices();

  // A damaged settings file is what the user must read first.
  if (loaded.alert) app->messages.alert = std::move(loaded.alert);
  // What the last close stopped before it was signed.
  if (std::optional<std::string> unsent = take_unsent_requests(*app->platform.process)) {
    // Both messages are kept, the settings alert in front, since the alert is a single text and a
    // plain assignment would lose the first one.
    app->messages.alert = app->messages.alert ? *app->messages.alert + " " + *unsent : *unsent;
  }
  // The update check and the node may have their own alerts within a second.
  app->messages.start_alert = app->messages.alert;

  // Switched off at each start, whatever the preferences file says.
  app->prefs.pace_to_target_spacing = false;
  normalize_update_settings(*app);
  show_refused_install(*app);
  remove_unfinished_download(*app);

  // A payout address of nothing but blanks counts as missing. The snapshot requested above is
  // built on a worker, so its default address may still be empty here, and the payout then stays
  // blank for now.
  if (trim_unicode(app->prefs.payout_address).empty() && !app->snapshot.default_address.empty()) {
    app->prefs.payout_address = app->snapshot.default_address;
  }
  // Runs on this thread and before the node is started below, so the write is over by the time the
  // node starts.
  save_payout_as_miner_address(*app);

  // Until setup is complete neither the node nor mining starts, even when the preferences ask for
  // mining on opening.
  if (app->prefs.setup_complete) {
    start_embedded_node(*app);
    if (app->prefs.start_mining_on_open) {
      // Trimmed like the check above, so an address of spaces makes mining wait instead of
      // starting it without a payout.
      if (!trim_unicode(app->prefs.payout_address).empty()) {
        start_mining(*app);
      } else {
        // The wallet's default address comes with the first snapshot.
        app->flags.mining_waits_for_snapshot = true;
      }
    }
  } else {
    app->messages.status = "Setup wizard ready.";
  }
  return app;
}

}  // namespace dax::desktop

/*
 * Repairs the update preferences and starts a check on its own thread. Starting one first
 * normalizes the preferences, then copies what the thread needs into a job and keeps the receiving
 * end of a new channel in the application, where the outcome arrives. The check_running flag
 * guards this path: while it is set, a further start does nothing.
 */
#include "updater/updater.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "core/paths.hpp"
#include "model/version.hpp"
#include "updater/curl_transport.hpp"
#include "updater/update_check.hpp"
#include "updater/updater_services.hpp"
#include "updater/verified_installer.hpp"
#include "util/text.hpp"

namespace dax::desktop {

namespace {

// Installer addresses of earlier releases, and any testnet address, give way
// to the default manifest.
bool needs_default_address(std::string_view trimmed) {
  // The file name is matched on whatever host, but only in this exact spelling.
  if (trimmed.empty() || trimmed.ends_with("/DAX-Doza-Latest.exe") ||
      trimmed.find("/testnet/") != std::string_view::npos) {
    return true;
  }
  // The second comparison ignores ASCII case over the whole address, so a path ending in
  // "/dax-doza-latest.exe" on the update host is caught here although the test above let it
  // through.
  const std::string server = fmt::format("https://{}", build::kUpdateHost);
  const std::string lower = ascii_lower(trimmed);
  constexpr std::array<std::string_view, 3> kOldPaths = {"/DAX-Doza-Latest.exe", "/mainnet/DAX-Doza-Latest.exe",
                                                         "/testnet/DAX-Doza-Latest.exe"};
  for (const auto path : kOldPaths) {
    if (lower == ascii_lower(server + std::string(path))) return true;
  }
  return false;
}

bool automatic_checks_allowed(const GuiPrefs& prefs) {
  return prefs.setup_complete && prefs.auto_check_updates && prefs.auto_download_updates;
}

}  // namespace

void normalize_update_address(DesktopApp& app) {
  GuiPrefs& prefs = app.prefs;
  if (needs_default_address(trim_unicode(prefs.update_url))) {
    prefs.update_url = default_update_url();
    app.flags.prefs_dirty = true;
  }
  prefs.pace_to_target_spacing = false;
}

void normalize_update_settings(DesktopApp& app) {
  GuiPrefs& prefs = app.prefs;
  normalize_update_address(app);
  // One switch that is off turns all three on again; when all are on already, this step does not
  // mark the preferences dirty.
  if (!prefs.auto_check_updates || !prefs.auto_download_updates || !prefs.auto_install_updates) {
    prefs.auto_check_updates = true;
    prefs.auto_download_updates = true;
    prefs.auto_install_updates = true;
    app.flags.prefs_dirty = true;
  }
}

UpdaterServices default_updater_services() { return {std::make_shared<CurlTransport>(), builtin_update_trust()}; }

UpdaterServices updater_services_of(const Platform& platform) {
  return platform.updater ? *platform.updater : default_updater_services();
}

void check_for_updates(DesktopApp& app, bool manual, const UpdaterServices& services) {
  // A second check would replace the receiver that the running one reports to.
  if (app.updater.check_running) return;
  // The user's click keeps the switches the user just set in the same window.
  if (manual) {
    normalize_update_address(app);
  } else {
    normalize_update_settings(app);
  }
  // For an automatic check the switches were turned on just above, so setup_complete decides here.
  if (!manual && !automatic_checks_allowed(app.prefs)) return;
  const std::string url(trim_unicode(app.prefs.update_url));
  if (url.empty()) return;

  std::optional<ReadyRelease> ready;
  // Read before the state becomes Checking below, which would hide that an installer was ready. A
  // Ready state without a path counts as no ready release.
  if (app.updater.state == UpdateState::Ready && !app.updater.installer_path.empty()) {
    ready = ReadyRelease{app.updater.latest_version, app.updater.installer_path};
  }
  app.updater.check_running = true;
  app.updater.check_manual = manual;
  app.updater.state = UpdateState::Checking;
  app.updater.message = fmt::format("Checking {} for DAX Doza updates...", url);

  auto [sender, receiver] = make_channel<UpdateOutcome>();
  app.channels.update = std::move(receiver);
  // The values go in by position and several neighbours are strings, so their order must follow
  // the fields of UpdateJob.
  UpdateJob job{std::move(sender),
                url,
                kAppVersion,
                app.updater.identity_key,
                resolve_app_path(*app.platform.process, kInstallerFile),
                std::move(ready),
                services.trust,
                services.transport};
  // The lambda owns the job, so the thread does not depend on the caller's services staying alive.
  app.platform.threads.spawn("dax-update", [job = std::move(job)] { update_check_thread(job); });
  app.timers.last_update_check_at = app.platform.clock.now();
}

void check_for_updates(DesktopApp& app, bool manual) {
  check_for_updates(app, manual, updater_services_of(app.platform));
}

}  // namespace dax::desktop

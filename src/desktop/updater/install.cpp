// Installing a ready update: the program hands over to the relaunch script
// and ends. Any failure is shown and ends the countdown, so an install that
// cannot start is neither hidden nor retried every frame.
#include <fmt/format.h>

#include "app/paths.hpp"
#include "app/prefs_store.hpp"
#include "mining/mining_run.hpp"
#include "platform/files.hpp"
#include "updater/relaunch.hpp"
#include "updater/updater_services.hpp"
#include "updater/verified_installer.hpp"
#include "util/text.hpp"

namespace dax::desktop {

namespace {

// Does everything that can fail before the spawn: finds the program's paths, writes the script,
// checks the installer and only then builds the argument vector.
Result<std::vector<std::string>> prepare_relaunch(DesktopApp& app, const std::string& installer,
                                                  const UpdateTrust& trust) {
  ProcessHost& process = *app.platform.process;
  const auto executable = process.executable_path();
  if (!executable) return Error("current exe unavailable");
  const std::string folder = platform::parent_directory(*executable);
  if (folder.empty()) return Error("missing current exe dir");
  const std::string config_path = locate_app_file(process, app.prefs.config_path);
  const std::string script = resolve_app_path(process, kRelaunchScriptFile);
  // The script's folder may not exist yet, so it is created before the write. Mode 0700 keeps the
  // script to its owner.
  DAX_TRY_STATUS(platform::create_directories(platform::parent_directory(script)));
  DAX_TRY_STATUS(platform::write_file(script, relaunch_script_text(), 0700));
  // The file on disk is checked again here, against the version on offer, because it may have
  // changed since the update became ready.
  DAX_TRY_STATUS(verify_installer_on_disk(installer, app.latest_version, trust).context("installer verification failed"));
  return relaunch_argv(script, installer, folder, *executable, config_path);
}

// Returns only when it fails.
Error install_and_exit(DesktopApp& app, const UpdateTrust& trust) {
  const std::string installer(trim_unicode(app.installer_path));
  // An empty path counts as not existing without asking the file system, and a failed lookup is
  // reported the same way as an absent file.
  const auto exists = installer.empty() ? Result<bool>(false) : platform::path_exists(installer);
  if (!exists.ok() || !exists.value()) return Error(fmt::format("downloaded installer not found: {}", installer));

  // State and message are set before the slower steps; if one fails, install_update_and_restart
  // replaces both.
  app.update_state = UpdateState::Installing;
  app.update_message = fmt::format("Installing DAX Doza {} and restarting...", app.latest_version);
  // Mining is stopped and the preferences saved before the hand-over, because no code here runs
  // after exit_process.
  stop_mining(app);
  save_gui_prefs(app);

  auto argv = prepare_relaunch(app, installer, trust);
  if (!argv.ok()) return std::move(argv).error();
  Status started = app.platform.process->spawn_detached(argv.value());
  if (!started.ok()) return std::move(started).error().context("spawn updater launcher");
  app.platform.process->exit_process(0);
  return Error("the program did not end");  // exit_process does not return
}

}  // namespace

Error install_update_and_restart(DesktopApp& app, const UpdateTrust& trust) {
  // A successful install ends the process inside this call, so the lines below run only for a
  // failure.
  Error error = install_and_exit(app, trust);
  app.update_state = UpdateState::Failed;
  app.update_message = error.chain();
  app.alert = fmt::format("Update install failed: {}", error.chain());
  app.install_deadline.reset();
  return error;
}

}  // namespace dax::desktop

// Installing a ready update: the program hands over to the relaunch script
// and ends. Any failure is shown and ends the countdown, so an install that
// cannot start is neither hidden nor retried every frame.
#include "app/update_install.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/mining_run.hpp"
#include "core/paths.hpp"
#include "core/prefs_store.hpp"
#include "platform/files.hpp"
#include "updater/relaunch.hpp"
#include "updater/updater_services.hpp"
#include "updater/verified_installer.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"

namespace dax::desktop {

namespace {

// A folder only this user can enter, made fresh for one install.
Result<std::string> make_private_folder(const std::string& parent) {
  // The template must be a writable string: mkdtemp replaces the six X's in place, so on success
  // the same string holds the path of the folder it made. The parent has to exist already.
  std::string pattern = parent + "/install-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return os_error(errno).context(fmt::format("could not create a folder in {}", parent));
  }
  return pattern;
}

// The installer and its statement copied into `folder`; the copy is what the
// script runs, so a change to the kept file after this check never runs.
Result<std::string> private_installer_copy(const std::string& installer, const std::string& folder) {
  // Only the file name is carried over: "/kept/setup" copied into "/work/install-Ab12Cd" becomes
  // "/work/install-Ab12Cd/setup".
  const std::string copy = folder + "/" + std::filesystem::path(installer).filename().string();
  std::error_code failure;
  std::filesystem::copy_file(installer, copy, failure);
  // Each step runs only while `failure` is clear, so the first error is the one reported. The
  // statement goes to the path derived from the copy, not from the kept file, so that the two stay
  // together.
  if (!failure) std::filesystem::copy_file(statement_path_for(installer), statement_path_for(copy), failure);
  // Replaces the copied mode with read, write and execute for the owner alone, whatever the kept
  // file allowed.
  if (!failure) std::filesystem::permissions(copy, std::filesystem::perms::owner_all, failure);
  if (failure) return Error(failure.message()).context(fmt::format("could not copy {}", installer));
  return copy;
}

// Removes the private folder unless the script took it over.
class PrivateFolder {
 public:
  explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
  // Not copyable, since two owners of one path would each try to remove it.
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    // The error_code form keeps a failed removal from throwing out of the destructor; what could
    // not be removed stays behind.
    std::error_code ignored;
    if (!handed_over_) std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::string& path() const { return path_; }
  void hand_over() { handed_over_ = true; }

 private:
  std::string path_;
  bool handed_over_ = false;
};

// Gathers what the script is told on its command line. `sha256` has to be the hash of the same
// copy that `installer_copy` names.
Result<RelaunchInputs> relaunch_inputs(DesktopApp& app, const std::string& installer_copy, std::string sha256) {
  ProcessHost& process = *app.platform.process;
  const auto executable = process.executable_path();
  if (!executable) return Error("current exe unavailable");
  const std::string folder = platform::parent_directory(*executable);
  if (folder.empty()) return Error("missing current exe dir");
  // The values match the fields by position. The last one is the path show_refused_install reads
  // at a later start, so both must keep using kInstallFailureFile.
  return RelaunchInputs{installer_copy,    folder,
                        *executable,       locate_app_file(process, app.prefs.config_path),
                        std::move(sha256), resolve_app_path(process, kInstallFailureFile)};
}

// The script is written on each install rather than reused, and 0700 lets its owner run it. The
// caller also places the private folder beside it, relying on the directory made here.
Result<std::string> write_relaunch_script(const ProcessHost& process) {
  const std::string script = resolve_app_path(process, kRelaunchScriptFile);
  DAX_TRY_STATUS(platform::create_directories(platform::parent_directory(script)));
  DAX_TRY_STATUS(platform::write_file(script, relaunch_script_text(), 0700));
  return script;
}

// The order matters: check the kept installer, write the script, copy, check the copy, spawn. A
// failure at a step after the folder is made returns early, and the destructor of `folder` then
// removes the copy.
Status start_relaunch(DesktopApp& app, const std::string& installer, const UpdateTrust& trust) {
  // An installer that fails here is refused before a script or folder is written.
  DAX_TRY(
      verify_installer_on_disk(installer, app.updater.latest_version, trust).context("installer verification failed"));
  const std::string script = DAX_TRY(write_relaunch_script(*app.platform.process));
  PrivateFolder folder(DAX_TRY(make_private_folder(platform::parent_directory(script))));
  const std::string copy = DAX_TRY(private_installer_copy(installer, folder.path()));
  // The check is repeated on the copy because that is the file that will run, and the hash handed
  // to the script comes from this second check.
  std::string sha256 = DAX_TRY(
      verify_installer_on_disk(copy, app.updater.latest_version, trust).context("installer verification failed"));
  const RelaunchInputs inputs = DAX_TRY(relaunch_inputs(app, copy, std::move(sha256)));
  Status started = app.platform.process->spawn_detached(relaunch_argv(script, inputs));
  if (!started.ok()) return std::move(started).error().context("spawn updater launcher");
  // Only once the script has started. Without this call the destructor would delete the copy at
  // return, while the script still needs it.
  folder.hand_over();
  return success();
}

// Returns only when it fails.
Error install_and_exit(DesktopApp& app, const UpdateTrust& trust) {
  const std::string installer(trim_unicode(app.updater.installer_path));
  // An empty path counts as not found without asking the file system; an error from the look-up is
  // reported the same way.
  const auto exists = installer.empty() ? Result<bool>(false) : platform::path_exists(installer);
  if (!exists.ok() || !exists.value()) return Error(fmt::format("downloaded installer not found: {}", installer));

  app.updater.state = UpdateState::Installing;
  app.updater.message = fmt::format("Installing DAX Doza {} and restarting...", app.updater.latest_version);
  // Both calls come before the launch because nothing after exit_process runs. If the launch then
  // fails, mining stays stopped: nothing here starts it again.
  stop_mining(app);
  save_gui_prefs(app);

  Status started = start_relaunch(app, installer, trust);
  if (!started.ok()) return std::move(started).error();
  app.platform.process->exit_process(0);
  return Error("the program did not end");  // exit_process does not return
}

}  // namespace

void show_refused_install(DesktopApp& app) {
  const std::string path = resolve_app_path(*app.platform.process, kInstallFailureFile);
  auto text = platform::read_file(path);
  // No readable file means there is nothing to report, and the start goes on without an alert.
  if (!text.ok()) return;
  const std::string reason(trim_unicode(text.value()));
  // A file holding only white space still raises an alert, with the general text in place of a
  // reason.
  app.messages.alert = fmt::format("Update install failed: {}", reason.empty() ? kInstallerChangedText : reason);
  (void)platform::remove_file(path);
}

// Only the partial files are touched; a completed installer and its statement stay.
void remove_unfinished_download(const DesktopApp& app) {
  const std::string installer = resolve_app_path(*app.platform.process, kInstallerFile);
  (void)platform::remove_file(download_path_for(installer));
  (void)platform::remove_file(statement_path_for(installer) + ".part");
}

Error install_update_and_restart(DesktopApp& app, const UpdateTrust& trust) {
  // Control comes back only with an error, so everything below handles failure.
  Error error = install_and_exit(app, trust);
  app.updater.state = UpdateState::Failed;
  app.updater.message = error.chain();
  app.messages.alert = fmt::format("Update install failed: {}", error.chain());
  app.updater.install_deadline.reset();
  // The status line no longer offers what could not be installed.
  app.messages.status = fmt::format("Update {} was not installed.", app.updater.latest_version);
  return error;
}

// Takes the trust from the platform's updater services; the other overload lets the caller supply
// it.
Error install_update_and_restart(DesktopApp& app) {
  return install_update_and_restart(app, updater_services_of(app.platform).trust);
}

}  // namespace dax::desktop

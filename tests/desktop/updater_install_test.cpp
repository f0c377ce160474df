#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/update_install.hpp"
#include "core/paths.hpp"
#include "model/gui_prefs.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/update_signer.hpp"
#include "updater/relaunch.hpp"
#include "updater/updater_services.hpp"
#include "updater/verified_installer.hpp"

// POSIX leaves this declaration to the program; posix_spawn needs it to pass the environment on.
extern char** environ;

namespace dax::desktop {
namespace {

namespace fs = std::filesystem;

const std::string kInstaller = "#!/bin/sh\necho installing\n";

// The members build on each other in this order: `trust` takes its key from `signer`, and
// `installer` is resolved through the fake process inside `fx`.
struct InstallRig {
  test::AppFixture fx;
  test::UpdateSigner signer;
  UpdateTrust trust{signer.public_hex(), test::kTestPublisher};
  std::string installer = resolve_app_path(fx.fakes.process, kInstallerFile);

  InstallRig() {
    fs::create_directories(fs::path(installer).parent_path());
    std::ofstream(installer, std::ios::binary) << kInstaller;
    // Signed for exactly these bytes and version 1.3.0. Installing verifies the file again, so
    // changing either one afterwards must stop it.
    std::ofstream(installer + ".sig", std::ios::binary) << signer.statement_for(kInstaller, "1.3.0");
    DesktopApp& app = *fx.app;
    app.updater.state = UpdateState::Ready;
    app.updater.latest_version = "1.3.0";
    // The blanks show that the stored path is trimmed before use; the expected messages contain it
    // without them.
    app.updater.installer_path = " " + installer + " ";
    app.updater.message = "DAX Doza 1.3.0 was downloaded successfully and is ready to install.";
    // A countdown that is already due. Each failure has to clear it, or the installation would be
    // tried again on its own.
    app.updater.install_deadline = fx.now();
    app.messages.status = "Update 1.3.0 ready. Install and restart from the Updates window.";
  }

  // The exit status the program ended with, or none when it did not end.
  std::optional<int> install(Error* error = nullptr) {
    try {
      Error e = install_update_and_restart(*fx.app, trust);
      if (error != nullptr) *error = std::move(e);
      return std::nullopt;
    } catch (const test::FakeProcess::ExitCalled& exit) {
      return exit.status;
    }
  }
};

// The private folders the program made for the script ("install-XXXXXX").
std::vector<fs::path> private_folders(const InstallRig& rig) {
  std::vector<fs::path> found;
  // Throws when the parent is not a folder, so callers must check that first.
  for (const auto& entry : fs::directory_iterator(fs::path(rig.installer).parent_path())) {
    if (entry.path().filename().string().starts_with("install-") && entry.is_directory()) found.push_back(entry.path());
  }
  return found;
}

TEST(UpdaterInstall, HandsOverAPrivateVerifiedCopyToTheRelaunchScriptAndEnds) {
  InstallRig rig;
  DesktopApp& app = *rig.fx.app;
  // Unsaved preferences at the moment of installing. The process is about to end, so they must be
  // written before that or be lost.
  app.flags.prefs_dirty = true;
  EXPECT_EQ(rig.install(), 0);

  EXPECT_EQ(app.updater.state, UpdateState::Installing);
  EXPECT_EQ(app.updater.message, "Installing DAX Doza 1.3.0 and restarting...");
  const std::string script = (rig.fx.base.path() / "data" / "updater" / "install-and-relaunch.sh").string();
  const std::string exe = (rig.fx.base.path() / "bin" / "dax_core").string();
  const std::string config = (rig.fx.base.path() / "config" / "regtest.toml").string();
  const auto folders = private_folders(rig);
  ASSERT_EQ(folders.size(), 1U);
  // Access for the owner alone keeps other users from exchanging the copy between its verification
  // and its start.
  EXPECT_EQ(fs::status(folders[0]).permissions(), fs::perms::owner_all);
  const std::string copy = (folders[0] / "DAX-Doza-Latest.run").string();
  ASSERT_EQ(rig.fx.fakes.process.spawned.size(), 1U);
  // setsid puts the script in a session of its own, so it can outlive the program that started it.
  // The hash travels along so that the script can check the copy once more just before running it.
  EXPECT_EQ(rig.fx.fakes.process.spawned[0],
            (std::vector<std::string>{"/usr/bin/setsid", "/bin/sh", script, copy, (rig.fx.base.path() / "bin").string(),
                                      exe, config, test::sha256_hex_of(kInstaller),
                                      (rig.fx.base.path() / "data" / "updater" / "install-failed.txt").string()}));
  EXPECT_EQ(test::slurp(copy), kInstaller);
  EXPECT_EQ(test::slurp(script), relaunch_script_text());
  // The preferences were saved before the end.
  EXPECT_TRUE(fs::exists(rig.fx.base.path() / kGuiPrefsFile));
  EXPECT_FALSE(app.flags.prefs_dirty);
}

// Each case breaks one condition of a ready installation. Error, state, message and alert must all
// carry the same text, and nothing may be started unless the launcher itself is at fault.
TEST(UpdaterInstall, EveryFailureIsShownAndEndsTheCountdown) {
  struct Case {
    std::string name;
    std::function<void(InstallRig&)> arrange;
    std::function<std::string(const InstallRig&)> error;
  };
  const std::vector<Case> cases = {
      {"installer gone", [](InstallRig& r) { fs::remove(r.installer); },
       [](const InstallRig& r) { return "downloaded installer not found: " + r.installer; }},
      {"no installer path", [](InstallRig& r) { r.fx.app->updater.installer_path = "  "; },
       [](const InstallRig&) { return std::string("downloaded installer not found: "); }},
      {"executable unknown", [](InstallRig& r) { r.fx.fakes.process.exe.reset(); },
       [](const InstallRig&) { return std::string("current exe unavailable"); }},
      {"executable without folder", [](InstallRig& r) { r.fx.fakes.process.exe = "dax_core"; },
       [](const InstallRig&) { return std::string("missing current exe dir"); }},
      {"script folder blocked",
       [](InstallRig& r) {
         // Installer and statement move away before the folder is replaced by a plain file.
         // Otherwise the missing installer would be reported first and the blocked folder never
         // reached.
         const fs::path elsewhere = r.fx.base.path() / "kept";
         fs::create_directories(elsewhere);
         fs::rename(r.installer, elsewhere / "DAX-Doza-Latest.run");
         fs::rename(r.installer + ".sig", elsewhere / "DAX-Doza-Latest.run.sig");
         r.fx.app->updater.installer_path = (elsewhere / "DAX-Doza-Latest.run").string();
         fs::remove_all(fs::path(r.installer).parent_path());
         std::ofstream(fs::path(r.installer).parent_path()) << "in the way";
       },
       [](const InstallRig& r) {
         return "could not create directory " + fs::path(r.installer).parent_path().string() +
                ": Not a directory (os error 20)";
       }},
      {"installer changed since it was verified",
       [](InstallRig& r) { std::ofstream(r.installer, std::ios::app) << "rm -rf ~\n"; },
       [](const InstallRig&) {
         return std::string(
             "installer verification failed: Downloaded installer signature is HashMismatch, expected Valid");
       }},
      {"statement gone", [](InstallRig& r) { fs::remove(r.installer + ".sig"); },
       [](const InstallRig&) {
         return std::string(
             "installer verification failed: Downloaded installer signature is NotSigned, expected Valid");
       }},
      {"another version than offered", [](InstallRig& r) { r.fx.app->updater.latest_version = "1.4.0"; },
       [](const InstallRig&) {
         // The statement is valid for 1.3.0, but the user was offered 1.4.0. Installing something
         // other than what was offered is refused even when it is properly signed.
         return std::string(
             "installer verification failed: Downloaded installer version mismatch: got 1.3.0, expected 1.4.0");
       }},
      {"launcher cannot start",
       [](InstallRig& r) { r.fx.fakes.process.spawn_result = Error("could not start /usr/bin/setsid"); },
       [](const InstallRig&) { return std::string("spawn updater launcher: could not start /usr/bin/setsid"); }},
  };
  for (const auto& c : cases) {
    InstallRig rig;
    c.arrange(rig);
    Error error("");
    EXPECT_EQ(rig.install(&error), std::nullopt) << c.name;
    // Computed from the rig because the expected texts contain its temporary paths.
    const std::string expected = c.error(rig);
    EXPECT_EQ(error.chain(), expected) << c.name;
    const DesktopApp& app = *rig.fx.app;
    EXPECT_EQ(app.updater.state, UpdateState::Failed) << c.name;
    EXPECT_EQ(app.updater.message, expected) << c.name;
    EXPECT_EQ(app.messages.alert, "Update install failed: " + expected) << c.name;
    EXPECT_FALSE(app.updater.install_deadline.has_value()) << c.name;
    // The status line no longer offers the update as ready.
    EXPECT_EQ(app.messages.status, "Update " + app.updater.latest_version + " was not installed.") << c.name;
    // In the blocked folder case this path is a plain file, which directory_iterator would throw
    // on.
    if (fs::is_directory(fs::path(rig.installer).parent_path())) {
      EXPECT_TRUE(private_folders(rig).empty()) << c.name;
    }
    // The fake records a spawn even when it answers with an error, so this case counts one attempt
    // and the others none.
    const bool launched = c.name == "launcher cannot start";
    EXPECT_EQ(rig.fx.fakes.process.spawned.size(), launched ? 1U : 0U) << c.name;
  }
}

// The script reads its arguments by position: installer, program folder, program, configuration,
// hash, failure file. Swapping two of them would still start the script, but with wrong paths.
TEST(UpdaterRelaunch, ArgumentsInTheScriptsOrder) {
  EXPECT_EQ(
      relaunch_argv("/b/s.sh", {"/b/install-x/i.run", "/opt/dax", "/opt/dax/dax_core", "/c/x.toml",
                                std::string(64, 'a'), "/b/install-failed.txt"}),
      (std::vector<std::string>{"/usr/bin/setsid", "/bin/sh", "/b/s.sh", "/b/install-x/i.run", "/opt/dax",
                                "/opt/dax/dax_core", "/c/x.toml", std::string(64, 'a'), "/b/install-failed.txt"}));
}

// Mode 0700, since the script could not start a file without execute permission.
void write_executable(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// Asks every 50 ms for at most 600 rounds, about 30 seconds, and returns the final answer. `done`
// is called again at the end, so it must not have side effects.
bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 600 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return done();
}

// A complete set of files for the real script, all below one temporary folder. The blank in the
// folder name and the quotes and dollar sign in the configuration name break any expansion the
// script leaves unquoted.
struct RelaunchRun {
  test::TempDir dir;
  fs::path folder = dir.path() / "program folder";
  fs::path script = dir.path() / "install-and-relaunch.sh";
  fs::path copy_folder = dir.path() / "install-abc";
  fs::path installer = copy_folder / "DAX-Doza-Latest.run";
  fs::path program = folder / "dax_core";
  fs::path failure = dir.path() / "install-failed.txt";
  std::string config = (dir.path() / "it's a \"config\" $HOME.toml").string();
  // Writes its arguments one per line into the folder passed as the third, so the test can see
  // both that it ran and what it was given.
  std::string installer_text = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$3/installed.txt\"\n";

  RelaunchRun() {
    fs::create_directories(folder);
    fs::create_directories(copy_folder);
    std::ofstream(script, std::ios::binary) << relaunch_script_text();
    write_executable(installer, installer_text);
    // The program copies the statement beside the installer it hands over.
    std::ofstream(statement_path_for(installer.string()), std::ios::binary) << "statement";
    // Records its arguments beside itself, which shows that the program was started again and with
    // which configuration.
    write_executable(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/started.txt\"\n");
  }

  // Starts the script from a parent that ends at once, as the program does,
  // and waits until it has started the program and removed itself.
  void run(const std::string& sha256) {
    // After -c and the command text, sh takes the next word as $0 and the rest as $@. The inner
    // command thus starts the script with its six arguments, and "&" lets the outer shell end at
    // once.
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     "/bin/sh \"$0\" \"$@\" &",
                                     script.string(),
                                     installer.string(),
                                     folder.string(),
                                     program.string(),
                                     config,
                                     sha256,
                                     failure.string()};
    std::vector<char*> args;
    // The pointers refer to the strings in `argv`, which must stay unchanged until the spawn; the
    // list has to end with a null pointer.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, args.data(), environ), 0);
    int status = 0;
    // Waits for the outer shell only. The script runs on as its orphan, so its progress can be
    // seen only through the files it leaves.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(wait_for([&] { return fs::exists(folder / "started.txt") && !fs::exists(script); }));
    // The redirection creates the file before printf fills it, so its existence alone does not
    // mean there is text to read.
    ASSERT_TRUE(wait_for([&] { return test::slurp(folder / "started.txt").ends_with("\n"); }));
    EXPECT_EQ(test::slurp(folder / "started.txt"), "--config\n" + config + "\n");
    EXPECT_FALSE(fs::exists(copy_folder));  // the private copy and its folder go either way
  }
};

TEST(UpdaterRelaunch, ScriptInstallsStartsTheProgramAndRemovesItself) {
  RelaunchRun r;
  r.run(test::sha256_hex_of(r.installer_text));
  EXPECT_EQ(test::slurp(r.folder / "installed.txt"), "--silent\n--target\n" + r.folder.string() + "\n");
  EXPECT_FALSE(fs::exists(r.failure));
}

TEST(UpdaterRelaunch, AnInstallerChangedAfterTheCheckNeverRunsAndTheNextStartSaysSo) {
  RelaunchRun r;
  const std::string verified = test::sha256_hex_of(r.installer_text);
  // Replaced after the program verified it (the hash it passed no longer matches).
  write_executable(r.installer, "#!/bin/sh\ntouch \"$3/installed.txt\"\n");
  // Passes the hash of the earlier text. The script must still start the program and clean up,
  // which run() checks for this case too.
  r.run(verified);
  EXPECT_FALSE(fs::exists(r.folder / "installed.txt"));
  EXPECT_EQ(test::slurp(r.failure), std::string(kInstallerChangedText) + "\n");

  // The next start shows the refusal once.
  test::AppFixture fx;
  const fs::path left = resolve_app_path(fx.fakes.process, kInstallFailureFile);
  fs::create_directories(left.parent_path());
  // Puts the script's real output where the application looks for it, so writer and reader are
  // tested on the same text.
  fs::copy_file(r.failure, left);
  show_refused_install(*fx.app);
  EXPECT_EQ(fx.app->messages.alert, std::string("Update install failed: ") + kInstallerChangedText);
  EXPECT_FALSE(fs::exists(left));
  // Clears the first alert so that a second one would be noticed. The file is gone by then, and
  // nothing may be shown.
  fx.app->messages.alert.reset();
  show_refused_install(*fx.app);
  EXPECT_FALSE(fx.app->messages.alert.has_value());
}

TEST(UpdaterLeftovers, ADownloadCutShortByAnEarlierRunIsRemovedAtStart) {
  test::AppFixture fx;
  const std::string installer = resolve_app_path(fx.fakes.process, kInstallerFile);
  fs::create_directories(fs::path(installer).parent_path());
  // The installer and its statement, each with its partial counterpart. Only the two partial files
  // may disappear.
  for (const std::string& path : {installer, download_path_for(installer), statement_path_for(installer),
                                  statement_path_for(installer) + ".part"}) {
    std::ofstream(path) << "x";
  }
  remove_unfinished_download(*fx.app);
  EXPECT_FALSE(fs::exists(download_path_for(installer)));
  EXPECT_FALSE(fs::exists(statement_path_for(installer) + ".part"));
  // A verified installer and its statement stay.
  EXPECT_TRUE(fs::exists(installer));
  // Losing the statement would make the remaining installer unusable, because it would then verify
  // as NotSigned.
  EXPECT_TRUE(fs::exists(statement_path_for(installer)));
}

}  // namespace
}  // namespace dax::desktop

// The relaunch after an update: a fixed shell script in "data/updater/" that
// waits for the program to end, checks the installer's SHA-256 once more,
// runs it silently into the program's folder, starts the program again with
// its configuration file and removes itself. Its inputs are arguments, never
// part of its text.
#pragma once

#include <string>
#include <vector>

namespace dax::desktop {

// Where the script leaves the reason it did not run the installer; the next
// start shows it.
inline constexpr const char* kInstallFailureFile = "data/updater/install-failed.txt";

// The text the script leaves there.
inline constexpr const char* kInstallerChangedText = "the installer changed after it was verified and was not run";

struct RelaunchInputs {
  std::string installer;  // the private copy the program verified
  std::string program_folder;
  std::string executable;
  std::string config_path;
  std::string sha256;  // of the verified installer, lower-case hex
  std::string failure_file;
};

// The script; "$1" installer, "$2" program folder, "$3" program executable,
// "$4" configuration file, "$5" the verified SHA-256, "$6" the failure file.
// A mismatch leaves kInstallerChangedText in the failure file and starts the
// program without installing. The installer's copy, its statement and their
// folder go either way.
std::string relaunch_script_text();

// The argument vector that starts the script in a session of its own.
std::vector<std::string> relaunch_argv(const std::string& script, const RelaunchInputs& inputs);

}  // namespace dax::desktop

// The relaunch after an update: a fixed shell script in "data/updater/" that
// waits for the program to end, runs the installer silently into the
// program's folder, starts the program again with its configuration file and
// removes itself. Its four inputs are arguments, never part of its text.
#pragma once

#include <string>
#include <vector>

namespace dax::desktop {

// The script; "$1" installer, "$2" program folder, "$3" program executable,
// "$4" configuration file.
std::string relaunch_script_text();

// The argument vector that starts the script in a session of its own.
std::vector<std::string> relaunch_argv(const std::string& script, const std::string& installer,
                                       const std::string& program_folder, const std::string& executable,
                                       const std::string& config_path);

}  // namespace dax::desktop

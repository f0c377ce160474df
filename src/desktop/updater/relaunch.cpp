#include "updater/relaunch.hpp"

namespace dax::desktop {

std::string relaunch_script_text() {
  return "#!/bin/sh\n"
         "# Installs a downloaded DAX Doza update, then starts the program again.\n"
         "# Arguments: installer, program folder, program executable, configuration file.\n"
         "waited=0\n"
         "while kill -0 \"$PPID\" 2>/dev/null && [ \"$waited\" -lt 50 ]; do sleep 0.2; waited=$((waited + 1)); done\n"
         "\"$1\" --silent --target \"$2\" </dev/null >/dev/null 2>&1\n"
         "\"$3\" --config \"$4\" </dev/null >/dev/null 2>&1 &\n"
         "rm -f -- \"$0\"\n";
}

std::vector<std::string> relaunch_argv(const std::string& script, const std::string& installer,
                                       const std::string& program_folder, const std::string& executable,
                                       const std::string& config_path) {
  return {"/usr/bin/setsid", "/bin/sh", script, installer, program_folder, executable, config_path};
}

}  // namespace dax::desktop

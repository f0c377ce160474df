/*
 * Supplies the fixed script text and the argument vector that runs it; the order of the vector
 * must match the numbered parameters the script reads.
 */
#include "updater/relaunch.hpp"

#include <fmt/format.h>

#include "updater/verified_installer.hpp"

namespace dax::desktop {

std::string relaunch_script_text() {
  // fmt fills the two single brace pairs, so the shell's own braces are doubled. The wait ends
  // after at most 50 sleeps of 0.2 seconds, about 10 seconds. The failure text stands between
  // single quotes, so it must not contain an apostrophe.
  return fmt::format(
      "#!/bin/sh\n"
      "# Installs a downloaded DAX Doza update, then starts the program again.\n"
      "# Arguments: installer, program folder, program executable, configuration file,\n"
      "# the installer's verified SHA-256, the file that records a refused install.\n"
      "waited=0\n"
      "while kill -0 \"$PPID\" 2>/dev/null && [ \"$waited\" -lt 50 ]; do sleep 0.2; waited=$((waited + 1)); done\n"
      "sum=$(sha256sum -b -- \"$1\" 2>/dev/null) || sum=\n"
      "if [ \"${{sum%% *}}\" = \"$5\" ]; then\n"
      "  \"$1\" --silent --target \"$2\" </dev/null >/dev/null 2>&1\n"
      "else\n"
      "  printf '%s\\n' '{}' > \"$6\"\n"
      "fi\n"
      "rm -f -- \"$1\" \"$1{}\"\n"
      "rmdir -- \"$(dirname -- \"$1\")\" 2>/dev/null\n"
      "\"$3\" --config \"$4\" </dev/null >/dev/null 2>&1 &\n"
      "rm -f -- \"$0\"\n",
      kInstallerChangedText, kStatementSuffix);
}

std::vector<std::string> relaunch_argv(const std::string& script, const RelaunchInputs& inputs) {
  return {"/usr/bin/setsid", "/bin/sh",          script,        inputs.installer,   inputs.program_folder,
          inputs.executable, inputs.config_path, inputs.sha256, inputs.failure_file};
}

}  // namespace dax::desktop

// The front of daxd: the --config option, loading the configuration, and
// dispatch of the command word through the command table.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace dax {

inline constexpr const char* kDefaultConfigPath = "config/regtest.toml";

struct CommandLine {
  std::string config_path;
  std::vector<std::string> words;  // the command word first, then its arguments
};

// Takes the first "--config" and the word after it out of the arguments.
CommandLine split_config_option(std::vector<std::string> args);

// One run: `args` without the program path. Results go to `out`, warnings to `err`.
Status run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The process entry: runs run_cli on the process arguments and returns the exit
// status, after writing "error: " and the whole error chain on failure.
int daemon_main(int argc, char** argv);

}  // namespace dax

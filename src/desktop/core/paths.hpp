// Where the desktop program finds its files: one base directory for what it
// writes, a search order for what it only reads, the "--config" option, and
// the configuration loader every job uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/node_config.hpp"
#include "core/platform.hpp"
#include "util/error.hpp"

namespace dax::desktop {

// The current directory when it holds "config" or the checkout's
// "CMakeLists.txt", else the executable's directory, else the current one.
std::string app_base_dir(const ProcessHost& process);

// Absolute paths unchanged; others under the base directory.
std::string resolve_app_path(const ProcessHost& process, std::string_view path);

// The first existing of: the path as given, under the base directory, beside
// the executable, two levels above the executable's directory; else as given.
std::string locate_app_file(const ProcessHost& process, std::string_view path);

// The bytes of the first existing candidate of locate_app_file's order; none
// when none exists or that one cannot be read.
std::optional<std::string> read_asset_bytes(const ProcessHost& process, std::string_view path);

// The argument after the first exact "--config", if there is one.
std::optional<std::string> find_config_arg(const std::vector<std::string>& arguments);

// The library's load and validation of a configuration file, its errors
// prefixed with the path ("config/x.toml: invalid duty cycle"); a read error
// names the file already and stays as it is.
Result<NodeConfig> load_config_file(const std::string& path);

// Located, loaded and validated (load_config_file); a relative data
// directory is made absolute against the base directory.
Result<NodeConfig> load_app_config(const ProcessHost& process, std::string_view path);

}  // namespace dax::desktop

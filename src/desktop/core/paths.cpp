/*
 * Turns the paths the program is given into real ones and loads the configuration through them.
 * Lookups for reading walk an ordered candidate list, while paths for writing use the base
 * directory alone. The base is worked out anew on each call, so a change of current directory or a
 * new "config" directory there can change the results.
 */
#include "core/paths.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "consensus/config_loader.hpp"
#include "platform/files.hpp"

namespace dax::desktop {
namespace fs = std::filesystem;

namespace {

// The error_code overloads keep these three checks from throwing; a path that cannot be examined
// counts as absent.
bool path_present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

fs::path current_or_dot(const ProcessHost& process) {
  auto cwd = process.current_directory();
  return cwd ? fs::path(*cwd) : fs::path(".");
}

std::optional<fs::path> executable_dir(const ProcessHost& process) {
  auto exe = process.executable_path();
  if (!exe) return std::nullopt;
  fs::path parent = fs::path(*exe).parent_path();
  // A bare program name has no parent path, which counts as no directory.
  if (parent.empty()) return std::nullopt;
  return parent;
}

// The search order of files the program only reads.
std::vector<fs::path> candidates(const ProcessHost& process, std::string_view path) {
  std::vector<fs::path> out;
  const fs::path given(path);
  if (given.is_absolute()) return {given};
  // "As given" means relative to the process's current directory.
  auto cwd = process.current_directory();
  out.push_back(cwd ? fs::path(*cwd) / given : given);
  out.push_back(fs::path(app_base_dir(process)) / given);
  if (auto dir = executable_dir(process)) {
    out.push_back(*dir / given);
    // For "/src/build/bin/app" the directory is "/src/build/bin", and this candidate lies under
    // "/src".
    out.push_back(dir->parent_path().parent_path() / given);
  }
  return out;
}

}  // namespace

std::string app_base_dir(const ProcessHost& process) {
  const fs::path cwd = current_or_dot(process);
  if (is_dir(cwd / "config")) return cwd.string();
  // A source checkout: its build manifest sits beside "src".
  if (is_file(cwd / "CMakeLists.txt")) return cwd.string();
  if (auto dir = executable_dir(process)) return dir->string();
  return cwd.string();
}

std::string resolve_app_path(const ProcessHost& process, std::string_view path) {
  const fs::path given(path);
  if (given.is_absolute()) return given.string();
  return (fs::path(app_base_dir(process)) / given).string();
}

std::string locate_app_file(const ProcessHost& process, std::string_view path) {
  for (const auto& candidate : candidates(process, path)) {
    if (path_present(candidate)) return candidate.string();
  }
  // Nothing exists, so the caller's later attempt to open the file reports the path as it was
  // given.
  return std::string(path);
}

std::optional<std::string> read_asset_bytes(const ProcessHost& process, std::string_view path) {
  for (const auto& candidate : candidates(process, path)) {
    if (!path_present(candidate)) continue;
    auto bytes = platform::read_file(candidate.string());
    // A file that exists but cannot be read ends the search; later candidates are not tried.
    if (!bytes.ok()) return std::nullopt;
    return std::move(bytes).value();
  }
  return std::nullopt;
}

std::optional<std::string> find_config_arg(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--config") continue;
    // The next argument is taken whatever it looks like. When the option comes last, there is no
    // value.
    if (i + 1 < arguments.size()) return arguments[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

Result<NodeConfig> load_config_file(const std::string& path) {
  Result<NodeConfig> loaded = load_node_config(path);
  // The comparison relies on the loader's exact wording; if that text changes, read errors would
  // name the path twice.
  if (loaded.ok() || loaded.error().message() == fmt::format("failed to read {}", path)) return loaded;
  return std::move(loaded).context(path);
}

Result<NodeConfig> load_app_config(const ProcessHost& process, std::string_view path) {
  NodeConfig config = DAX_TRY(load_config_file(locate_app_file(process, path)));
  const fs::path data_dir(config.node.data_dir);
  if (data_dir.is_absolute()) return config;
  // Relative to the base directory, not to the configuration file: "data" under base "/srv/dax"
  // becomes "/srv/dax/data", even if the file was found elsewhere.
  config.node.data_dir = (fs::path(app_base_dir(process)) / data_dir).string();
  return config;
}

}  // namespace dax::desktop

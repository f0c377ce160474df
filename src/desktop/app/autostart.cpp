/*
 * Switches login autostart on or off by writing or removing one entry file, and records the choice
 * in the preferences only once that worked. The folder comes from the environment, the text from
 * the executable path and the base directory, each escaped before it is joined in. A failure at
 * any stage returns early as an error with its context, and the outermost call turns it into the
 * alert.
 */
#include "app/autostart.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "model/version.hpp"
#include "platform/files.hpp"
#include "util/text.hpp"

namespace dax::desktop {

namespace {

std::optional<std::string> absolute_variable(const Environment& env, const char* name) {
  std::optional<std::string> value = env.get(name);
  // Relative values are invalid and ignored.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return value;
}

std::string entry_path(const std::string& directory) { return directory + "/" + kAutostartEntryFile; }

// A string value: backslash, tab, line feed and carriage return are escaped;
// other control characters cannot be written. `what` names the text in errors.
Result<std::string> escaped_string_value(std::string_view text, std::string_view what) {
  if (!is_valid_utf8(text)) return Error(fmt::format("{} is not valid UTF-8", what));
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character would be
        // negative there, count as below 0x20 and be refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          return Error(fmt::format("{} holds a control character", what));
        }
        out += c;
    }
  }
  return out;
}

// One argument inside double quotes: the quoting rule escapes `"`, `` ` ``,
// `$` and `\`, "%" is doubled so that it is no field code, and the result is
// written as a string value.
Result<std::string> quoted_exec_argument(std::string_view path) {
  std::string quoted;
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  // Two layers of escaping, in this order because a reader undoes the string layer first. A path
  // part a\b becomes a\\b by quoting and a\\\\b here; $x becomes \$x and then \\$x.
  std::string out = DAX_TRY(escaped_string_value(quoted, "executable path"));
  out.insert(out.begin(), '"');
  out += '"';
  return out;
}

Status remove_entry(const std::string& path) {
  std::error_code failure;
  // A missing file makes remove return false without setting the error code, so switching off
  // twice succeeds.
  std::filesystem::remove(path, failure);
  if (failure) return Error(failure.message()).context("could not remove " + path);
  return success();
}

}  // namespace

Result<std::string> autostart_directory(const Environment& env) {
  if (const std::optional<std::string> config_home = absolute_variable(env, "XDG_CONFIG_HOME")) {
    return *config_home + "/autostart";
  }
  // A relative XDG_CONFIG_HOME counts as unset: with the value conf and HOME=/home/u the result is
  // /home/u/.config/autostart.
  if (const std::optional<std::string> home = absolute_variable(env, "HOME")) return *home + "/.config/autostart";
  return Error("no autostart folder: neither XDG_CONFIG_HOME nor HOME is an absolute path");
}

Result<std::string> autostart_entry_text(std::string_view executable_path, std::string_view base_directory) {
  const std::string exec = DAX_TRY(quoted_exec_argument(executable_path));
  // Path is a plain string value and no command line, so it gets neither quotes nor doubled
  // percent signs.
  const std::string working_directory = DAX_TRY(escaped_string_value(base_directory, "base directory"));
  return std::string("[Desktop Entry]\nType=Application\nName=") + kAppName + "\nExec=" + exec +
         "\nPath=" + working_directory + "\nTerminal=false\n";
}

Status set_login_autostart(const Environment& env, const ProcessHost& process, bool enabled) {
  const std::string directory = DAX_TRY(autostart_directory(env));
  const std::string path = entry_path(directory);
  // Removal needs only the entry's path, so it comes before the look-ups that can fail for the
  // executable and the base directory.
  if (!enabled) return remove_entry(path);
  const std::optional<std::string> executable = process.executable_path();
  if (!executable) return Error("current exe path unavailable");
  std::error_code failure;
  const std::string base = std::filesystem::absolute(app_base_dir(process), failure).lexically_normal().string();
  if (failure) return Error(failure.message()).context("base directory unavailable");
  const std::string text = DAX_TRY(autostart_entry_text(*executable, base));
  DAX_TRY_STATUS(platform::create_directories(directory, 0700).context("could not create " + directory));
  return platform::replace_file(path, path + ".tmp", text, 0644).context("could not write " + path);
}

void change_login_autostart(DesktopApp& app, bool enabled) {
  const Status changed = set_login_autostart(app.platform.env, *app.platform.process, enabled);
  if (!changed.ok()) {
    app.messages.alert = "Could not update autostart: " + changed.error().chain();
    return;
  }
  app.prefs.auto_start_windows = enabled;
  app.flags.prefs_dirty = true;
  app.messages.notice = enabled ? "Autostart enabled." : "Autostart disabled.";
}

}  // namespace dax::desktop

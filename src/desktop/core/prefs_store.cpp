#include "core/prefs_store.hpp"

#include <string>

#include <fmt/format.h>

#include "chain/storage.hpp"
#include "core/kept_copies.hpp"
#include "core/paths.hpp"
#include "model/language.hpp"
#include "platform/files.hpp"
#include "util/text.hpp"

namespace dax::desktop {

GuiPrefs default_gui_prefs(const ProcessHost& process, const Environment& env) {
  PrefsDefaultsSource source;
  source.detected_language =
      detect_interface_language(process.interface_culture(), [&env](const char* name) { return env.get(name); });
  source.config_arg = find_config_arg(process.arguments());
  return default_gui_prefs(source);
}

namespace {

Result<GuiPrefs> read_gui_prefs_file(const std::string& path, const GuiPrefs& defaults) {
  const std::string text = DAX_TRY(platform::read_file(path));
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8", ErrorKind::InvalidData);
  return parse_gui_prefs_text(text, defaults);
}

// The file is moved, not copied: it may not even be readable, and the next
// save then finds the name free.
std::string damaged_prefs_alert(const std::string& path, const Error& problem) {
  Result<std::string> kept = move_aside(path, ".damaged");
  if (!kept.ok()) {
    return fmt::format("Could not read GUI settings, nor keep them aside ({}); the next save replaces them: {}: {}",
                       kept.error().chain(), path, problem.chain());
  }
  return fmt::format("Could not read GUI settings, kept as {}: {}: {}", *kept, path, problem.chain());
}

}  // namespace

LoadedGuiPrefs load_gui_prefs(const ProcessHost& process, const Environment& env) {
  GuiPrefs defaults = default_gui_prefs(process, env);
  const std::string path = resolve_app_path(process, kGuiPrefsFile);
  Result<GuiPrefs> stored = read_gui_prefs_file(path, defaults);
  if (stored.ok()) return {std::move(stored).value(), std::nullopt};
  // A missing file is the first start, not damage.
  if (const Result<bool> there = platform::path_exists(path); there.ok() && !*there) {
    return {std::move(defaults), std::nullopt};
  }
  return {std::move(defaults), damaged_prefs_alert(path, stored.error())};
}

void save_gui_prefs(DesktopApp& app) {
  if (!app.flags.prefs_dirty) return;
  app.flags.prefs_dirty = false;
  const std::string path = resolve_app_path(*app.platform.process, kGuiPrefsFile);
  // The library's whole-file replacement creates the directory, writes and
  // syncs a temporary file and renames it over the old one.
  Status written = write_file_atomic(path, gui_prefs_text(app.prefs));
  if (!written.ok()) app.messages.alert = "Could not save GUI settings: " + written.error().chain();
}

}  // namespace dax::desktop

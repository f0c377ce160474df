/*
 * Reads and writes the window's preferences as one text file. Loading builds the defaults first,
 * from the interface language and the command line's configuration argument: the parser gets them
 * beside the text, and they are returned as they are when the file is unreadable, not UTF-8 or
 * does not parse.
 */
#include "app/prefs_store.hpp"

#include <string>

#include "app/paths.hpp"
#include "chain/storage.hpp"
#include "model/language.hpp"
#include "platform/files.hpp"
#include "util/text.hpp"

namespace dax::desktop {

GuiPrefs default_gui_prefs(const ProcessHost& process, const Environment& env) {
  PrefsDefaultsSource source;
  source.detected_language = detect_interface_language(
      process.interface_culture(), [&env](const char* name) { return env.get(name); });
  source.config_arg = find_config_arg(process.arguments());
  return default_gui_prefs(source);
}

GuiPrefs load_gui_prefs(const ProcessHost& process, const Environment& env) {
  GuiPrefs defaults = default_gui_prefs(process, env);
  Result<std::string> text = platform::read_file(resolve_app_path(process, kGuiPrefsFile));
  if (!text.ok() || !is_valid_utf8(*text)) return defaults;
  Result<GuiPrefs> stored = parse_gui_prefs_text(*text, defaults);
  if (!stored.ok()) return defaults;
  return std::move(stored).value();
}

void save_gui_prefs(DesktopApp& app) {
  if (!app.prefs_dirty) return;
  // Cleared before the write, so a failed save raises one alert and is not tried again until
  // something sets the flag.
  app.prefs_dirty = false;
  const std::string path = resolve_app_path(*app.platform.process, kGuiPrefsFile);
  // The library's whole-file replacement creates the directory, writes and
  // syncs a temporary file and renames it over the old one.
  Status written = write_file_atomic(path, gui_prefs_text(app.prefs));
  if (!written.ok()) app.alert = "Could not save GUI settings: " + written.error().chain();
}

}  // namespace dax::desktop

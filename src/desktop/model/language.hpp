// Interface languages and the translation of the few captions that are
// translated: English and Greek come from the caller, six languages from
// built-in tables, anything missing falls back to English.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/gui_prefs.hpp"

namespace dax::desktop {

struct LanguageInfo {
  Language language;
  std::string_view display_name;  // "Deutsch"
  std::string_view code;          // "de-DE"
  std::string_view flag_key;      // "flag-de-DE"
};

// The eight languages in variant order.
const std::array<LanguageInfo, 8>& all_languages();
const LanguageInfo& language_info(Language language);

// "{} ({})": display name and code.
std::string language_choice_label(Language language);

// The text to show; never allocates.
std::string_view translate(Language language, std::string_view english, std::string_view greek);

// A culture name ("el-GR") or POSIX locale ("de_DE.UTF-8") as a language.
Language language_from_locale(std::string_view locale);

// The interface culture (none on this platform: the query answers nothing at
// once), then LANG, LANGUAGE and LC_ALL in that order, the first one set
// deciding; else English.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
Language detect_interface_language(const std::optional<std::string>& interface_culture, const EnvLookup& env);

// Every non-ASCII character of the built-in captions and language names, so
// the font atlas holds exactly the glyphs the interface can show.
std::string all_translated_text();

}  // namespace dax::desktop

/*
 * Picks the interface language and supplies its captions. A culture name or an environment value
 * is reduced to a Language by language_from_locale, and translate then looks captions up by their
 * English text in the table that table_for gives. English and Greek have no table, because the
 * caller passes both texts with each request. A caption with no entry falls back to English, so an
 * incomplete table still gives readable text. all_translated_text goes over the same tables to
 * list the characters outside ASCII that they use. Everything here is constant data, with no
 * current language kept.
 */
#include "model/language.hpp"

#include <set>
#include <span>

#include "util/text.hpp"

namespace dax::desktop {
namespace {

// One caption. The English text is the key and must equal, byte for byte and case included, what
// callers pass to translate; a caption reworded at the call site loses its translation until the
// key is changed too.
struct Entry {
  std::string_view english;
  std::string_view text;
};

// The rows must follow the order of the Language enumeration, because language_info uses the value
// as an index. A row out of place would show one language under another's name and code.
constexpr std::array<LanguageInfo, 8> kLanguages = {{
    {Language::EnUs, "English", "en-US", "flag-en-US"},
    {Language::ElGr, "Ελληνικά", "el-GR", "flag-el-GR"},
    {Language::FrFr, "Français", "fr-FR", "flag-fr-FR"},
    {Language::DeDe, "Deutsch", "de-DE", "flag-de-DE"},
    {Language::EsEs, "Español", "es-ES", "flag-es-ES"},
    {Language::ZhCn, "简体中文", "zh-CN", "flag-zh-CN"},
    {Language::JaJp, "日本語", "ja-JP", "flag-ja-JP"},
    {Language::KoKr, "한국어", "ko-KR", "flag-ko-KR"},
}};

// Technical and product terms stay English, also inside translated captions.
constexpr std::array<Entry, 57> kFrench = {{
    {"All", "Tout"},
    {"Dark", "Dark"},
    {"List", "Liste"},
    {"Type", "Type"},
    {"Light", "Light"},
    {"Theme", "Thème"},
    {"Reload", "Recharger"},
    {"Status", "Statut"},
    {"System", "System"},
    {"Web map", "Web map"},
    {"Language", "Langue"},
    {"Previous", "Précédent"},
    {"Settings", "Paramètres"},
    {"Benchmark", "Benchmark"},
    {"Confirmed", "Confirmé"},
    {"Config file", "Fichier config"},
    {"Danger zone", "Zone de danger"},
    {"Stop mining", "Arrêter mining"},
    {"Payout address", "Adresse de paiement"},
    {"Live chain data", "Données chain en direct"},
    {"Miner telemetry", "Télémétrie miner"},
    {"Mining controls", "Contrôles mining"},
    {"Address Activity", "Activité de l'adresse"},
    {"Wallet / address", "Wallet / adresse"},
    {"Start solo mining", "Démarrer solo mining"},
    {"Peers / block stream", "Peers / block stream"},
    {"Recent global blocks", "Blocs globaux récents"},
    {"Duty", "Duty"},
    {"Next", "Suivant"},
    {"Stale", "Stale"},
    {"Height", "Height"},
    {"Mining", "Mining"},
    {"Mempool", "Mempool"},
    {"Network", "Network"},
    {"Pending", "Pending"},
    {"Data dir", "Data dir"},
    {"Immature", "Immature"},
    {"PoW bits", "PoW bits"},
    {"Transfer", "Transfer"},
    {"P2P peers", "P2P peers"},
    {"Spendable", "Spendable"},
    {"Best block", "Best block"},
    {"GPU device", "GPU device"},
    {"Mempool tx", "Mempool tx"},
    {"CPU workers", "CPU workers"},
    {"GPU workers", "GPU workers"},
    {"Next reward", "Next reward"},
    {"Wallet keys", "Wallet keys"},
    {"Block target", "Block target"},
    {"CPU hashrate", "CPU hashrate"},
    {"GPU hashrate", "GPU hashrate"},
    {"Total wallet", "Total wallet"},
    {"CPU total hashes", "CPU total hashes"},
    {"GPU total hashes", "GPU total hashes"},
    {"Halving interval", "Halving interval"},
    {"KNS Registration", "KNS Registration"},
    {"Coinbase maturity", "Coinbase maturity"},
}};

// The same 57 keys as the French table. Lookup goes by key and not by position, so the order of
// rows is free and tables need not line up. Rows whose text equals the key give the same result as
// having no row, but record that the term is meant to stay English.
constexpr std::array<Entry, 57> kGerman = {{
    {"All", "Alle"},
    {"Dark", "Dark"},
    {"List", "Liste"},
    {"Type", "Typ"},
    {"Light", "Light"},
    {"Theme", "Theme"},
    {"Reload", "Neu laden"},
    {"Status", "Status"},
    {"System", "System"},
    {"Web map", "Web map"},
    {"Language", "Sprache"},
    {"Previous", "Zurück"},
    {"Settings", "Einstellungen"},
    {"Benchmark", "Benchmark"},
    {"Confirmed", "Bestätigt"},
    {"Config file", "Config-Datei"},
    {"Danger zone", "Gefahrenzone"},
    {"Stop mining", "Mining stoppen"},
    {"Payout address", "Auszahlungsadresse"},
    {"Live chain data", "Live chain data"},
    {"Miner telemetry", "Miner-Telemetrie"},
    {"Mining controls", "Mining-Steuerung"},
    {"Address Activity", "Adressaktivität"},
    {"Wallet / address", "Wallet / Adresse"},
    {"Start solo mining", "Solo-Mining starten"},
    {"Peers / block stream", "Peers / block stream"},
    {"Recent global blocks", "Neueste globale Blöcke"},
    {"Duty", "Duty"},
    {"Next", "Weiter"},
    {"Stale", "Stale"},
    {"Height", "Height"},
    {"Mining", "Mining"},
    {"Mempool", "Mempool"},
    {"Network", "Network"},
    {"Pending", "Pending"},
    {"Data dir", "Data dir"},
    {"Immature", "Immature"},
    {"PoW bits", "PoW bits"},
    {"Transfer", "Transfer"},
    {"P2P peers", "P2P peers"},
    {"Spendable", "Spendable"},
    {"Best block", "Best block"},
    {"GPU device", "GPU device"},
    {"Mempool tx", "Mempool tx"},
    {"CPU workers", "CPU workers"},
    {"GPU workers", "GPU workers"},
    {"Next reward", "Next reward"},
    {"Wallet keys", "Wallet keys"},
    {"Block target", "Block target"},
    {"CPU hashrate", "CPU hashrate"},
    {"GPU hashrate", "GPU hashrate"},
    {"Total wallet", "Total wallet"},
    {"CPU total hashes", "CPU total hashes"},
    {"GPU total hashes", "GPU total hashes"},
    {"Halving interval", "Halving interval"},
    {"KNS Registration", "KNS Registration"},
    {"Coinbase maturity", "Coinbase maturity"},
}};

// Captions are stored whole rather than put together from words, since word order and endings
// differ: "Mining controls" is "Controles de mining" here and "Mining-Steuerung" in German.
constexpr std::array<Entry, 57> kSpanish = {{
    {"All", "Todo"},
    {"Dark", "Dark"},
    {"List", "Lista"},
    {"Type", "Tipo"},
    {"Light", "Light"},
    {"Theme", "Tema"},
    {"Reload", "Recargar"},
    {"Status", "Estado"},
    {"System", "System"},
    {"Web map", "Web map"},
    {"Language", "Idioma"},
    {"Previous", "Anterior"},
    {"Settings", "Ajustes"},
    {"Benchmark", "Benchmark"},
    {"Confirmed", "Confirmado"},
    {"Config file", "Archivo config"},
    {"Danger zone", "Zona de peligro"},
    {"Stop mining", "Detener mining"},
    {"Payout address", "Dirección de pago"},
    {"Live chain data", "Datos de chain en vivo"},
    {"Miner telemetry", "Telemetría del miner"},
    {"Mining controls", "Controles de mining"},
    {"Address Activity", "Actividad de la dirección"},
    {"Wallet / address", "Wallet / dirección"},
    {"Start solo mining", "Iniciar solo mining"},
    {"Peers / block stream", "Peers / block stream"},
    {"Recent global blocks", "Bloques globales recientes"},
    {"Duty", "Duty"},
    {"Next", "Siguiente"},
    {"Stale", "Stale"},
    {"Height", "Height"},
    {"Mining", "Mining"},
    {"Mempool", "Mempool"},
    {"Network", "Network"},
    {"Pending", "Pending"},
    {"Data dir", "Data dir"},
    {"Immature", "Immature"},
    {"PoW bits", "PoW bits"},
    {"Transfer", "Transfer"},
    {"P2P peers", "P2P peers"},
    {"Spendable", "Spendable"},
    {"Best block", "Best block"},
    {"GPU device", "GPU device"},
    {"Mempool tx", "Mempool tx"},
    {"CPU workers", "CPU workers"},
    {"GPU workers", "GPU workers"},
    {"Next reward", "Next reward"},
    {"Wallet keys", "Wallet keys"},
    {"Block target", "Block target"},
    {"CPU hashrate", "CPU hashrate"},
    {"GPU hashrate", "GPU hashrate"},
    {"Total wallet", "Total wallet"},
    {"CPU total hashes", "CPU total hashes"},
    {"GPU total hashes", "GPU total hashes"},
    {"Halving interval", "Halving interval"},
    {"KNS Registration", "KNS Registration"},
    {"Coinbase maturity", "Coinbase maturity"},
}};

// This table and the two after it hold only the first 27 captions of the longer ones. Others, such
// as "Height" or "Mempool", find no row and come out in English through the fallback in translate.
constexpr std::array<Entry, 27> kChinese = {{
    {"All", "全部"},
    {"Dark", "Dark"},
    {"List", "列表"},
    {"Type", "类型"},
    {"Light", "Light"},
    {"Theme", "主题"},
    {"Reload", "重新加载"},
    {"Status", "状态"},
    {"System", "System"},
    {"Web map", "Web map"},
    {"Language", "语言"},
    {"Previous", "上一页"},
    {"Settings", "设置"},
    {"Benchmark", "Benchmark"},
    {"Confirmed", "已确认"},
    {"Config file", "Config 文件"},
    {"Danger zone", "危险区域"},
    {"Stop mining", "停止 mining"},
    {"Payout address", "收款地址"},
    {"Live chain data", "Live chain data"},
    {"Miner telemetry", "Miner 遥测"},
    {"Mining controls", "Mining 控制"},
    {"Address Activity", "地址活动"},
    {"Wallet / address", "Wallet / 地址"},
    {"Start solo mining", "开始 solo mining"},
    {"Peers / block stream", "Peers / block stream"},
    {"Recent global blocks", "最近全网区块"},
}};

// The texts are UTF-8, so one visible character here usually takes three bytes. Code that measures
// or cuts them must go by characters and not by bytes.
constexpr std::array<Entry, 27> kJapanese = {{
    {"All", "すべて"},
    {"Dark", "Dark"},
    {"List", "リスト"},
    {"Type", "種類"},
    {"Light", "Light"},
    {"Theme", "テーマ"},
    {"Reload", "再読み込み"},
    {"Status", "状態"},
    {"System", "System"},
    {"Web map", "Web map"},
    {"Language", "言語"},
    {"Previous", "前へ"},
    {"Settings", "設定"},
    {"Benchmark", "Benchmark"},
    {"Confirmed", "確認済み"},
    {"Config file", "Config ファイル"},
    {"Danger zone", "危険ゾーン"},
    {"Stop mining", "Mining 停止"},
    {"Payout address", "支払いアドレス"},
    {"Live chain data", "Live chain data"},
    {"Miner telemetry", "Miner テレメトリ"},
    {"Mining controls", "Mining 操作"},
    {"Address Activity", "アドレス履歴"},
    {"Wallet / address", "Wallet / アドレス"},
    {"Start solo mining", "Solo mining 開始"},
    {"Peers / block stream", "Peers / block stream"},
    {"Recent global blocks", "最近のグローバルブロック"},
}};

// A character used here for the first time also appears in the result of all_translated_text,
// without any further step.
constexpr std::array<Entry, 27> kKorean = {{
    {"All", "전체"},
    {"Dark", "Dark"},
    {"List", "목록"},
    {"Type", "유형"},
    {"Light", "Light"},
    {"Theme", "테마"},
    {"Reload", "다시 불러오기"},
    {"Status", "상태"},
    {"System", "System"},
    {"Web map", "Web map"},
    {"Language", "언어"},
    {"Previous", "이전"},
    {"Settings", "설정"},
    {"Benchmark", "Benchmark"},
    {"Confirmed", "확인됨"},
    {"Config file", "Config 파일"},
    {"Danger zone", "위험 구역"},
    {"Stop mining", "Mining 중지"},
    {"Payout address", "지급 주소"},
    {"Live chain data", "Live chain data"},
    {"Miner telemetry", "Miner 텔레메트리"},
    {"Mining controls", "Mining 제어"},
    {"Address Activity", "주소 활동"},
    {"Wallet / address", "Wallet / 주소"},
    {"Start solo mining", "Solo mining 시작"},
    {"Peers / block stream", "Peers / block stream"},
    {"Recent global blocks", "최근 글로벌 블록"},
}};

// Returns a view of the constant tables, which hides their different lengths (57 or 27) from the
// callers. A new language needs a case here, a row in kLanguages and a place in the list inside
// all_translated_text.
std::span<const Entry> table_for(Language language) {
  switch (language) {
    case Language::FrFr: return kFrench;
    case Language::DeDe: return kGerman;
    case Language::EsEs: return kSpanish;
    case Language::ZhCn: return kChinese;
    case Language::JaJp: return kJapanese;
    case Language::KoKr: return kKorean;
    // Named without a table, so that these two are visibly handled and not forgotten; translate
    // answers both before it gets here.
    case Language::EnUs:
    case Language::ElGr: break;
  }
  // An empty span makes the loops over it do nothing, which also covers a value outside the
  // enumeration.
  return {};
}

// Compares only the first two bytes, so region and encoding do not matter: "fr", "fr-ca" and
// "fr-fr.utf-8" all match "fr". The pair must be given in lower case, as the text is.
bool starts_with_pair(std::string_view text, std::string_view pair) { return text.substr(0, 2) == pair; }

// Adds to the set without clearing it, so repeated calls gather the characters of many texts, each
// kept once.
void collect_non_ascii(std::string_view text, std::set<char32_t>& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto decoded = decode_utf8_at(text, i);
    if (!decoded) {
      // Steps over one byte that does not decode, so the loop always moves forward and picks up
      // again at the next good character.
      ++i;
      continue;
    }
    if (decoded->cp >= 0x80) out.insert(decoded->cp);
    i += decoded->len;
  }
}

}  // namespace

const std::array<LanguageInfo, 8>& all_languages() { return kLanguages; }

// A value outside the enumeration gets the English row, so the reference returned is always valid.
const LanguageInfo& language_info(Language language) {
  const auto index = static_cast<std::size_t>(language);
  return index < kLanguages.size() ? kLanguages[index] : kLanguages[0];
}

// Gives, for example, "Français (fr-FR)", with the language's name for itself so that its readers
// can recognise it.
std::string language_choice_label(Language language) {
  const LanguageInfo& info = language_info(language);
  return std::string(info.display_name) + " (" + std::string(info.code) + ")";
}

// The result is a view, either of a table's constant text or of one of the caller's own arguments.
// When it is an argument, its characters must outlive the use of the result, so a temporary string
// should not be passed and the view kept.
std::string_view translate(Language language, std::string_view english, std::string_view greek) {
  if (language == Language::EnUs) return english;
  if (language == Language::ElGr) return greek;
  for (const Entry& entry : table_for(language)) {
    // string_view equality compares the lengths first.
    if (entry.english == english) return entry.text;
  }
  // No row for this caption, or no table for this language.
  return english;
}

// Accepts both locale codes and language names, in any letter case. "zh_CN.UTF-8" becomes
// "zh-cn.utf-8" and gives Chinese by its first two letters; a text that matches nothing gives
// English.
Language language_from_locale(std::string_view locale) {
  std::string text = ascii_lower(locale);
  for (char& c : text)
    if (c == '_') c = '-';
  // Too short to hold a language code, as with an empty text or the plain "C" locale.
  if (text.size() < 2) return Language::EnUs;
  const auto has = [&text](std::string_view word) { return text.find(word) != std::string::npos; };
  if (starts_with_pair(text, "el")) return Language::ElGr;
  if (starts_with_pair(text, "fr")) return Language::FrFr;
  if (starts_with_pair(text, "de")) return Language::DeDe;
  if (starts_with_pair(text, "es")) return Language::EsEs;
  // The word is looked for anywhere in the text, because a name such as "Chinese (Simplified)"
  // starts with "ch" and no pair would match it. Regions are not told apart: "zh-TW" gives the
  // same language as "zh-CN".
  if (starts_with_pair(text, "zh") || has("chinese")) return Language::ZhCn;
  if (starts_with_pair(text, "ja") || has("japanese")) return Language::JaJp;
  if (starts_with_pair(text, "ko") || has("korean")) return Language::KoKr;
  return Language::EnUs;
}

// The interface culture takes precedence over the environment. Once it holds anything but white
// space it decides alone, even when it names a language not offered here and so gives English.
Language detect_interface_language(const std::optional<std::string>& interface_culture, const EnvLookup& env) {
  if (interface_culture) {
    const std::string_view culture = trim_unicode(*interface_culture);
    // A blank culture counts as absent and lets the environment decide.
    if (!culture.empty()) return language_from_locale(culture);
  }
  // The names are tried in this order and the first usable value ends the search, even if it only
  // leads to English. Without a lookup function, each name counts as unset.
  for (const char* name : {"LANG", "LANGUAGE", "LC_ALL"}) {
    // A value that is not valid text counts as unset; an empty one decides.
    std::optional<std::string> value = env ? env(name) : std::nullopt;
    // An empty value is valid UTF-8 and gets through; the length check in language_from_locale
    // then turns it into English.
    if (value && is_valid_utf8(*value)) return language_from_locale(*value);
  }
  return Language::EnUs;
}

// The result holds each character once, in rising code point order, because the set sorts and
// drops repeats. ASCII is left out and must be provided for separately by whoever uses the list.
std::string all_translated_text() {
  std::set<char32_t> chars;
  // The languages' own names are included for all eight rows. Of Greek this adds only the letters
  // of "Ελληνικά", as the Greek captions are held by the callers of translate and cannot be seen
  // from here.
  for (const LanguageInfo& info : kLanguages) collect_non_ascii(info.display_name, chars);
  // Listed by hand, so a language given a table must be added here too, or its characters will be
  // absent from the result.
  for (Language language :
       {Language::FrFr, Language::DeDe, Language::EsEs, Language::ZhCn, Language::JaJp, Language::KoKr})
    for (const Entry& entry : table_for(language)) collect_non_ascii(entry.text, chars);
  std::string out;
  for (char32_t cp : chars) append_utf8(out, cp);
  return out;
}

}  // namespace dax::desktop

/*
 * Checks how captions become text in the chosen interface language and how that language is
 * picked. The two key lists feed both the lookup tests and the glyph test, so a caption added to
 * them is checked for its translations and for the characters these need. A lookup that finds
 * nothing returns a view of the caller's own string, which is why several tests compare addresses
 * and not just text. Locale names are first parsed on their own and then through detection, where
 * a culture goes before the environment variables. Detection reads these through a lookup passed
 * in by the test, so the machine's real settings play no part.
 */
#include "model/language.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/text.hpp"

namespace dax::desktop {
namespace {

// Captions that any of the tables may translate. A table without an entry for one still passes, as
// long as the lookup falls back to the caption itself.
const std::vector<std::string_view> kSharedKeys = {"All",
                                                   "Dark",
                                                   "List",
                                                   "Type",
                                                   "Light",
                                                   "Theme",
                                                   "Reload",
                                                   "Status",
                                                   "System",
                                                   "Web map",
                                                   "Language",
                                                   "Previous",
                                                   "Settings",
                                                   "Benchmark",
                                                   "Confirmed",
                                                   "Config file",
                                                   "Danger zone",
                                                   "Stop mining",
                                                   "Payout address",
                                                   "Live chain data",
                                                   "Miner telemetry",
                                                   "Mining controls",
                                                   "Address Activity",
                                                   "Wallet / address",
                                                   "Start solo mining",
                                                   "Peers / block stream",
                                                   "Recent global blocks"};
// Captions for which the Chinese, Japanese and Korean lookups must fall back to English. Giving
// one of them an entry in those tables means moving it to the shared list, or the caption test
// fails.
const std::vector<std::string_view> kEuropeanOnlyKeys = {"Duty",
                                                         "Next",
                                                         "Stale",
                                                         "Height",
                                                         "Mining",
                                                         "Mempool",
                                                         "Network",
                                                         "Pending",
                                                         "Data dir",
                                                         "Immature",
                                                         "PoW bits",
                                                         "Transfer",
                                                         "P2P peers",
                                                         "Spendable",
                                                         "Best block",
                                                         "GPU device",
                                                         "Mempool tx",
                                                         "CPU workers",
                                                         "GPU workers",
                                                         "Next reward",
                                                         "Wallet keys",
                                                         "Block target",
                                                         "CPU hashrate",
                                                         "GPU hashrate",
                                                         "Total wallet",
                                                         "CPU total hashes",
                                                         "GPU total hashes",
                                                         "Halving interval",
                                                         "KNS Registration",
                                                         "Coinbase maturity"};

// English and Greek are left out because their text comes from the caller's arguments and not from
// a table.
const std::vector<Language> kTableLanguages = {Language::FrFr, Language::DeDe, Language::EsEs,
                                               Language::ZhCn, Language::JaJp, Language::KoKr};

bool asian(Language l) { return l == Language::ZhCn || l == Language::JaJp || l == Language::KoKr; }

TEST(Translate, TellingRows) {
  const struct {
    const char* key;
    std::map<Language, std::string_view> texts;
  } rows[] = {
      {"Settings",
       {{Language::FrFr, "Paramètres"},
        {Language::DeDe, "Einstellungen"},
        {Language::EsEs, "Ajustes"},
        {Language::ZhCn, "设置"},
        {Language::JaJp, "設定"},
        {Language::KoKr, "설정"}}},
      {"Stop mining",
       {{Language::FrFr, "Arrêter mining"},
        {Language::DeDe, "Mining stoppen"},
        {Language::EsEs, "Detener mining"},
        {Language::ZhCn, "停止 mining"},
        {Language::JaJp, "Mining 停止"},
        {Language::KoKr, "Mining 중지"}}},
      {"Config file",
       {{Language::FrFr, "Fichier config"},
        {Language::DeDe, "Config-Datei"},
        {Language::EsEs, "Archivo config"},
        {Language::ZhCn, "Config 文件"},
        {Language::JaJp, "Config ファイル"},
        {Language::KoKr, "Config 파일"}}},
  };
  // The Greek argument is "-", which no row expects, so a lookup that handed back the caller's
  // Greek for another language would fail here.
  for (const auto& row : rows)
    for (const auto& [language, text] : row.texts) EXPECT_EQ(translate(language, row.key, "-"), text) << row.key;
}

// Every caption the views translate resolves to drawable text in every
// language: its own entry, the caller's Greek, or the caller's English when
// a table has no entry; never another caption's text.
TEST(Translate, EveryCaptionResolvesInEveryLanguageAndFallsBackToEnglish) {
  constexpr std::string_view kGreek = "Ελληνικό κείμενο";
  // All English captions in one set, used below to notice a translation that is really the wording
  // of a different caption.
  std::set<std::string_view> english;
  for (const auto* keys : {&kSharedKeys, &kEuropeanOnlyKeys}) english.insert(keys->begin(), keys->end());
  for (const auto& info : all_languages()) {
    // Started afresh for each language, since two languages may well share a word. Just the
    // captions within one language must stay distinct.
    std::map<std::string_view, std::string> shown_for;
    for (const auto* keys : {&kSharedKeys, &kEuropeanOnlyKeys}) {
      for (std::string_view key : *keys) {
        // A copy of the caption, so that a fallback is told by its address.
        const std::string caption(key);
        const std::string_view shown = translate(info.language, caption, kGreek);
        const std::string where = std::string(key) + " in " + std::string(info.code);
        ASSERT_FALSE(shown.empty()) << where;
        EXPECT_TRUE(is_valid_utf8(shown)) << where;
        if (info.language == Language::EnUs) {
          // Equal addresses show that English returns the caller's own buffer and not an equal
          // string from elsewhere.
          EXPECT_EQ(shown.data(), caption.data()) << where;
        }
        if (info.language == Language::ElGr) {
          EXPECT_EQ(shown, kGreek) << where;
        }
        // English and Greek add nothing to the map, so the search for duplicates below has nothing
        // to compare for them. It could not work for Greek anyway, as each caption is passed the
        // same Greek text.
        if (info.language == Language::EnUs || info.language == Language::ElGr) continue;
        // Comparing addresses tells a missing entry from one whose translation happens to be
        // spelled like the English caption. Comparing the text would treat both as fallbacks.
        const bool fallback = shown.data() == caption.data();
        // Only the European tables hold the captions they alone translate.
        if (asian(info.language) &&
            kEuropeanOnlyKeys.end() != std::find(kEuropeanOnlyKeys.begin(), kEuropeanOnlyKeys.end(), key)) {
          EXPECT_TRUE(fallback) << where;
        }
        // An entry spelled like its own caption is let through, because that word is in the
        // English set by rights.
        if (!fallback && shown != key) {
          EXPECT_EQ(english.count(shown), 0U) << where << " shows another caption: " << shown;
        }
        // The text is copied because a fallback is a view into the local caption, which is
        // destroyed at the end of this pass.
        shown_for[key] = std::string(shown);
      }
    }
    // Two captions never show as one text where either is translated.
    std::map<std::string, std::string_view> caption_of;
    for (const auto& [key, shown] : shown_for) {
      // Captions shown in English are skipped. If a translated caption showed the same text as one
      // of them, the check against the English set above has already caught it.
      if (shown == key) continue;
      // When the text is already present, emplace inserts nothing and returns the earlier entry,
      // so the message can name both captions.
      const auto [it, fresh] = caption_of.emplace(shown, key);
      EXPECT_TRUE(fresh) << key << " and " << it->second << " both show " << shown << " in " << info.code;
    }
  }
}

TEST(Translate, EnglishGreekAndFallbacks) {
  EXPECT_EQ(translate(Language::EnUs, "Settings", "Ρυθμίσεις"), "Settings");
  EXPECT_EQ(translate(Language::ElGr, "Settings", "Ρυθμίσεις"), "Ρυθμίσεις");
  // An empty Greek argument is returned as it is, with no fallback to the English caption.
  EXPECT_EQ(translate(Language::ElGr, "Settings", ""), "");
  EXPECT_EQ(translate(Language::ZhCn, "Next", "Επόμενο"), "Next");      // no Chinese entry
  EXPECT_EQ(translate(Language::DeDe, "settings", "x"), "settings");    // case-sensitive
  EXPECT_EQ(translate(Language::FrFr, "Settings ", "x"), "Settings ");  // no trimming
  EXPECT_EQ(translate(Language::FrFr, "", "x"), "");
  EXPECT_EQ(translate(Language::FrFr, "Unknown caption", "x"), "Unknown caption");
  // The result borrows the caller's text when nothing is found.
  const std::string caption = "Not in any table";
  // The returned view points into the caption, so a caller must keep that string alive for as long
  // as it uses the result.
  EXPECT_EQ(translate(Language::KoKr, caption, "x").data(), caption.data());
}

TEST(LanguageFromLocale, CulturesAndPosixLocales) {
  // Case and region are ignored, so "FR_fr" is French and "zh-TW" gets the one Chinese table. A
  // leading known code decides before any later word, which makes "de chinese" German. A language
  // word further on still outweighs a leading "english", which makes "english (korean)" Korean.
  // Whatever matches nothing, including bytes that are not text, gives English.
  const struct {
    const char* locale;
    Language language;
  } cases[] = {
      {"el-GR", Language::ElGr},
      {"de-CH", Language::DeDe},
      {"pt-BR", Language::EnUs},
      {"zh-TW", Language::ZhCn},
      {"de_DE.UTF-8", Language::DeDe},
      {"FR_fr", Language::FrFr},
      {"es", Language::EsEs},
      {"ja_JP.eucJP", Language::JaJp},
      {"ko-KR", Language::KoKr},
      {"Japanese_Japan.932", Language::JaJp},
      {"english (korean)", Language::KoKr},
      {"English_United States.1252", Language::EnUs},
      {"Chinese (Simplified)_China.936", Language::ZhCn},
      {"de chinese", Language::DeDe},
      {"C", Language::EnUs},
      {"C.UTF-8", Language::EnUs},
      {"POSIX", Language::EnUs},
      {"", Language::EnUs},
      {"e", Language::EnUs},
      {"\xFF\xFE", Language::EnUs},
  };
  for (const auto& c : cases) EXPECT_EQ(language_from_locale(c.locale), c.language) << c.locale;
}

TEST(DetectInterfaceLanguage, CultureThenLangLanguageLcAll) {
  using Env = std::map<std::string, std::string>;
  // In the row with the bad byte the literal is split in two because a hex escape takes in all the
  // hex digits that follow, and both d and e are hex digits.
  const struct {
    std::optional<std::string> culture;
    Env env;
    Language language;
  } cases[] = {
      {std::nullopt, {}, Language::EnUs},
      {"el-GR", {{"LANG", "fr_FR.UTF-8"}}, Language::ElGr},
      {"  \r\n", {{"LANGUAGE", "fr"}}, Language::FrFr},  // a blank culture leaves it to the environment
      {std::nullopt, {{"LANG", ""}, {"LANGUAGE", "fr"}}, Language::EnUs},  // an empty LANG decides
      {std::nullopt, {{"LANGUAGE", "de"}, {"LC_ALL", "ja_JP.UTF-8"}}, Language::DeDe},
      {std::nullopt, {{"LC_ALL", "ko_KR.UTF-8"}}, Language::KoKr},
      {std::nullopt, {{"LANG", "es_ES.UTF-8"}, {"LC_ALL", "ja_JP.UTF-8"}}, Language::EsEs},
      {std::nullopt,
       {{"LANG",
         "\xFF"
         "de"},
        {"LANGUAGE", "zh_CN"}},
       Language::ZhCn},  // not text: unset
      {"", {}, Language::EnUs},
  };
  for (const auto& c : cases) {
    // The lookup keeps an unset variable (nullopt) apart from one set to an empty string. The row
    // with an empty LANG depends on this: LANG ends the search there, and the "fr" in LANGUAGE is
    // not used.
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(detect_interface_language(c.culture, env), c.language) << c.culture.value_or("(none)");
  }
  // The order of the variables.
  std::vector<std::string> asked;
  // Finding nothing makes the detection go through its whole list, so the recorded names show both
  // the order and that no other variable is asked for.
  detect_interface_language(std::nullopt, [&](const char* name) -> std::optional<std::string> {
    asked.emplace_back(name);
    return std::nullopt;
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"LANG", "LANGUAGE", "LC_ALL"}));
  // A default-constructed lookup is accepted too and gives English.
  EXPECT_EQ(detect_interface_language(std::nullopt, EnvLookup{}), Language::EnUs);
}

TEST(Languages, NamesCodesAndChoiceLabels) {
  const auto& all = all_languages();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The enum values double as positions in the list, so a new language has to be added at the
    // same place in both.
    EXPECT_EQ(static_cast<std::size_t>(all[i].language), i);
    EXPECT_EQ(all[i].flag_key, "flag-" + std::string(all[i].code));
    // Comparing addresses shows that the lookup returns the list's own entry and not a copy.
    EXPECT_EQ(&language_info(all[i].language), &all[i]);
  }
  EXPECT_EQ(language_choice_label(Language::DeDe), "Deutsch (de-DE)");
  EXPECT_EQ(language_choice_label(Language::ElGr), "Ελληνικά (el-GR)");
  EXPECT_EQ(language_choice_label(Language::KoKr), "한국어 (ko-KR)");
}

TEST(AllTranslatedText, HoldsEveryNonAsciiCharacterOnce) {
  const std::string glyphs = all_translated_text();
  ASSERT_TRUE(is_valid_utf8(glyphs));
  std::set<char32_t> have;
  // The index moves by the length of the decoded character, so the header has no step. The
  // assertion on the decoded value must come first, because its length is read afterwards.
  for (std::size_t i = 0; i < glyphs.size();) {
    auto c = decode_utf8_at(glyphs, i);
    ASSERT_TRUE(c.has_value());
    EXPECT_GE(c->cp, 0x80U);
    // The second member of insert's result is false when the character was already there, which is
    // how a repeat is found.
    EXPECT_TRUE(have.insert(c->cp).second) << "repeated U+" << std::hex << static_cast<std::uint32_t>(c->cp);
    i += c->len;
  }
  // These views can be kept without copying because the keys are string literals, so even a
  // fallback stays valid. Greek captions live with their callers, so for Greek the samples hold
  // just the language's own name.
  std::vector<std::string_view> samples;
  for (const auto& info : all_languages()) samples.push_back(info.display_name);
  for (Language l : kTableLanguages)
    for (const auto* keys : {&kSharedKeys, &kEuropeanOnlyKeys})
      for (std::string_view key : *keys) samples.push_back(translate(l, key, ""));
  for (std::string_view text : samples) {
    for (std::size_t i = 0; i < text.size();) {
      auto c = decode_utf8_at(text, i);
      ASSERT_TRUE(c.has_value()) << text;
      // Plain ASCII is skipped because the collected text leaves it out, as the check for 0x80 and
      // above shows.
      if (c->cp >= 0x80) {
        EXPECT_EQ(have.count(c->cp), 1U) << text;
      }
      i += c->len;
    }
  }
}

}  // namespace
}  // namespace dax::desktop

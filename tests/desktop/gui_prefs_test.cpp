/*
 * Pins down how the GUI preferences become JSON text and how such text is read back. Most tests go
 * through one loop: take a set of preferences, write it with gui_prefs_text, parse the result over
 * the same defaults and compare. Tables of accepted and refused inputs fix the reader's rules,
 * which are lenient towards missing and unknown members and strict about the type, range and
 * repetition of known ones. Seeded random floats and damaged copies of a real file then look for
 * values that do not survive the loop. The defaults are built from fixed inputs, so the expected
 * text does not depend on the machine's language.
 */
#include "model/gui_prefs.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "json/json_reader.hpp"

namespace dax::desktop {
namespace {

// Without a config path the source falls back to "config/mainnet.toml". The byte-exact test relies
// on this and on the language given here.
GuiPrefs defaults() { return default_gui_prefs(PrefsDefaultsSource{Language::DeDe, std::nullopt}); }

// Every field away from its default, texts that need escapes included.
GuiPrefs changed_prefs() {
  // Add a line here for each new preference. A field left at its default would pass the round trip
  // even if it were never written, because the reader fills it in from the same defaults.
  GuiPrefs p = defaults();
  // The space after \x01 matters: a hex escape in C++ takes in as many hex digits as follow it.
  p.config_path = "C:\\dax \"quoted\"\n\ttab/slash \x01 Ελληνικά 日本語";
  p.payout_address = "dax1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq";
  // The largest percentage the reader takes; 256 is among the refused files.
  p.cpu_percent = 255;
  p.gpu_percent = 7;
  p.theme = Theme::Light;
  p.language = Language::KoKr;
  p.auto_start_windows = true;
  p.sound_enabled = false;
  p.network_sound_enabled = false;
  p.mining_loop_sound_enabled = false;
  p.visual_enabled = false;
  p.auto_sync_wallet_balances = true;
  // This value needs exact 64-bit integers: passed through a double it would round up to 2^64 and
  // not come back.
  p.auto_sync_wallet_interval_secs = std::numeric_limits<std::uint64_t>::max();
  p.start_mining_on_open = true;
  p.confirm_plaintext_wallet_risk = true;
  p.benchmark_seconds = 0;
  p.pace_to_target_spacing = true;
  p.peer_view_mode = PeerViewMode::List;
  p.peer_zoom = 0.1F;
  p.activity_type_filter = ActivityTypeFilter::KnsRegistration;
  p.activity_status_filter = ActivityStatusFilter::Matured;
  p.activity_page = 12345;
  p.setup_complete = true;
  p.setup_profile = SetupProfile::RegtestLan;
  p.setup_bootnodes = "127.0.0.1:1, 127.0.0.1:2";
  p.setup_advertise_addr = "127.0.0.1:9333";
  p.setup_listen_for_peers = false;
  p.setup_seed_node_mode = true;
  p.allow_isolated_regtest_mining = true;
  p.auto_check_updates = false;
  p.auto_download_updates = false;
  p.auto_install_updates = false;
  p.stop_miner_on_update_available = false;
  p.update_url = "";
  return p;
}

// The defaults passed here supply the fields that the text does not mention, so "{}" yields
// exactly defaults().
Result<GuiPrefs> parse(std::string_view text) { return parse_gui_prefs_text(text, defaults()); }

TEST(GuiPrefsDefaults, TableValues) {
  const GuiPrefs p = default_gui_prefs(PrefsDefaultsSource{Language::JaJp, std::nullopt});
  EXPECT_EQ(p.config_path, "config/mainnet.toml");
  EXPECT_EQ(p.language, Language::JaJp);
  // The host comes from the build settings, so the expected address is assembled from it instead
  // of being spelled out.
  EXPECT_EQ(p.update_url, std::string("https://") + dax::build::kUpdateHost + "/mainnet/linux-x64/manifest.json");
  EXPECT_EQ(default_update_url(), p.update_url);
  EXPECT_EQ(default_gui_prefs(PrefsDefaultsSource{Language::EnUs, "cfg/other.toml"}).config_path, "cfg/other.toml");
}

TEST(GuiPrefsText, DefaultFileIsByteExact) {
  // Order, two-space indentation and the missing newline after the last brace are all part of the
  // comparison. The order also has meaning for reading, since an array is assigned to the fields
  // by position, starting with config_path.
  const std::string expected =
      "{\n"
      "  \"config_path\": \"config/mainnet.toml\",\n"
      "  \"payout_address\": \"\",\n"
      "  \"cpu_percent\": 50,\n"
      "  \"gpu_percent\": 0,\n"
      "  \"theme\": \"Dark\",\n"
      "  \"language\": \"DeDe\",\n"
      "  \"auto_start_windows\": false,\n"
      "  \"sound_enabled\": true,\n"
      "  \"network_sound_enabled\": true,\n"
      "  \"mining_loop_sound_enabled\": true,\n"
      "  \"visual_enabled\": true,\n"
      "  \"auto_sync_wallet_balances\": false,\n"
      "  \"auto_sync_wallet_interval_secs\": 15,\n"
      "  \"start_mining_on_open\": false,\n"
      "  \"confirm_plaintext_wallet_risk\": false,\n"
      "  \"benchmark_seconds\": 3,\n"
      "  \"pace_to_target_spacing\": false,\n"
      "  \"peer_view_mode\": \"Web\",\n"
      "  \"peer_zoom\": 1.0,\n"
      "  \"activity_type_filter\": \"All\",\n"
      "  \"activity_status_filter\": \"All\",\n"
      "  \"activity_page\": 0,\n"
      "  \"setup_complete\": false,\n"
      "  \"setup_profile\": \"Mainnet\",\n"
      "  \"setup_bootnodes\": \"\",\n"
      "  \"setup_advertise_addr\": \"\",\n"
      "  \"setup_listen_for_peers\": true,\n"
      "  \"setup_seed_node_mode\": false,\n"
      "  \"allow_isolated_regtest_mining\": false,\n"
      "  \"auto_check_updates\": true,\n"
      "  \"auto_download_updates\": true,\n"
      "  \"auto_install_updates\": true,\n"
      "  \"stop_miner_on_update_available\": true,\n"
      "  \"update_url\": \"https://" +
      std::string(dax::build::kUpdateHost) +
      "/mainnet/linux-x64/manifest.json\"\n"
      "}";
  EXPECT_EQ(gui_prefs_text(defaults()), expected);
}

TEST(GuiPrefsText, EscapesTextsAndWritesEnumsByName) {
  const std::string text = gui_prefs_text(changed_prefs());
  EXPECT_NE(text.find(R"("config_path": "C:\\dax \"quoted\"\n\ttab/slash \u0001 Ελληνικά 日本語",)"),
            std::string::npos);
  EXPECT_NE(text.find("\"theme\": \"Light\",\n"), std::string::npos);
  EXPECT_NE(text.find("\"activity_type_filter\": \"KnsRegistration\",\n"), std::string::npos);
  EXPECT_NE(text.find("\"setup_profile\": \"RegtestLan\",\n"), std::string::npos);
  // 0.1F is not exactly 0.1; widened to double it would print as 0.10000000149011612. The writer
  // must pick the shortest digits that identify the float.
  EXPECT_NE(text.find("\"peer_zoom\": 0.1,\n"), std::string::npos);
  EXPECT_NE(text.find("\"auto_sync_wallet_interval_secs\": 18446744073709551615,\n"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

TEST(GuiPrefsText, RoundTripIsExact) {
  for (const GuiPrefs& p : {defaults(), changed_prefs()}) {
    auto back = parse(gui_prefs_text(p));
    ASSERT_TRUE(back.ok()) << back.error().chain();
    EXPECT_EQ(*back, p);
  }
}

TEST(GuiPrefsText, PeerZoomIsShortestAndReadsBackToTheSameFloat) {
  // Whole numbers keep a ".0", and a large one such as 1e20 goes to exponent form without it.
  const struct {
    float zoom;
    const char* text;
  } written[] = {{1.0F, "1.0"}, {0.5F, "0.5"},   {2.0F, "2.0"},    {-3.0F, "-3.0"},
                 {0.1F, "0.1"}, {1.25F, "1.25"}, {1e20F, "1e+20"}, {0.0F, "0.0"}};
  for (const auto& w : written) {
    GuiPrefs p = defaults();
    p.peer_zoom = w.zoom;
    // The comma and line break in the searched text end the number, so a longer one such as 1.25
    // could not pass for 1.2.
    EXPECT_NE(gui_prefs_text(p).find(std::string("\"peer_zoom\": ") + w.text + ",\n"), std::string::npos) << w.text;
  }
  // Any finite float, denormals and the extremes included, comes back bit for bit.
  std::mt19937 random(7);
  std::vector<float> zooms = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(), -0.0F};
  // Random bit patterns reach all magnitudes evenly, unlike random values from a range. Patterns
  // for infinity and NaN are drawn again, and the five values above count towards the 3000.
  while (zooms.size() < 3000) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (std::isfinite(f)) zooms.push_back(f);
  }
  for (float zoom : zooms) {
    GuiPrefs p = defaults();
    p.peer_zoom = zoom;
    auto back = parse(gui_prefs_text(p));
    ASSERT_TRUE(back.ok()) << zoom;
    // Comparing bits tells -0.0F from 0.0F, which == treats as equal.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back->peer_zoom), std::bit_cast<std::uint32_t>(zoom)) << zoom;
  }
  // JSON has no infinity; such a zoom is stored as the default rather than
  // as a value that would discard the whole file on the next start.
  GuiPrefs p = defaults();
  p.peer_zoom = std::numeric_limits<float>::infinity();
  auto back = parse(gui_prefs_text(p));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->peer_zoom, 1.0F);
}

TEST(ReadGuiPrefs, AcceptedFiles) {
  GuiPrefs light = defaults();
  light.theme = Theme::Light;
  GuiPrefs zoom2 = defaults();
  zoom2.peer_zoom = 2.0F;
  GuiPrefs two_fields = defaults();
  two_fields.config_path = "a.toml";
  two_fields.payout_address = "p";
  // An object may leave fields out and hold unknown members of any shape. Names match by exact
  // case, so "Theme": 5 counts as unknown and its wrong type does no harm. An array fills fields
  // from the front: its two texts land in config_path and payout_address, and "[]" changes
  // nothing. The zoom accepts integer and exponent spellings, 200e-2 being 2.
  const struct {
    std::string text;
    GuiPrefs expected;
  } cases[] = {
      {R"({"theme": "Light"})", light},
      {" \n\t\r{\"theme\":\"Light\"}\r\n \t", light},
      {"{}", defaults()},
      {"[]", defaults()},
      {R"(["a.toml", "p"])", two_fields},
      {R"({"extra": {"nested": [1, {"deep": null}]}, "theme": "Light", "Theme": 5})", light},
      {R"({"theme": "Light", "unknown": "x", "unknown": 1})", light},  // unknown repeats are skipped
      {R"({"peer_zoom": 2})", zoom2},
      {R"({"peer_zoom": 2e0})", zoom2},
      {R"({"peer_zoom": 200e-2})", zoom2},
      // A value skipped as unknown may nest deeper than any read value could.
      {"{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}", defaults()},
  };
  for (const auto& c : cases) {
    auto got = parse(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().chain();
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

TEST(ReadGuiPrefs, PeerZoomTakesAnyNumberAFloatHolds) {
  // Too small and too large are treated differently: 1e-50 rounds to zero and is accepted, whereas
  // 1e39 is beyond the largest float and is among the refused files.
  const struct {
    const char* text;
    float zoom;
  } cases[] = {
      {"-7", -7.0F},
      {"0.001", 0.001F},
      {"123456789012345678901234567890", 1.2345679e29F},  // wider than 64 bits
      {"-123456789012345678901234567890", -1.2345679e29F},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"1e-50", 0.0F},
  };
  for (const auto& c : cases) {
    auto got = parse(std::string(R"({"peer_zoom": )") + c.text + "}");
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().chain();
    EXPECT_EQ(got->peer_zoom, c.zoom) << c.text;
  }
}

TEST(ReadGuiPrefs, RefusedFiles) {
  // The same kind of nesting that is skipped under an unknown name must be refused where a known
  // field expects a value.
  const std::string deep_known = R"({"theme": )" + std::string(200, '[') + std::string(200, ']') + "}";
  const std::string deep_top = std::string(100000, '[') + std::string(100000, ']');
  const std::string too_many = "[" + [] {
    std::string s = R"("a", "b", 1, 2, "Dark", "EnUs")";
    for (int i = 0; i < 28; ++i) s += ", 0";
    return s;
  }() + "]";
  // Integer fields take plain integers in range: 50.0 and 1e3 are refused, and so is
  // 18446744073709551616, one more than 64 bits hold. A known name may not repeat, even with an
  // equal value, although unknown names may. Content after the closing brace also spoils the file.
  // The binary case passes its length of 5 because its first byte is zero and would otherwise end
  // the string at once.
  const std::vector<std::string> cases = {
      "",
      "   ",
      "null",
      "42",
      "\"text\"",
      "true",
      "{",
      R"({"theme": "Light")",
      R"({"theme": "Light",})",
      R"({"theme": "Light"} x)",
      R"({"theme": "Light"}{})",
      R"({"theme": "Light"} [])",
      "\xEF\xBB\xBF{\"theme\": \"Light\"}",  // a BOM is not JSON white space
      std::string("\x00\x01\x02\xFF\xFE", 5),
      R"({"cpu_percent": 300})",
      R"({"cpu_percent": 256})",
      R"({"cpu_percent": -1})",
      R"({"cpu_percent": 50.0})",
      R"({"cpu_percent": "50"})",
      R"({"gpu_percent": null})",
      R"({"benchmark_seconds": 18446744073709551616})",
      R"({"benchmark_seconds": 1e3})",
      R"({"theme": "Blue"})",
      R"({"theme": "dark"})",
      R"({"theme": 1})",
      R"({"language": {"EnUs": null}})",
      R"({"setup_profile": ["Mainnet"]})",
      R"({"theme": "Light", "theme": "Light"})",
      R"({"cpu_percent": 10, "gpu_percent": 1, "cpu_percent": 10})",
      R"({"sound_enabled": 1})",
      R"({"sound_enabled": "true"})",
      R"({"config_path": null})",
      R"({"config_path": 5})",
      R"({"peer_zoom": "1.0"})",
      R"({"peer_zoom": null})",
      R"({"peer_zoom": 1e39})",
      R"({"peer_zoom": 1e400})",
      R"({"peer_zoom": -4e38})",
      R"({"peer_zoom": 1234567890123456789012345678901234567890})",
      R"({"peer_zoom": NaN})",
      R"({"update_url": "\ud800"})",
      R"({"update_url": "unterminated)",
      R"(["a", 5])",
      R"([1])",
      too_many,
      deep_known,
      deep_top,
      "{\"config_path\": \"a\nb\"}",  // a raw control character in a string
  };
  for (const auto& text : cases) {
    auto got = parse(text);
    // The longest inputs have 200000 characters, so a failure prints just the first 80.
    EXPECT_FALSE(got.ok()) << text.substr(0, 80);
  }
}

TEST(ReadGuiPrefs, ParsedValueIsReadWithTheSameRules) {
  auto value = json::parse(R"({"theme": "Light", "x": [1], "activity_page": 4})");
  ASSERT_TRUE(value.ok());
  // This entry takes a value that is already parsed, so the checks on members and types have to
  // hold here without help from the text parser.
  auto got = read_gui_prefs(*value, defaults());
  ASSERT_TRUE(got.ok()) << got.error().chain();
  EXPECT_EQ(got->theme, Theme::Light);
  EXPECT_EQ(got->activity_page, 4U);

  auto repeated = json::parse(R"({"theme": "Light", "theme": "Dark"})");
  ASSERT_TRUE(repeated.ok());  // the parsed value keeps both members
  EXPECT_FALSE(read_gui_prefs(*repeated, defaults()).ok());

  auto array = json::parse(R"(["x.toml"])");
  ASSERT_TRUE(array.ok());
  auto from_array = read_gui_prefs(*array, defaults());
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(from_array->config_path, "x.toml");

  // A value that is neither an object nor an array is refused here too, like "null" and "\"text\""
  // among the refused files.
  EXPECT_FALSE(read_gui_prefs(json::Value("text"), defaults()).ok());
  EXPECT_FALSE(read_gui_prefs(json::Value(nullptr), defaults()).ok());
}

// Broken copies of a real file: every prefix, and random byte changes. None
// may crash; whatever is accepted must write and read back alike.
TEST(ReadGuiPrefs, MangledFilesNeverCrash) {
  // The changed preferences make a better victim than the defaults: their text holds escapes and
  // multi-byte characters that an edit can cut in half.
  const std::string good = gui_prefs_text(changed_prefs());
  std::vector<std::string> inputs;
  // Stops one short of the full length, so each prefix, the empty one included, lacks at least the
  // closing brace.
  for (std::size_t n = 0; n < good.size(); ++n) inputs.push_back(good.substr(0, n));
  std::mt19937 random(1234);
  // Contains a zero byte, so its length must come from sizeof less the terminator; strlen would
  // stop early and leave out the last bytes. 0x80 and 0xC3 are pieces of UTF-8 sequences that are
  // invalid when alone.
  const char alphabet[] = "{}[]\",:\\ 0123456789-+.eEtrufalsn\x00\xFF\x80\xC3";
  for (int round = 0; round < 3000; ++round) {
    std::string s = good;
    // One to four edits per copy, each replacing a byte, erasing up to eight or inserting one. The
    // fixed seed repeats the same damage on each run, so a failure can be reproduced.
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % s.size();
      switch (random() % 3) {
        case 0: s[at] = alphabet[random() % (sizeof(alphabet) - 1)]; break;
        case 1: s.erase(at, 1 + random() % 8); break;
        default: s.insert(at, 1, alphabet[random() % (sizeof(alphabet) - 1)]); break;
      }
      // The next edit takes a remainder by s.size(), which must not be zero.
      if (s.empty()) s.push_back('{');
    }
    inputs.push_back(std::move(s));
  }
  std::size_t accepted = 0;
  for (const std::string& text : inputs) {
    auto got = parse(text);
    // Refusal is a valid outcome for a damaged file. An accepted one may differ from the original,
    // so it is compared with its own second reading and not with changed_prefs().
    if (!got.ok()) continue;
    ++accepted;
    auto again = parse(gui_prefs_text(*got));
    ASSERT_TRUE(again.ok()) << text;
    EXPECT_EQ(*again, *got);
  }
  // Without this check a reader that refused everything would pass the test.
  EXPECT_GT(accepted, 0U);  // some edits land in strings and stay valid
}

// These names are also the spellings stored in the file. Renaming one would make files that hold
// the old name unreadable as a whole, since an unknown name such as "Blue" is refused and not
// replaced by the default.
TEST(GuiPrefsNames, VariantNamesInOrder) {
  EXPECT_EQ(theme_name(Theme::System), "System");
  EXPECT_EQ(theme_name(Theme::Light), "Light");
  EXPECT_EQ(language_name(Language::ElGr), "ElGr");
  EXPECT_EQ(language_name(Language::KoKr), "KoKr");
  EXPECT_EQ(peer_view_mode_name(PeerViewMode::List), "List");
  EXPECT_EQ(setup_profile_name(SetupProfile::Testnet), "Testnet");
  EXPECT_EQ(activity_type_filter_name(ActivityTypeFilter::Mining), "Mining");
  EXPECT_EQ(activity_status_filter_name(ActivityStatusFilter::Immature), "Immature");
}

}  // namespace
}  // namespace dax::desktop

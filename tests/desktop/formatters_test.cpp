/*
 * Pins the exact text that the formatters return, mostly through tables of input and expected
 * output that a loop feeds to one function. The cases sit on the edges: where a unit changes,
 * where a text becomes too long, and where bytes stop being valid UTF-8. Nothing is shared between
 * the tests, so a new case can be added to a table without touching the others.
 */
#include "model/formatters.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "util/text.hpp"

namespace dax::desktop {
namespace {

// The unit is picked from the raw rate and the rounding comes after, so 999999.9 stays in kH/s and
// prints as 1000.00. GH/s is the largest unit, and negative rates stay in plain H/s whatever their
// size.
TEST(FormatHashrate, UnitsThresholdsAndRounding) {
  const struct {
    double rate;
    const char* text;
  } cases[] = {
      {0, "0 H/s"},
      {12.5, "12 H/s"},  // ties to even
      {13.5, "14 H/s"},
      {999.4, "999 H/s"},
      {999.6, "1000 H/s"},  // rounds up but stays below the kH/s threshold
      {1000, "1.00 kH/s"},
      {1234.5, "1.23 kH/s"},  // 1.2345 is stored a little below the tie
      {125, "125 H/s"},
      {1125, "1.12 kH/s"},  // 1.125 is exact: ties to even
      {999999.9, "1000.00 kH/s"},
      {1500000, "1.50 MH/s"},
      {2.5e9, "2.50 GH/s"},
      {1e12, "1000.00 GH/s"},
      {-5, "-5 H/s"},
      {-1e12, "-1000000000000 H/s"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN H/s"},
      {std::numeric_limits<double>::infinity(), "inf GH/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_hashrate(c.rate), c.text) << c.rate;
}

// 100000 has a full first group and must not start with a comma; the last case is the largest
// 64-bit value.
TEST(FormatThousands, GroupsOfThree) {
  const struct {
    std::uint64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {1234567, "1,234,567"},
      {100000, "100,000"},
      {18446744073709551615ULL, "18,446,744,073,709,551,615"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_thousands(c.value), c.text);
}

TEST(ShortenMiddle, KeepsShortTextsAndCutsLongOnesAtCharacters) {
  EXPECT_EQ(shorten_middle(""), "");
  EXPECT_EQ(shorten_middle("abcdefghijklmnopqr"), "abcdefghijklmnopqr");  // 18
  // At 19 characters the cut begins: the first 10 and the last 8 stay, so just the "k" is dropped
  // and the result, at 21, is longer than the input.
  EXPECT_EQ(shorten_middle("abcdefghijklmnopqrs"), "abcdefghij...lmnopqrs");
  const std::string hash(32, 'a');
  const std::string block = hash + std::string(32, 'f');
  EXPECT_EQ(shorten_middle(block), "aaaaaaaaaa...ffffffff");
  EXPECT_EQ(shorten_middle(block).size(), 21U);

  // 18 two-byte characters are 36 bytes but still short.
  std::string greek;
  for (int i = 0; i < 18; ++i) greek += "α";
  EXPECT_EQ(shorten_middle(greek), greek);
  // Characters are never split.
  std::string mixed;
  // 20 characters of three bytes each; a cut by bytes would land inside one of them.
  for (int i = 0; i < 20; ++i) mixed += "日";
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "日";
  expected += "...";
  for (int i = 0; i < 8; ++i) expected += "日";
  EXPECT_EQ(shorten_middle(mixed), expected);
}

TEST(ShortenMiddle, InvalidUtf8IsCountedNotSplit) {
  // Each stray byte is one character; nothing reads past the end.
  const std::string bytes = std::string(25, '\xFF');
  EXPECT_EQ(shorten_middle(bytes), std::string(10, '\xFF') + "..." + std::string(8, '\xFF'));
  // The cut sequence counts as one character, so the tail of 8 is seven "x" and these two bytes.
  const std::string truncated = std::string(20, 'x') + "\xE6\x97";  // a cut three-byte sequence
  EXPECT_EQ(shorten_middle(truncated), "xxxxxxxxxx...xxxxxxx\xE6\x97");
}

TEST(DisplayText, ReplacesControlsAndDirectionMarks) {
  const std::string r = "\xEF\xBF\xBD";
  // Some literals below are split after a hex escape, because the escape would otherwise take the
  // hex digits that follow it, such as the "e" of "evil".
  const struct {
    // A std::string and not a C string, since one case carries a NUL that would end it early.
    std::string in;
    std::string out;
  } cases[] = {
      {"plain agent/1.0", "plain agent/1.0"},
      {"Ελληνικά 日本語", "Ελληνικά 日本語"},
      {"a\nb\tc\rd", "a" + r + "b" + r + "c" + r + "d"},
      {std::string("nul\0x", 5), "nul" + r + "x"},
      {"del\x7F", "del" + r},
      {"c1\xC2\x85", "c1" + r},  // U+0085
      {"\xE2\x80\xAE"
       "evil",
       r + "evil"},                                // U+202E
      {"\xE2\x80\xAA\xE2\x80\xAC", r + r},         // U+202A, U+202C
      {"\xE2\x81\xA6x\xE2\x81\xA9", r + "x" + r},  // U+2066, U+2069
      {"\xE2\x80\x8E\xE2\x80\x8F", r + r},         // U+200E, U+200F
      {"\xD8\x9C", r},                             // U+061C
      {"\xEF\xBB\xBF"
       "bom",
       r + "bom"},  // U+FEFF
      {"\xFF\xFEok", r + r + "ok"},
      {"cut\xE6\x97", "cut" + r},
      {"\xED\xA0\x80", r + r + r},  // an encoded surrogate: three ill-formed bytes
  };
  for (const auto& c : cases) {
    const std::string shown = display_text(c.in);
    EXPECT_EQ(shown, c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(shown));
  }
}

TEST(DisplayText, BoundsTheLengthInCharacters) {
  EXPECT_EQ(display_text("abcdef", 6), "abcdef");
  // The ellipsis comes on top of the limit: 6 characters are kept and a seventh is added.
  EXPECT_EQ(display_text("abcdefg", 6), "abcdef…");
  EXPECT_EQ(display_text("日本語テキスト", 3), "日本語…");
  EXPECT_EQ(display_text("abc", 0), "…");
  EXPECT_EQ(display_text("", 0), "");
  const std::string huge(1'000'000, 'z');
  // Without an argument the limit is 256 characters.
  EXPECT_EQ(display_text(huge), std::string(256, 'z') + "…");
}

// An amount needs digits on both sides of its point, one space and the unit in capitals; a number
// followed by another word is no amount.
TEST(AmountText, TellsAmountsWithTheirUnitFromOtherValues) {
  const struct {
    const char* text;
    bool amount;
  } cases[] = {
      {"97.15897999 DAX", true}, {"1,000,000.12345678 DAX", true},
      {"0 MUR", true},           {"50 DAX", true},
      {"97.15897999", false},    {"DAX", false},
      {" DAX", false},           {"1.2.3 DAX", false},
      {".5 DAX", false},         {"5. DAX", false},
      {"12 blocks", false},      {"60 seconds", false},
      {"1.000,5 DAX", false},    {"abc DAX", false},
      {"5 dax", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_amount_text(c.text), c.amount) << c.text;
}

}  // namespace
}  // namespace dax::desktop

/*
 * Fixes how amounts are written and read as decimal text, for coins counted in 64-bit atoms with
 * eight decimals and MUR counted in 128-bit units with eighteen. Tables pair each input with a
 * result or with the exact error text, so changes in wording or in the order of the parser's
 * checks show up here. A last test covers the one-line feature summary built from a node
 * configuration.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "chain/amount.hpp"
#include "util/u128.hpp"

namespace dax {
namespace {

// Trailing zeros of the fraction are dropped, and the point with them when nothing is left: 10
// atoms are 0.00000010 and print as 0.0000001, while 100'000'000 print as 1.
TEST(AmountFormatTest, CoinAmounts) {
  const struct {
    std::uint64_t atoms;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1, "0.00000001"},
      {10, "0.0000001"},
      {100'000'000, "1"},
      {150'000'000, "1.5"},
      {123'456'789, "1.23456789"},
      {DAX_CAP_ATOMS, "21000000"},
      // Above the cap the same rule applies.
      {UINT64_MAX, "184467440737.09551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_coin_amount(c.atoms), c.text) << c.text;
}

// The same rule with 18 decimals, up to the largest 128-bit value, where the last 18 of its 39
// digits follow the point.
TEST(AmountFormatTest, MurAmounts) {
  const struct {
    u128 units;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1, "0.000000000000000001"},
      {static_cast<u128>(1'000'000'000'000'000ULL), "0.001"},
      {kUnitsPerMur, "1"},
      {kUnitsPerMur * 3 / 2, "1.5"},
      {MUR_SUPPLY_UNITS, "105000000"},
      {kU128Max, "340282366920938463463.374607431768211455"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_mur_amount(c.units), c.text) << c.text;
}

struct CoinCase {
  const char* text;
  const char* error;  // nullptr: parses to `atoms`
  std::uint64_t atoms;
};

TEST(AmountParseTest, CoinAmounts) {
  // The error tells which step gave up. 99999999999999999999 does not fit 64 bits even as a whole
  // part; 184467440738 fits, but times 100'000'000 passes 2^64; an amount that survives both is
  // then held against the cap. An empty whole part, as in ".5", is refused, while an empty
  // fraction, as in "5.", counts as zero.
  const CoinCase cases[] = {
      {"0", nullptr, 0},
      {" 1.5 ", nullptr, 150'000'000},
      {"\u3000\n1.5\t", nullptr, 150'000'000},
      {"+1.5", nullptr, 150'000'000},
      {"5.", nullptr, 500'000'000},
      {"007", nullptr, 700'000'000},
      {"0.00000001", nullptr, 1},
      {"21000000", nullptr, DAX_CAP_ATOMS},
      {"21000000.00000001", "amount exceeds MAX_MONEY", 0},
      {"", "invalid amount", 0},
      {"   ", "invalid amount", 0},
      {"-1", "invalid amount", 0},
      {"1.2.3", "invalid amount", 0},
      {"1.2.", "invalid amount", 0},
      {".5", "cannot parse integer from empty string", 0},
      {"+", "invalid digit found in string", 0},
      {"1,5", "invalid digit found in string", 0},
      {"1 5", "invalid digit found in string", 0},
      // The whole part is read before the second point is looked for.
      {"x.1.2", "invalid digit found in string", 0},
      {"1.123456789", "invalid fractional amount", 0},
      {"1.+5", "invalid fractional amount", 0},
      {"1.-5", "invalid fractional amount", 0},
      // Overflow at the multiplication, then exactly 2^64 at the addition.
      {"184467440738", "amount overflow", 0},
      {"184467440737.09551616", "amount overflow", 0},
      // Below 2^64 but above the cap.
      {"184467440737.09551615", "amount exceeds MAX_MONEY", 0},
      {"99999999999999999999", "number too large to fit in target type", 0},
  };
  for (const auto& c : cases) {
    auto r = parse_coin_amount(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
      EXPECT_EQ(r.value(), c.atoms) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
      // A single message means that no context was wrapped round the parser's error.
      EXPECT_EQ(r.error().messages().size(), 1U) << c.text;
    }
  }
}

struct MurCase {
  const char* text;
  const char* error;  // nullptr: parses to `units`
  u128 units;
};

TEST(AmountParseTest, MurAmounts) {
  // The largest 128-bit value is 340282366920938463463.374607431768211455 MUR: one more in the
  // whole part overflows, and so does one more in the last decimal. A nineteenth decimal is
  // refused, however small the amount.
  const MurCase cases[] = {
      {"105000000", nullptr, MUR_SUPPLY_UNITS},
      {" 1.5 ", nullptr, kUnitsPerMur * 3 / 2},
      {"0.000000000000000001", nullptr, 1},
      {"2.", nullptr, kUnitsPerMur * 2},
      {"105000000.000000000000000001", "MUR amount exceeds total supply", 0},
      {"1.0000000000000000001", "invalid MUR fractional amount", 0},
      {"1.x", "invalid MUR fractional amount", 0},
      {"340282366920938463464", "MUR amount overflow", 0},
      {"340282366920938463463.374607431768211456", "MUR amount overflow", 0},
      {"340282366920938463463374607431768211456", "number too large to fit in target type", 0},
      {"", "invalid MUR amount", 0},
      {"-1", "invalid MUR amount", 0},
      {"1.2.3", "invalid MUR amount", 0},
      {".5", "cannot parse integer from empty string", 0},
      {"1,5", "invalid digit found in string", 0},
  };
  for (const auto& c : cases) {
    auto r = parse_mur_amount(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
      EXPECT_TRUE(r.value() == c.units) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
  }
}

TEST(AmountParseTest, MurUnits) {
  // Units are plain integers, so a point is just a bad digit. The supply cap does not apply here:
  // the largest 128-bit value parses, far above MUR_SUPPLY_UNITS, and one more fails.
  const MurCase cases[] = {
      {"105000000000000000000000000", nullptr, MUR_SUPPLY_UNITS},
      {" +42\n", nullptr, 42},
      {"340282366920938463463374607431768211455", nullptr, kU128Max},
      {"340282366920938463463374607431768211456", "number too large to fit in target type", 0},
      {"", "invalid MUR units", 0},
      {" \t", "invalid MUR units", 0},
      {"-5", "invalid MUR units", 0},
      {"1e3", "invalid digit found in string", 0},
      {"1.5", "invalid digit found in string", 0},
      {"+", "invalid digit found in string", 0},
  };
  for (const auto& c : cases) {
    auto r = parse_mur_units(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
      EXPECT_TRUE(r.value() == c.units) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
  }
}

TEST(FeatureSummaryTest, NativeCoinNeedsBothSwitches) {
  NodeConfig config;
  config.features.pooled_mining_enabled = true;
  config.mur.enabled = true;
  // MUR itself is on but the feature switch is off, which is enough for "disabled"; the activation
  // height is printed all the same.
  config.features.mur_native_coin_enabled = false;
  config.mur.activation_height = 1200;
  config.kns.enabled = true;
  config.kns.activation_height = 77;
  EXPECT_EQ(feature_summary_line(config),
            "local address mining: create/paste enabled | pooled mining: enabled | "
            "MUR native coin: disabled at #1200 | KNS: enabled at #77");

  // The same configuration goes on with three switches flipped; now both MUR switches are on.
  config.features.pooled_mining_enabled = false;
  config.features.mur_native_coin_enabled = true;
  config.kns.enabled = false;
  EXPECT_EQ(feature_summary_line(config),
            "local address mining: create/paste enabled | pooled mining: disabled | "
            "MUR native coin: enabled at #1200 | KNS: disabled at #77");
}

}  // namespace
}  // namespace dax

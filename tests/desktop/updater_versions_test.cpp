/*
 * Checks how text turns into version numbers and how two versions are ordered. Tables feed
 * version_numbers and compare_versions, while parse_version is called directly on texts with
 * leading v's. A failing table row prints its text, so a broken rule points at its input.
 */
#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "updater/versions.hpp"

namespace dax::desktop {
namespace {

using Numbers = std::vector<std::uint32_t>;

TEST(UpdaterVersions, DigitRunsBecomeNumbers) {
  struct Case {
    std::string text;
    Numbers numbers;
  };
  // A digit run that does not fit in 32 bits counts as 0 but keeps its place: 4294967295 is kept,
  // 4294967296 gives 0, and the 1 after the dot still follows.
  const std::vector<Case> cases = {
      {"", {}},
      {"beta", {}},
      {"1.2.0", {1, 2, 0}},
      {"1.2.0-beta3", {1, 2, 0, 3}},
      {"v01.002", {1, 2}},
      {"release 7 build 12x", {7, 12}},
      {"4294967295.1", {4294967295U, 1}},
      {"4294967296.1", {0, 1}},
      {"99999999999999999999999.5", {0, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_numbers(c.text), c.numbers) << c.text;
}

TEST(UpdaterVersions, LeadingVsAreDropped) {
  EXPECT_EQ(parse_version("v1.2.0"), (Numbers{1, 2, 0}));
  EXPECT_EQ(parse_version("vvv3"), (Numbers{3}));
  EXPECT_EQ(parse_version("v"), Numbers{});
  EXPECT_EQ(parse_version(""), Numbers{});
}

TEST(UpdaterVersions, ComparisonPadsWithZeros) {
  struct Case {
    std::string a;
    std::string b;
    std::strong_ordering expected;
  };
  // Missing parts count as 0, so {1, 2} equals {1, 2, 0}. Digits in a suffix count as well:
  // 1.2.0-beta3 reads as {1, 2, 0, 3} and therefore sorts above 1.2.0.
  const std::vector<Case> cases = {
      {"1.2", "v1.2.0", std::strong_ordering::equal},
      {"v1.2.0.0", "v1.2.0", std::strong_ordering::equal},
      {"1.10", "1.9", std::strong_ordering::greater},
      {"1.9", "1.10", std::strong_ordering::less},
      {"1.2.1", "v1.2.0", std::strong_ordering::greater},
      {"2", "1.99.99", std::strong_ordering::greater},
      {"", "v1.2.0", std::strong_ordering::less},
      {"latest", "v1.2.0", std::strong_ordering::less},
      {"", "", std::strong_ordering::equal},
      {"1.2.0-beta3", "1.2.0", std::strong_ordering::greater},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace dax::desktop

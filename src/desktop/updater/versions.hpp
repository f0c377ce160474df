// Release versions as the updater compares them: every run of digits is one
// number, everything else only separates them.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dax::desktop {

// Each maximal run of ASCII digits as a u32, in order; a run too large for
// 32 bits gives 0.
std::vector<std::uint32_t> version_numbers(std::string_view text);

// Leading "v" characters dropped, then version_numbers ("v1.2.0" gives 1, 2, 0).
std::vector<std::uint32_t> parse_version(std::string_view text);

// `a` against `b`, the shorter list padded with zeros: "1.2" equals "v1.2.0",
// "1.10" is above "1.9", and a text without digits is below any release.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace dax::desktop

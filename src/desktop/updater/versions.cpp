/*
 * Turns version texts into lists of numbers and compares them position by position. No text is
 * refused: one without digits simply gives an empty list.
 */
#include "updater/versions.hpp"

#include <algorithm>
#include <limits>

namespace dax::desktop {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<std::uint32_t> version_numbers(std::string_view text) {
  std::vector<std::uint32_t> numbers;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    // After an overflow the loop still walks to the end of the run, so the digits left over do not
    // become another number: "42949672961.5" gives 0, 5.
    for (; i < text.size() && is_digit(text[i]); ++i) {
      if (overflow) continue;
      value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
      // Tested after each digit, while the value is still far too small to wrap 64 bits.
      overflow = value > std::numeric_limits<std::uint32_t>::max();
    }
    numbers.push_back(overflow ? 0 : static_cast<std::uint32_t>(value));
  }
  return numbers;
}

std::vector<std::uint32_t> parse_version(std::string_view text) {
  // An empty text, or one of nothing but "v", finds no first character.
  const auto first = text.find_first_not_of('v');
  return version_numbers(first == std::string_view::npos ? std::string_view{} : text.substr(first));
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse_version(a);
  const auto right = parse_version(b);
  const std::size_t n = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t x = i < left.size() ? left[i] : 0;
    const std::uint32_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

}  // namespace dax::desktop

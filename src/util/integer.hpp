// The one rule for reading an unsigned integer from text: an optional leading
// "+", then ASCII digits only, within the target width. Nothing is trimmed.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.hpp"
#include "util/u128.hpp"

namespace dax {

inline constexpr const char* kIntEmpty = "cannot parse integer from empty string";
inline constexpr const char* kIntInvalidDigit = "invalid digit found in string";
inline constexpr const char* kIntTooLarge = "number too large to fit in target type";

// Reads digits in `radix` (10 or 16; hexadecimal digits in either case) up to `max`.
// The first failure from the left decides.
Result<u128> parse_unsigned_text(std::string_view text, u128 max, unsigned radix = 10);

template <typename T>
Result<T> parse_uint(std::string_view text, unsigned radix = 10) {
  auto r = parse_unsigned_text(text, static_cast<u128>(static_cast<T>(~static_cast<T>(0))), radix);
  if (!r.ok()) return std::move(r).error();
  return static_cast<T>(r.value());
}

inline Result<std::uint32_t> parse_u32(std::string_view text) { return parse_uint<std::uint32_t>(text); }
inline Result<std::uint64_t> parse_u64(std::string_view text) { return parse_uint<std::uint64_t>(text); }
inline Result<u128> parse_u128(std::string_view text) { return parse_uint<u128>(text); }

// a + b, or the largest value when the sum would not fit: for counters and
// totals that must not wrap.
inline std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

}  // namespace dax

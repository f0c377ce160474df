/*
 * Reads an unsigned number digit by digit, checking the limit before each step.
 */
#include "util/integer.hpp"

namespace dax {
namespace {

int digit_value(char c, unsigned radix) {
  if (c >= '0' && c <= '9') return c - '0';
  if (radix == 16) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

Result<u128> parse_unsigned_text(std::string_view text, u128 max, unsigned radix) {
  if (text.empty()) return Error(kIntEmpty);
  // A sign alone is reported as a bad digit, not as empty text.
  if (text == "+" || text == "-") return Error(kIntInvalidDigit);
  if (text.front() == '+') text.remove_prefix(1);
  u128 value = 0;
  for (char c : text) {
    int d = digit_value(c, radix);
    if (d < 0) return Error(kIntInvalidDigit);
    // Tested before multiplying, so `value` never passes `max`. With max 255, "256" fails at its
    // last digit: 25 > (255 - 6) / 10 = 24.
    if (value > (max - static_cast<u128>(d)) / radix) return Error(kIntTooLarge);
    value = value * radix + static_cast<u128>(d);
  }
  return value;
}

}  // namespace dax

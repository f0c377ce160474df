/*
 * Converts bytes to hexadecimal text and back. Decoding checks the length first, then each pair
 * from left to right, and reports the first bad character through quoted_char, which makes
 * unprintable bytes visible.
 */
#include "util/hex.hpp"

#include <fmt/format.h>

namespace dax {
namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_encode(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The high four bits come first: 0xAF becomes "af".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string quoted_char(unsigned char byte) {
  std::string inner;
  switch (byte) {
    case '\'': inner = "\\'"; break;
    case '\\': inner = "\\\\"; break;
    case '\n': inner = "\\n"; break;
    case '\r': inner = "\\r"; break;
    case '\t': inner = "\\t"; break;
    case '\0': inner = "\\0"; break;
    default:
      if (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F) || byte == 0xAD) {
        inner = fmt::format("\\u{{{:x}}}", byte);
      } else if (byte < 0x80) {
        inner = std::string(1, static_cast<char>(byte));
      } else {
        // The byte taken as the code point U+0080..U+00FF, written in UTF-8.
        inner.push_back(static_cast<char>(0xC0 | (byte >> 6)));
        // For 0xE9 the two bytes are 0xC3 and 0xA9, the UTF-8 form of U+00E9.
        inner.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
      }
  }
  return "'" + inner + "'";
}

Error invalid_hex_character(unsigned char byte, std::size_t position) {
  return Error(fmt::format("Invalid character {} at position {}", quoted_char(byte), position));
}

Result<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return Error("Odd number of digits");
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto hi_c = static_cast<unsigned char>(text[i]);
    auto lo_c = static_cast<unsigned char>(text[i + 1]);
    int hi = hex_value(hi_c);
    // The high digit is checked before the low one, so the leftmost offender is named: "4g" fails
    // at position 1, "g4" at 0.
    if (hi < 0) return invalid_hex_character(hi_c, i);
    int lo = hex_value(lo_c);
    if (lo < 0) return invalid_hex_character(lo_c, i + 1);
    out[i / 2] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return out;
}

}  // namespace dax

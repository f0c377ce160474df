/*
 * Builds the message texts for values that do not fit what a record or typed read expected. The
 * small builders join a description of what was found to an expectation, and the found_ functions
 * supply the first half. Floats and strings in those descriptions go through format_float and
 * debug_quoted, so a message shows them in one fixed notation. No state is kept between calls.
 */
#include "json/json_error.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace dax::json {

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

// The wording depends on the number of names: one stands alone, two are joined by "or", and three
// or more become a comma-separated list in the order given.
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> names) {
  std::string out = fmt::format("unknown variant `{}`, ", variant);
  switch (names.size()) {
    case 0: out += "there are no variants"; break;
    case 1: out += fmt::format("expected `{}`", names[0]); break;
    case 2: out += fmt::format("expected `{}` or `{}`", names[0], names[1]); break;
    default:
      out += "expected one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
  }
  return out;
}

std::string with_elements(std::string_view record, std::size_t count) {
  return count == 1 ? fmt::format("{} with 1 element", record) : fmt::format("{} with {} elements", record, count);
}

std::string elements_in_sequence(std::size_t count) {
  return count == 1 ? std::string("1 element in sequence") : fmt::format("{} elements in sequence", count);
}

std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }
std::string found_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string found_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string found_integer_text(std::string_view digits) { return fmt::format("integer `{}`", digits); }
std::string found_float(double value) { return fmt::format("floating point `{}`", format_float(value)); }
std::string found_string(std::string_view text) { return "string " + debug_quoted(text); }

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  std::string out;
  // signbit also catches negative zero, which a comparison with 0 would miss, so -0.0 prints as
  // "-0.0".
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (std::isinf(value)) return out + "inf";
  if (value == 0) return out + "0.0";

  // Shortest round-trip digits, then laid out: plain decimal while the point
  // falls within 16 digits of the start, else one digit, point and exponent.
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double,
  // such as "1.2345e+03" for 1234.5.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e = sci.find('e');
  std::string digits(1, sci[0]);
  // A one-digit mantissa has no point, as in "1e+20" where e is 1; otherwise the fraction starts
  // at index 2.
  if (e > 2) digits.append(sci.substr(2, e - 2));
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e + 1);
  bool negative_exp = exp_text.front() == '-';
  // from_chars does not accept a plus sign, so the sign is removed first and applied afterwards.
  if (exp_text.front() == '+' || exp_text.front() == '-') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  if (negative_exp) exp10 = -exp10;

  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point after the first digit
  // k is the number of zeros needed after the digits to reach the point. For 1234.5, length is 5,
  // kk is 4 and k is -1, so the point falls inside the digits.
  const int k = kk - length;
  // Whole numbers up to 16 digits stay plain: 1e15 has kk 16 and is written out with ".0", while
  // 1e16 has kk 17 and becomes "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.001 has kk -2, so two zeros go before its digit. The smallest exponent still written this
    // way is -5; 1e-6 has kk -5 and takes the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

namespace {

struct Range {
  char32_t lo;
  char32_t hi;
};

// Characters shown as \u{..}: controls, format characters, separators other
// than the blank, private use, and the common combining marks.
constexpr Range kEscaped[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},    {0x00A0, 0x00A0}, {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489},
    {0x0591, 0x05BD},   {0x0600, 0x0605},    {0x0610, 0x061A}, {0x061C, 0x061C}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DD},   {0x070F, 0x070F},    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x1AB0, 0x1AFF},    {0x1DC0, 0x1DFF}, {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064},
    {0x2066, 0x206F},   {0x20D0, 0x20F0},    {0x3000, 0x3000}, {0x302A, 0x302F}, {0x3099, 0x309A}, {0xE000, 0xF8FF},
    {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0x1F3FB, 0x1F3FF},
    {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

bool escaped_in_debug(char32_t cp) {
  // The early return relies on kEscaped being in ascending order without overlaps; a range added
  // out of order could be missed.
  for (const Range& r : kEscaped) {
    if (cp < r.lo) return false;
    if (cp <= r.hi) return true;
  }
  return false;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    auto b0 = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; 0 marks a stray continuation byte, which cannot
    // start a character.
    std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    bool whole = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; whole && k < len; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (!whole) {
      // Only well-formed text reaches here from the reader; anything else shows
      // as the replacement character.
      out += "\xEF\xBF\xBD";
      // Only one byte is passed over, so a character starting right after a broken lead byte is
      // still found.
      ++i;
      continue;
    }
    // The shift keeps just the payload bits of the lead byte: for E2 82 AC, len is 3, the mask is
    // 0x0F and the result is 0x20AC.
    char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    switch (cp) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        if (escaped_in_debug(cp)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace dax::json

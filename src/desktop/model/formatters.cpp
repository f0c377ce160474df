/*
 * Turns numbers, ids and foreign text into strings for the views. The text functions count
 * characters rather than bytes: char_length measures one step, char_starts collects the steps for
 * shorten_middle, and display_text walks the text itself, so a multi-byte character is never cut
 * in half.
 */
#include "model/formatters.hpp"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "util/text.hpp"

namespace dax::desktop {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

// One character: a well-formed sequence, or the longest ill-formed prefix,
// which counts as one character as a lossy decoder would make it.
std::size_t char_length(std::string_view text, std::size_t i) {
  // Callers advance by this result, so it must not be zero while i is inside the text.
  std::size_t bad = 0;
  const std::size_t good = utf8_sequence_length(text, i, bad);
  return good != 0 ? good : bad;
}

// Byte offsets where each character starts.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); i += char_length(text, i)) starts.push_back(i);
  return starts;
}

// Characters that would change how a line is laid out or read: controls,
// and the marks that reorder or hide text.
bool hidden_or_reordering(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == 0x061C || cp == 0x200E || cp == 0x200F || cp == 0xFEFF) return true;
  if (cp >= 0x202A && cp <= 0x202E) return true;
  return cp >= 0x2066 && cp <= 0x2069;
}

}  // namespace

std::string format_hashrate(double rate) {
  // NaN fails every comparison below and would otherwise reach the plain H/s format.
  if (std::isnan(rate)) return "NaN H/s";
  if (rate >= 1e9) return fmt::format("{:.2f} GH/s", rate / 1e9);
  if (rate >= 1e6) return fmt::format("{:.2f} MH/s", rate / 1e6);
  // The unit is chosen before rounding, so 999999 prints as "1000.00 kH/s".
  if (rate >= 1e3) return fmt::format("{:.2f} kH/s", rate / 1e3);
  return fmt::format("{:.0f} H/s", rate);
}

std::string format_thousands(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: for 1234567 at i = 1 (six
    // left) and i = 4 (three left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string shorten_middle(std::string_view text) {
  const std::vector<std::size_t> starts = char_starts(text);
  if (starts.size() < 19) return std::string(text);
  const std::size_t head_end = starts[10];
  // With 19 characters the head ends at index 10 and the tail begins at 11, so the two never
  // overlap.
  const std::size_t tail_begin = starts[starts.size() - 8];
  std::string out(text.substr(0, head_end));
  out += "...";
  out += text.substr(tail_begin);
  return out;
}

std::string display_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t kept = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Tested only while text remains, so a text of exactly max_chars characters gets no ellipsis.
    if (kept == max_chars) {
      out += kEllipsis;
      break;
    }
    auto decoded = decode_utf8_at(text, i);
    if (!decoded) {
      out += kReplacement;
      i += char_length(text, i);
    } else {
      if (hidden_or_reordering(decoded->cp)) out += kReplacement;
      else out += text.substr(i, decoded->len);
      i += decoded->len;
    }
    ++kept;
  }
  return out;
}

bool is_amount_text(std::string_view text) {
  // Splitting at the last space leaves any earlier one in the number, where the loop refuses it.
  const std::size_t space = text.rfind(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view unit = text.substr(space + 1);
  const std::string_view number = text.substr(0, space);
  if ((unit != "DAX" && unit != "MUR") || number.empty()) return false;
  bool point = false;
  bool digit = false;
  for (const char c : number) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point && digit) {
      // A second point, or one before any digit, falls through to the refusal below.
      point = true;
    } else if (c != ',' || point || !digit) {
      return false;
    }
  }
  // Refuses a number that ends in a comma or a point, such as "5. DAX".
  return number.back() >= '0' && number.back() <= '9';
}

}  // namespace dax::desktop

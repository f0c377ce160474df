// Text helpers: UTF-8 validity and Unicode White_Space trimming.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dax {

bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 encoding of the code point `cp` (below 0x110000).
void append_utf8(std::string& out, char32_t cp);

struct Utf8Char {
  char32_t cp;
  std::size_t len;
};

// The well-formed UTF-8 sequence at `i` (i < text.size()), or nothing.
std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t i);

// The length of the well-formed sequence at `i` (1 for ASCII), or 0 with
// `bad` set to the length of its maximal ill-formed prefix (at least 1), which
// a lossy reader replaces by one U+FFFD.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i, std::size_t& bad);

// True for the code points of the Unicode White_Space property.
bool is_unicode_whitespace(char32_t cp);

// Removes leading and trailing Unicode white space. Invalid UTF-8 at an end is
// not white space and stays.
std::string_view trim_unicode(std::string_view text);

// ASCII-only case mapping; every other byte stays as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace dax

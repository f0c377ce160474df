// Text helpers: UTF-8 validity and Unicode White_Space trimming.
#pragma once

#include <string>
#include <string_view>

namespace dax {

bool is_valid_utf8(std::string_view text);

// True for the code points of the Unicode White_Space property.
bool is_unicode_whitespace(char32_t cp);

// Removes leading and trailing Unicode white space. Invalid UTF-8 at an end is
// not white space and stays.
std::string_view trim_unicode(std::string_view text);

// ASCII-only case mapping; every other byte stays as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace dax

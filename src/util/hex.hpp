// Hexadecimal text: read in either case, written in lower case.
#pragma once

#include <string>
#include <string_view>

#include "util/bytes.hpp"
#include "util/error.hpp"

namespace dax {

std::string hex_encode(ByteView bytes);

// Fails with "Odd number of digits" or "Invalid character {} at position {}".
Result<Bytes> hex_decode(std::string_view text);

// The error for an offending byte at `position`: the byte shown as a quoted
// character with backslash escapes, as the hex reader reports it.
Error invalid_hex_character(unsigned char byte, std::size_t position);

// A byte read as a code point and written between single quotes, with quotes,
// backslashes and control characters escaped ('g', '\'', '\n', '\u{7f}').
std::string quoted_char(unsigned char byte);

}  // namespace dax

// Compact difficulty bits, proof of work, retargeting and chain work.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.hpp"

namespace dax {

// A u32 from configuration text: trimmed, then "0x" and hexadecimal digits or
// decimal digits, each with an optional leading "+".
Result<std::uint32_t> parse_compact_bits_text(std::string_view text);

}  // namespace dax

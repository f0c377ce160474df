// Unsigned 128-bit integers (second-asset units) and their decimal text.
#pragma once

#include <string>

namespace dax {

using u128 = unsigned __int128;

inline constexpr u128 kU128Max = ~static_cast<u128>(0);

// Decimal digits, no leading zeros ("0" for zero).
std::string u128_to_string(u128 value);

}  // namespace dax

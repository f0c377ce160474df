// Address texts for tests that need owners but no keys.
#pragma once

#include <cstdint>
#include <string>

#include "wallet/address.hpp"

namespace dax::test {

// An address whose key hash is `fill` repeated, after a first byte that
// writes a hex letter, so the text's case matters.
inline std::string filled_address(std::uint8_t fill, const char* prefix = "rdax") {
  Hash160 key_hash{};
  key_hash.fill(fill);
  key_hash[0] = 0xC0;
  return fmt_address(Address{prefix, key_hash});
}

// The same address written with upper-case hex digits.
inline std::string upper_spelling(const std::string& address) {
  std::string text = address;
  for (std::size_t i = text.find('1') + 1; i < text.size(); ++i)
    if (text[i] >= 'a' && text[i] <= 'f') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  return text;
}

}  // namespace dax::test

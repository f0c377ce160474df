/*
 * Builds the decimal text from the lowest digit up and then reverses it; zero is answered
 * separately.
 */
#include "util/u128.hpp"

#include <algorithm>

namespace dax {

std::string u128_to_string(u128 value) {
  if (value == 0) return "0";
  std::string out;
  while (value != 0) {
    out.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace dax

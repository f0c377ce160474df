// Random edits of a JSON text, for tests that hold a fast reader to the exact
// one on texts that are almost, or still, well formed.
#pragma once

#include <cstddef>
#include <iterator>
#include <random>
#include <string>

namespace dax::test {

// One to three edits: a byte changed, a few bytes dropped, or a token of the
// grammar put in.
inline void edit_json_text(std::string& text, std::mt19937_64& rng) {
  static const char* kTokens[] = {"\"", "0", "9", ",", ":", "[", "]", "{", "}", " ", "\\", "-", "1e", "f", "A"};
  for (int edit = 1 + static_cast<int>(rng() % 3); edit > 0; --edit) {
    const std::size_t at = rng() % text.size();
    switch (rng() % 3) {
      case 0: text[at] = static_cast<char>(rng()); break;
      case 1: text.erase(at, 1 + rng() % 4); break;
      default: text.insert(at, kTokens[rng() % std::size(kTokens)]);
    }
  }
}

}  // namespace dax::test

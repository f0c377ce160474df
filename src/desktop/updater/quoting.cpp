/*
 * Builds the literal in one pass, copying ordinary bytes and writing each quote character twice.
 */
#include "updater/quoting.hpp"

#include <array>

namespace dax::desktop {

namespace {

// U+2018, U+2019, U+201A, U+201B in UTF-8.
constexpr std::array<std::string_view, 4> kTypographicQuotes = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A",
                                                                "\xE2\x80\x9B"};

// The length in bytes of the quote at i, or 0 when there is none: 1 for an apostrophe, 3 for a
// typographic quote.
std::size_t quote_length_at(std::string_view text, std::size_t i) {
  if (text[i] == '\'') return 1;
  for (const auto quote : kTypographicQuotes) {
    if (text.substr(i).starts_with(quote)) return quote.size();
  }
  return 0;
}

}  // namespace

std::string single_quoted(std::string_view text) {
  std::string out = "'";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t quote = quote_length_at(text, i);
    if (quote == 0) {
      out.push_back(text[i++]);
      continue;
    }
    // The same quote is repeated, not replaced by an apostrophe: it's becomes 'it''s', and U+2019
    // becomes six bytes.
    out.append(text.substr(i, quote));
    out.append(text.substr(i, quote));
    i += quote;
  }
  out.push_back('\'');
  return out;
}

}  // namespace dax::desktop

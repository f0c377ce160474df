#include "p2p/peer_text.hpp"

#include <optional>

#include <fmt/format.h>

namespace dax::p2p {
namespace {

struct CodePoint {
  char32_t cp;
  std::size_t len;
};

std::optional<CodePoint> decode(std::string_view s, std::size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return CodePoint{b0, 1};
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return std::nullopt;
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return CodePoint{cp, len};
}

}  // namespace

std::string printable_peer_text(std::string_view text, std::size_t max_bytes) {
  constexpr std::string_view kCut = "...";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::string piece;
    std::size_t len = 1;
    auto d = decode(text, i);
    if (!d) {
      piece = fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(text[i]));
    } else {
      len = d->len;
      char32_t cp = d->cp;
      if (cp == '\n') piece = "\\n";
      else if (cp == '\t') piece = "\\t";
      else if (cp == '\r') piece = "\\r";
      else if (cp == '\\') piece = "\\\\";
      else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) piece = fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp));
      else piece.assign(text.substr(i, len));
    }
    // Keep room for the cut mark unless this is the last piece.
    bool last = i + len == text.size();
    std::size_t room = last ? max_bytes : (max_bytes >= kCut.size() ? max_bytes - kCut.size() : 0);
    if (out.size() + piece.size() > room) {
      if (max_bytes >= kCut.size()) out += kCut;
      return out;
    }
    out += piece;
    i += len;
  }
  return out;
}

}  // namespace dax::p2p

/*
 * Turns text received from a peer into a bounded form for display, with control characters,
 * backslashes and invalid UTF-8 written as escapes.
 */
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
  // The minimum rejects overlong forms: C0 80 decodes to 0, below the 0x80 that a two-byte
  // sequence must reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return CodePoint{cp, len};
}

}  // namespace

std::string printable_peer_text(std::string_view text, std::size_t max_bytes) {
  constexpr std::string_view kCut = "...";
  const std::size_t keep_when_cut = max_bytes >= kCut.size() ? max_bytes - kCut.size() : 0;
  std::string out;
  std::size_t cut_at = 0;  // the longest prefix of whole pieces that leaves room for the mark
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    auto d = decode(text, i);
    if (!d) {
      // Only this one byte is consumed, so decoding resumes at the very next one.
      out += fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(text[i]));
    } else {
      len = d->len;
      char32_t cp = d->cp;
      if (cp == '\n') out += "\\n";
      else if (cp == '\t') out += "\\t";
      else if (cp == '\r') out += "\\r";
      else if (cp == '\\') out += "\\\\";
      else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp));
      else out.append(text.substr(i, len));
    }
    i += len;
    if (out.size() > max_bytes) {
      // With max_bytes 10 and eleven plain letters, cut_at stopped at 7, so seven letters and the
      // mark make exactly 10 bytes. Cutting at cut_at never splits an escape or a character. Below
      // 3 bytes there is no room for the mark and the result is empty.
      out.resize(cut_at);
      if (max_bytes >= kCut.size()) out += kCut;
      return out;
    }
    if (out.size() <= keep_when_cut) cut_at = out.size();
  }
  return out;
}

}  // namespace dax::p2p

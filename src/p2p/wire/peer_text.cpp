/*
 * Copies text piece by piece, a piece being one decoded character or one stray byte, escapes what
 * would not print plainly, and stops at the first piece that takes the output over the limit.
 */
#include "p2p/wire/peer_text.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace dax::p2p {

std::string printable_peer_text(std::string_view text, std::size_t max_bytes) {
  constexpr std::string_view kCut = "...";
  // A limit of 10 leaves 7 bytes before the mark. A limit of 2 has no room for the mark, so a text
  // that must be cut comes out empty.
  const std::size_t keep_when_cut = max_bytes >= kCut.size() ? max_bytes - kCut.size() : 0;
  std::string out;
  std::size_t cut_at = 0;  // the longest prefix of whole pieces that leaves room for the mark
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    auto d = dax::decode_utf8_at(text, i);
    if (!d) {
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
      out.resize(cut_at);
      if (max_bytes >= kCut.size()) out += kCut;
      return out;
    }
    // Moves only after a whole piece, so a cut never splits an escape or a character.
    if (out.size() <= keep_when_cut) cut_at = out.size();
  }
  return out;
}

}  // namespace dax::p2p

/*
 * Finds and parses the JSON in a response body. The body must be valid UTF-8 as a whole before
 * anything is trimmed or searched; then the text from the first brace or bracket on goes to the
 * reader.
 */
#include "updater/response_json.hpp"

#include <fmt/format.h>

#include "json/json_reader.hpp"
#include "util/text.hpp"

namespace dax::desktop {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The no-JSON text quotes the body; a hostile server must not fill the alert line.
constexpr std::size_t kQuotedBodyLimit = 256;

// Removes repeated marks too, not just one.
std::string_view drop_byte_order_marks(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

// At most `limit` bytes, never cutting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Steps back while the byte at the cut continues a sequence. With a limit of 256 and a
  // three-byte character starting at 255, the cut moves to 255 and the character is left out
  // whole.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
  return text.substr(0, end);
}

std::size_t first_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence_length(text, i, bad);
    if (len == 0) return i;
    i += len;
  }
  return text.size();
}

}  // namespace

Result<json::Value> parse_response_json(std::string_view body) {
  if (!is_valid_utf8(body)) {
    return Error(fmt::format("invalid utf-8 sequence at byte {}", first_invalid_utf8(body)))
        .context("update server response utf8");
  }
  std::string_view text = trim_unicode(body);
  // Trimmed a second time because white space may also follow the marks.
  text = trim_unicode(drop_byte_order_marks(text));
  const auto start = text.find_first_of("{[");
  if (start == std::string_view::npos) {
    // The dots are added only when the quoted part is shorter than the text.
    const std::string_view quoted = utf8_prefix(text, kQuotedBodyLimit);
    return Error(
        fmt::format("Update server returned no JSON. body='{}{}'", quoted, quoted.size() < text.size() ? "..." : ""));
  }
  auto value = json::parse(text.substr(start));
  if (!value.ok()) return std::move(value).error().context("parse update server json");
  return value;
}

}  // namespace dax::desktop

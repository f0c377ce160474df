/*
 * Turns request bytes into a method, a target and decoded query values, and turns a status and a
 * body into response bytes. Incoming text goes through utf8_lossy before it is split or stored, so
 * the code that walks it by code point can rely on valid UTF-8. Queries are cut at their
 * separators while still encoded, then each part is decoded by percent_decode. Values that do not
 * parse leave the page defaults in place instead of raising an error.
 */
#include "main/explorer/http.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "json/json_document.hpp"
#include "util/integer.hpp"
#include "util/text.hpp"

namespace dax::explorer {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The code point at `i` of valid UTF-8 text, and its length.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
  // The lead byte alone decides the length, and the bytes after it are read without a bounds
  // check, so text that has not been through utf8_lossy could be read past its end. For C2 A0 the
  // result is (0x02 << 6) | 0x20 = 0xA0, the no-break space.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  char32_t cp = 0;
  if (b0 < 0xE0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 < 0xF0) {
    len = 3;
    cp = b0 & 0x0F;
  } else {
    len = 4;
    cp = b0 & 0x07;
  }
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 120 bytes, sent with every response.
constexpr std::string_view kCorsHeaders =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type\r\n";
static_assert(kCorsHeaders.size() == 120);

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // A starting size, not a bound: one bad byte becomes three bytes of output.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    // A length of 0 marks an ill-formed sequence, and `bad` then says how many bytes the one
    // replacement stands for. It must be at least 1 for the loop to move on.
    const std::size_t len = utf8_sequence_length(bytes, i, bad);
    if (len == 0) {
      out.append(kReplacement);
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

RequestLine parse_request_line(std::string_view request_bytes) {
  // `line` is a view into this string, so the string has to stay alive until the words are copied
  // out. Cutting at "\n" cannot split a character, since that byte does not occur inside a longer
  // UTF-8 sequence.
  const std::string text = utf8_lossy(request_bytes);
  std::string_view line = text;
  if (const auto nl = line.find('\n'); nl != std::string_view::npos) {
    line = line.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  std::string words[2];
  std::size_t found = 0;
  std::size_t i = 0;
  while (i < line.size() && found < 2) {
    std::size_t len = 0;
    if (is_unicode_whitespace(code_point_at(line, i, len))) {
      i += len;
      continue;
    }
    // The character here is known not to be white space, so the word has at least one character
    // and the outer loop makes progress.
    const std::size_t start = i;
    while (i < line.size() && !is_unicode_whitespace(code_point_at(line, i, len))) i += len;
    words[found++] = std::string(line.substr(start, i - start));
  }
  RequestLine out;
  out.method = std::move(words[0]);
  out.target = found >= 2 ? std::move(words[1]) : std::string("/");
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Both digits must lie inside the text: "%41" passes at i = 0 because 2 < 3, while a closing
    // "%4" keeps its percent sign.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(static_cast<unsigned char>(text[i + 1]));
      const int lo = hex_digit(static_cast<unsigned char>(text[i + 2]));
      if (hi >= 0 && lo >= 0) {
        // "%2B" gives (2 << 4) | 11 = 0x2B, a plus sign. Skipping the digits and continuing keeps
        // it from being turned into a space below.
        bytes.push_back(static_cast<char>((hi << 4) | lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(c == '+' ? ' ' : static_cast<char>(c));
  }
  // UTF-8 is judged after all bytes are in place, because one character may be spread over several
  // escapes, as in "%C3%A9".
  return utf8_lossy(bytes);
}

QueryMap parse_query(std::string_view query) {
  QueryMap map;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // Empty pieces, as between the ampersands of "a=1&&b=2", add nothing; "=x" is kept under the
    // empty key.
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      // Splitting comes before decoding, so an encoded "%26" or "%3D" stays part of its key or
      // value. A piece without "=" is all key and gets an empty value.
      std::string key = percent_decode(piece.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1));
      map.insert_or_assign(std::move(key), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return map;
}

std::optional<std::uint64_t> read_decimal_u64(std::string_view text) {
  auto parsed = parse_u64(text);
  if (!parsed.ok()) return std::nullopt;
  return parsed.value();
}

PageParams read_page_params(const QueryMap& query) {
  PageParams page;
  if (const auto it = query.find("limit"); it != query.end()) {
    // 0 becomes 1 and 500 becomes 100; text that is not a number leaves the default of 25. The
    // offset below has no upper limit, so its users must cope with one past the end.
    if (const auto limit = read_decimal_u64(it->second)) page.limit = std::clamp<std::uint64_t>(*limit, 1, 100);
  }
  if (const auto it = query.find("offset"); it != query.end()) {
    if (const auto offset = read_decimal_u64(it->second)) page.offset = *offset;
  }
  return page;
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    // 200 lands here, as does a status without a case of its own, so a new status needs its phrase
    // added above.
    default: return "OK";
  }
}

std::string http_response(std::uint16_t status, std::string_view content_type, std::string_view body) {
  // The length counts bytes, not characters. The block of CORS headers brings its own final line
  // break, which is why "Connection" follows its placeholder directly.
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n{}Connection: close\r\n\r\n{}",
      status, reason_phrase(status), content_type, body.size(), kCorsHeaders, body);
}

std::string json_response(std::uint16_t status, const Json& value) {
  return http_response(status, "application/json; charset=utf-8", json::write_sorted(value, json::Layout::Indented));
}

}  // namespace dax::explorer

// The HTTP side of the explorer: the request line, the query map, paging, and
// the exact bytes of a response. Pure text functions; the sockets are in
// server.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "main/explorer/document.hpp"

namespace dax::explorer {

// Only the first read of a connection is looked at.
inline constexpr std::size_t kRequestBufferBytes = 8192;

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

struct RequestLine {
  std::string method;  // empty when the line has no word
  std::string target;  // "/" when there is no second word
};

// The first line of the request text (one "\r" before its "\n" dropped), split
// at runs of Unicode white space.
RequestLine parse_request_line(std::string_view request_bytes);

// One URL component: "%XX" with two hex digits is that byte, any other "%"
// stays, "+" is a space; the result is read as UTF-8 lossily.
std::string percent_decode(std::string_view text);

// Key to value, both decoded; the last value given for a key wins.
using QueryMap = std::unordered_map<std::string, std::string>;
QueryMap parse_query(std::string_view query);

struct PageParams {
  std::uint64_t limit = 25;  // 1 to 100
  std::uint64_t offset = 0;
};

PageParams read_page_params(const QueryMap& query);

// Digits with one optional leading "+", within 64 bits; nothing otherwise.
std::optional<std::uint64_t> read_decimal_u64(std::string_view text);

std::string_view reason_phrase(std::uint16_t status);

// The whole response: status line, the fixed headers, the body.
std::string http_response(std::uint16_t status, std::string_view content_type, std::string_view body);

// The value as pretty JSON, sent as "application/json; charset=utf-8".
std::string json_response(std::uint16_t status, const Json& value);

}  // namespace dax::explorer

/*
 * Pins the explorer's HTTP text helpers with literal input and output pairs, so a change in an
 * edge case shows up as a failing row. Most tests loop over a table and pass the input on as the
 * failure message. The helpers are pure calls with no shared state, so the tests can run in any
 * order. Paging is checked through two steps, the query parser and then the reader of its map,
 * because decoding in the first decides which numbers the second accepts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/explorer/http.hpp"

namespace dax::explorer {
namespace {

// An escape needs two hex digits; otherwise the percent sign stays and scanning resumes at the
// next byte, so "%%41" gives "%A". UTF-8 repair comes after decoding: "%C3x" becomes the bytes C3
// 78, and the unfinished C3 turns into U+FFFD before the x.
TEST(ExplorerHttpTest, PercentDecodingIsBytewiseThenLossyUtf8) {
  // The "%00" row builds its string by count, since a plain literal would end at the NUL and
  // compare as empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%41", "A"},
      {"%2B", "+"},
      {"%2b", "+"},
      {"a+b", "a b"},
      {"%4", "%4"},
      {"ab%4", "ab%4"},
      {"%zz", "%zz"},
      {"%", "%"},
      {"%%41", "%A"},
      {"%4g", "%4g"},
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%00", std::string(1, '\0')},
      {"%C3x", "\xEF\xBF\xBDx"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

// A truncated but well-begun sequence such as E2 82 collapses into one U+FFFD. ED cannot be
// followed by A0, nor can C0 start a sequence, so those bytes are replaced one by one.
TEST(ExplorerHttpTest, LossyUtf8ReplacesEachMaximalBadPrefixOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x98x", "\xEF\xBF\xBDx"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three bad bytes
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}

// The line ends at the first newline, so a leading newline leaves the method empty and the target
// at its default "/". A lone carriage return is white space and splits words, hence "/a" from
// "/a\rb".
TEST(ExplorerHttpTest, RequestLineIsTheFirstLineSplitAtUnicodeWhiteSpace) {
  struct Case {
    std::string request;
    std::string method;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "GET", "/"},
      {"GET", "GET", "/"},
      {"", "", "/"},
      {"\r\n", "", "/"},
      {"\nGET /x HTTP/1.1", "", "/"},
      {"  GET\t /x  y z\r\n", "GET", "/x"},
      {"GET\xE3\x80\x80/ideographic-space", "GET", "/ideographic-space"},
      {"GET /x\r\r\n", "GET", "/x"},
      {"GET /a\rb", "GET", "/a"},
      {"get /", "get", "/"},
      {"GET /\xFF", "GET", "/\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const RequestLine line = parse_request_line(c.request);
    EXPECT_EQ(line.method, c.method) << c.request;
    EXPECT_EQ(line.target, c.target) << c.request;
  }
}

// Limits that parse are clamped to 1..100, while unparsable or overflowing ones fall back to 25.
// Offsets have no cap below 2^64 - 1, and one more falls back to 0. The last duplicate key wins.
TEST(ExplorerHttpTest, PagingTable) {
  struct Case {
    std::string query;
    std::uint64_t limit;
    std::uint64_t offset;
  };
  const std::vector<Case> cases = {
      {"", 25, 0},
      {"limit=0", 1, 0},
      {"limit=1000", 100, 0},
      {"limit=100", 100, 0},
      {"limit=-5", 25, 0},
      {"limit=abc", 25, 0},
      {"limit=", 25, 0},
      {"limit=%2B", 25, 0},
      {"limit=+7", 25, 0},  // "+" decodes to a space
      {"limit=%2B7", 7, 0},
      {"limit=1e3", 25, 0},
      {"limit=%207", 25, 0},
      {"limit=99999999999999999999", 25, 0},
      {"limit=2&limit=3", 3, 0},
      {"offset=x", 25, 0},
      {"offset=18446744073709551615", 25, 18446744073709551615ULL},
      {"offset=18446744073709551616", 25, 0},
      {"&&limit=4&&offset=9&", 4, 9},
      {"limit", 25, 0},
      {"%6Cimit=5", 5, 0},  // keys are decoded too
  };
  for (const auto& c : cases) {
    const PageParams page = read_page_params(parse_query(c.query));
    EXPECT_EQ(page.limit, c.limit) << c.query;
    EXPECT_EQ(page.offset, c.offset) << c.query;
  }
  // A decoded value with its plus sign is a number.
  EXPECT_EQ(read_page_params(QueryMap{{"limit", "+7"}, {"offset", "+3"}}).limit, 7u);
  EXPECT_EQ(read_page_params(QueryMap{{"limit", "+7"}, {"offset", "+3"}}).offset, 3u);
}

TEST(ExplorerHttpTest, ResponseHeadCarriesReasonCorsBlockAndLength) {
  EXPECT_EQ(http_response(204, "application/json", "{}"),
            "HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
            "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type\r\nConnection: close\r\n\r\n{}");
  const std::vector<std::pair<std::uint16_t, std::string>> reasons = {
      {200, "OK"},        {204, "No Content"},         {400, "Bad Request"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {500, "OK"}};
  for (const auto& [status, reason] : reasons) {
    // Cuts out the status line: 9 characters of "HTTP/1.1 ", 4 for the code and its space, the
    // reason, and 2 for CRLF.
    const std::string head = http_response(status, "t", "").substr(0, 9 + 4 + reason.size() + 2);
    EXPECT_EQ(head, "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n");
  }
  // Content-Length counts bytes, not characters.
  EXPECT_NE(http_response(200, "t", "\xE2\x82\xAC").find("Content-Length: 3\r\n"), std::string::npos);
}

// One coin is 100,000,000 atoms and trailing zeros are dropped. The cap of 21,000,000 coins is
// inclusive; one atom more prints as a bare atom count.
TEST(ExplorerHttpTest, AmountTextSwitchesToAtomsAboveTheCap) {
  EXPECT_EQ(format_coin_amount_or_atoms(0), "0");
  EXPECT_EQ(format_coin_amount_or_atoms(150'000'000), "1.5");
  EXPECT_EQ(format_coin_amount_or_atoms(100'000'000), "1");
  EXPECT_EQ(format_coin_amount_or_atoms(1), "0.00000001");
  EXPECT_EQ(format_coin_amount_or_atoms(2'100'000'000'000'000), "21000000");
  EXPECT_EQ(format_coin_amount_or_atoms(2'100'000'000'000'001), "2100000000000001");
  EXPECT_EQ(format_coin_amount_or_atoms(UINT64_MAX), "18446744073709551615");
}

}  // namespace
}  // namespace dax::explorer

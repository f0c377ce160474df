/*
 * Checks the text handling behind an update check: telling a manifest address from a direct
 * installer address, reading and judging a manifest, building the keys that tell releases apart,
 * finding JSON inside a noisy response, and quoting text. Most tests are tables that pair an input
 * with its exact result, and error texts are compared through chain(), so rewording a message
 * means changing the table too. The tests share no state, and manifests written as raw text pass
 * through manifest_of.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_reader.hpp"
#include "updater/identity.hpp"
#include "updater/manifest.hpp"
#include "updater/quoting.hpp"
#include "updater/response_json.hpp"
#include "updater/transport.hpp"

namespace dax::desktop {
namespace {

// Runs the text through the real JSON parser, so a manifest test covers the way from raw text to
// the finished struct. The text is printed when it does not parse.
UpdateManifest manifest_of(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return read_update_manifest(value.value());
}

// The ending ".json" is compared without regard to case. A query string moves the ending: the last
// five characters of "manifest.json?x=1" are "n?x=1", so that address counts as a direct
// installer. "/json" fails for want of the dot.
TEST(UpdaterManifest, ModeFollowsTheLastFiveCharacters) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.test/mainnet/linux-x64/manifest.json", true},
      {"https://example.test/MANIFEST.JSON", true},
      {"https://example.test/a.Json", true},
      {"https://example.test/manifest.json?x=1", false},
      {"https://example.test/DAX-Doza-Latest.run", false},
      {"https://example.test/json", false},
      {"", false},
  };
  for (const auto& [address, manifest] : cases) EXPECT_EQ(is_manifest_address(address), manifest) << address;
}

// Trimming applies to the values, and the hash is also lowered, so " ABCDEF " is read as "abcdef".
// Unknown members such as "extra" are ignored.
TEST(UpdaterManifest, MembersAreTrimmedAndOnlyStringsCount) {
  const UpdateManifest m = manifest_of(
      R"({"version":"  1.3.0 ","url":"https://x.test/i.run","sha256":" ABCDEF ","published_at":"2030-01-01",)"
      R"("channel":"mainnet-linux-x64","network":"mainnet","extra":1})");
  EXPECT_EQ(m,
            (UpdateManifest{"1.3.0", "https://x.test/i.run", "abcdef", "2030-01-01", "mainnet-linux-x64", "mainnet"}));

  // A member of the wrong type reads as absent instead of failing, and a root that is not an
  // object gives an empty manifest. Refusing such input is left to check_update_manifest, which
  // reports the missing version.
  const UpdateManifest typed = manifest_of(R"({"version":130,"url":["u"],"sha256":null,"channel":true})");
  EXPECT_EQ(typed, UpdateManifest{});
  EXPECT_EQ(manifest_of(R"(["1.3.0","https://x.test/i.run"])"), UpdateManifest{});
  EXPECT_EQ(manifest_of(R"("1.3.0")"), UpdateManifest{});
}

// The rows fix the order of the checks: version, installer URL, channel, network. With everything
// empty the version is reported, and a manifest with both a testnet channel and a testnet network
// is refused for its channel. An empty channel or network is accepted, but a filled one must match
// exactly, including case.
TEST(UpdaterManifest, RequiredMembersAndExpectedChannel) {
  struct Case {
    UpdateManifest manifest;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {{"1.3.0", "https://x.test/i.run", "", "", "", ""}, ""},
      {{"1.3.0", "https://x.test/i.run", "", "", "mainnet-linux-x64", "mainnet"}, ""},
      {{"", "https://x.test/i.run", "", "", "", ""}, "Update manifest is missing version"},
      {{"", "", "", "", "", ""}, "Update manifest is missing version"},
      {{"1.3.0", "", "", "", "", ""}, "Update manifest is missing installer URL"},
      {{"1.3.0", "u", "", "", "Mainnet-Linux-x64", ""},
       "Update manifest channel mismatch: Mainnet-Linux-x64, expected mainnet-linux-x64"},
      {{"1.3.0", "u", "", "", "testnet-linux-x64", "testnet"},
       "Update manifest channel mismatch: testnet-linux-x64, expected mainnet-linux-x64"},
      {{"1.3.0", "u", "", "", "", "testnet"}, "Update manifest network mismatch: testnet, expected mainnet"},
  };
  for (const auto& c : cases) {
    const Status status = check_update_manifest(c.manifest);
    // Success is mapped to an empty string so that accepted and refused rows share one comparison.
    EXPECT_EQ(status.ok() ? std::string() : status.error().chain(), c.error);
  }
}

// The manifest key joins channel, version, hash and publication date. The URL is left out, so
// moving the same release to another address keeps its key. Empty parts keep their bars, which
// stops values from sliding into a neighbour's place.
TEST(UpdaterIdentity, KeysNameTheRelease) {
  EXPECT_EQ(
      manifest_identity_key({"1.3.0", "https://x.test/i.run", "ab12", "2030-01-01", "mainnet-linux-x64", "mainnet"}),
      "manifest|mainnet-linux-x64|1.3.0|ab12|2030-01-01");
  EXPECT_EQ(manifest_identity_key({"1.3.0", "u", "", "", "", ""}), "manifest||1.3.0||");

  struct Case {
    ReleaseHeaders headers;
    std::string key;
  };
  // Either an ETag or a Last-Modified value is enough for a key, and the one that is absent leaves
  // an empty place between the bars.
  const std::vector<Case> cases = {
      {{"\"abc\"", "Tue, 01 Jan 2030 00:00:00 GMT", "1234"}, "\"abc\"|Tue, 01 Jan 2030 00:00:00 GMT|1234"},
      {{"\"abc\"", "", "0"}, "\"abc\"||0"},
      {{"", "Tue, 01 Jan 2030 00:00:00 GMT", "7"}, "|Tue, 01 Jan 2030 00:00:00 GMT|7"},
      // The length alone names no release.
      {{"", "", "0"}, ""},
      {{"", "", "1234"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(header_identity_key(c.headers), c.key);
}

// Header names match in any case and values are trimmed, while the ETag keeps its own quotes. The
// whole name must match, so "X-ETag" is ignored, as is a line without a colon.
TEST(UpdaterIdentity, ReleaseHeadersAnyCaseBlankLengthZero) {
  EXPECT_EQ(read_release_headers({"HTTP/1.1 200 OK\r\n", "etag: \"v3\"\r\n", "LAST-MODIFIED:  Mon, 02 Jan 2030 \r\n",
                                  "Content-Length: 42\r\n", "\r\n"}),
            (ReleaseHeaders{"\"v3\"", "Mon, 02 Jan 2030", "42"}));
  EXPECT_EQ(read_release_headers({"HTTP/1.1 200 OK\r\n", "Content-Length:   \r\n"}), (ReleaseHeaders{"", "", "0"}));
  EXPECT_EQ(read_release_headers({}), (ReleaseHeaders{"", "", "0"}));
  EXPECT_EQ(read_release_headers({"X-ETag: no\r\n", "ETag\r\n"}), (ReleaseHeaders{"", "", "0"}));
}

TEST(UpdaterResponseJson, DocumentAfterNoiseAndByteOrderMarks) {
  struct Case {
    std::string body;
    std::string version;  // of the parsed object
  };
  // Byte order marks (EF BB BF) may be repeated or stand between spaces, and whole lines of plain
  // text may come before the document.
  const std::vector<Case> cases = {
      {R"({"version":"1"})", "1"},
      {"  \n{\"version\":\"2\"}\r\n\t ", "2"},
      {"WARNING: something odd\r\nprogress 100%\n{\"version\":\"3\"}", "3"},
      {"\xEF\xBB\xBF{\"version\":\"4\"}", "4"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF  {\"version\":\"5\"}", "5"},
      {" \xEF\xBB\xBF {\"version\":\"6\"}", "6"},
  };
  for (const auto& c : cases) {
    auto value = parse_response_json(c.body);
    ASSERT_TRUE(value.ok()) << c.body << ": " << value.error().chain();
    EXPECT_EQ(read_update_manifest(value.value()).version, c.version);
  }
  // A square bracket starts a document as well, so callers can receive an array and must not
  // assume an object.
  auto array = parse_response_json("note [1, 2]");
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array.value().kind(), json::Value::Kind::Array);
}

TEST(UpdaterResponseJson, FailureTexts) {
  struct Case {
    std::string body;
    std::string prefix;
  };
  // Three stages fail with different texts: no start of a document, a document that does not
  // parse, and bytes that are not UTF-8. The last one wins even when "{}" follows: in "ok\xFF{}"
  // the bad byte is at offset 2. Text after the document is an error, although text before it is
  // skipped.
  const std::vector<Case> cases = {
      {"  just text  ", "Update server returned no JSON. body='just text'"},
      {"", "Update server returned no JSON. body=''"},
      {"\xEF\xBB\xBF", "Update server returned no JSON. body=''"},
      {"{\"version\":\"1\"} trailing", "parse update server json: "},
      {"{\"version\":", "parse update server json: "},
      {"ok\xFF{}", "update server response utf8: invalid utf-8 sequence at byte 2"},
  };
  for (const auto& c : cases) {
    auto value = parse_response_json(c.body);
    ASSERT_FALSE(value.ok()) << c.body;
    // Only the start is compared, because the parser adds its own details after the prefix.
    EXPECT_TRUE(value.error().chain().starts_with(c.prefix)) << value.error().chain();
  }
  // A huge page is quoted in part only.
  auto big = parse_response_json(std::string(5000, 'x'));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().chain(), "Update server returned no JSON. body='" + std::string(256, 'x') + "...'");
}

TEST(UpdaterQuoting, EveryQuoteCharacterIsDoubled) {
  // The plain apostrophe and U+2018 to U+201B are doubled; double quotes, U+201C and backslashes
  // stay as they are. Two apostrophes become four, plus the outer pair, making six. The long
  // literals are split because a hex escape takes in every hex digit after it, so "\x98b" would be
  // read as one escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "''"},
      {"https://x.test/a", "'https://x.test/a'"},
      {"it's", "'it''s'"},
      {"''", "''''''"},
      {"a\xE2\x80\x98"
       "b\xE2\x80\x99"
       "c\xE2\x80\x9A"
       "d\xE2\x80\x9B",
       "'a\xE2\x80\x98\xE2\x80\x98"
       "b\xE2\x80\x99\xE2\x80\x99"
       "c\xE2\x80\x9A\xE2\x80\x9A"
       "d\xE2\x80\x9B\xE2\x80\x9B'"},
      {"C:\\Program Files\\\"x\"", "'C:\\Program Files\\\"x\"'"},
      {"\xE2\x80\x9C", "'\xE2\x80\x9C'"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(single_quoted(text), quoted) << text;
}

}  // namespace
}  // namespace dax::desktop

/*
 * Checks the JSON text that the writer produces, from single strings up to whole documents.
 * Expected texts are spelled out where they are short. Elsewhere two ways of writing the same
 * content are compared: bytes against single numbers, and spilled pieces against a text held
 * whole. Some outputs also go back through parse, to show that the reader accepts them. A Writer
 * appends to a string owned by the caller, so each test declares that string before its writer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "json/json.hpp"

namespace dax::json {
namespace {

// append_string adds the quotes as well as the escapes, so the result is a complete JSON string.
std::string json_string(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

// Only quotes, backslashes and control characters below 0x20 are escaped, with the short form
// where JSON has one. The slash, 0x7F and well-formed UTF-8 go out as they are. The row with a
// zero byte gives its length, 3, because a plain literal would end at that byte.
TEST(JsonWriterTest, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain / text", "\"plain / text\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
  };
  for (const auto& [text, json] : cases) {
    EXPECT_EQ(json_string(text), json);
    // Reading the text back must give the input again, byte for byte.
    EXPECT_EQ(parse(json).value().as_string(), text);
  }
}

// Ill-formed UTF-8 is written with one U+FFFD per maximal ill-formed part.
TEST(JsonWriterTest, InvalidUtf8IsReplaced) {
  // The UTF-8 encoding of U+FFFD.
  const std::string r = "\xef\xbf\xbd";
  // A cut-off sequence whose bytes fit so far counts as one part: E2 82 gives one mark. Bytes that
  // cannot start or continue a sequence count one by one, so F4 90 80 80, which lies above
  // U+10FFFF, gives four.
  const std::pair<std::string, std::string> cases[] = {
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\xc3", r},
      {"\xe2\x82", r},
      {"\xe2\x82x", r + "x"},
      {"\xed\xa0\x80", r + r + r},  // a surrogate's encoding
      {"\xf0\x9f\x98", r},
      {"\xf4\x90\x80\x80", r + r + r + r},
      {"\xc0\xaf", r + r},
      {"\x80\x80", r + r},
  };
  for (const auto& [text, expected] : cases) {
    std::string json = json_string(text);
    EXPECT_EQ(json, "\"" + expected + "\"");
    EXPECT_TRUE(parse(json).ok());
  }
}

// Empty arrays and objects stay on one line even when indented, and members keep the order of the
// text.
TEST(JsonWriterTest, Layouts) {
  Value v = parse(R"({"a":[1,[],{},{"b":null}],"c":{"d":true,"e":-5},"f":"x"})").value();
  EXPECT_EQ(to_text(v, Layout::Compact), R"({"a":[1,[],{},{"b":null}],"c":{"d":true,"e":-5},"f":"x"})");
  EXPECT_EQ(to_text(v, Layout::Indented), R"({
  "a": [
    1,
    [],
    {},
    {
      "b": null
    }
  ],
  "c": {
    "d": true,
    "e": -5
  },
  "f": "x"
})");
  EXPECT_EQ(to_text(Value(Elements{}), Layout::Indented), "[]");
  EXPECT_EQ(to_text(parse("[18446744073709551615,-9223372036854775808,1e-7,2.5]").value(), Layout::Compact),
            "[18446744073709551615,-9223372036854775808,1e-7,2.5]");
}

// A byte array is written as its bytes written one by one as numbers would
// be, in either layout and at any depth, after other members and elements.
TEST(JsonWriterTest, BytesAreWrittenAsTheirNumbers) {
  // Covers the empty array and numbers of one, two and three digits on both sides of 10 and 100,
  // where the width changes.
  const Bytes cases[] = {{}, {0}, {9, 10, 99, 100, 199, 255}, {7, 0, 0, 42}};
  for (const Layout layout : {Layout::Compact, Layout::Indented}) {
    for (const Bytes& bytes : cases) {
      for (int depth = 0; depth < 3; ++depth) {
        std::string fast;
        std::string slow;
        Writer a(fast, layout);
        Writer b(slow, layout);
        // Both writers get the same surroundings. The 1 written last makes the bytes a second
        // element, so the comma in front of them is checked as well; at depth 0 they are the whole
        // document.
        for (Writer* w : {&a, &b}) {
          for (int i = 0; i < depth; ++i) {
            w->begin_object();
            w->key("k");
            w->begin_array();
            w->u64(1);
          }
        }
        a.bytes(bytes);
        b.begin_array();
        for (std::uint8_t byte : bytes) b.u64(byte);
        b.end_array();
        for (Writer* w : {&a, &b}) {
          for (int i = 0; i < depth; ++i) {
            w->end_array();
            w->end_object();
          }
        }
        EXPECT_EQ(fast, slow) << "depth " << depth << ", " << bytes.size() << " bytes";
      }
    }
  }
}

// A writer that spills its text as it goes gives, joined, the bytes it would
// have held whole; no piece grows far past the bound.
TEST(JsonWriterTest, SpilledPiecesJoinIntoTheWholeText) {
  const Value v =
      parse(R"({"a":[1,[],{},{"b":null}],"c":{"d":true,"e":-5},"f":"x","g":[[1,2,3],[4,5,6],"a longer text"]})")
          .value();
  // Indented inside one array these six bytes take 54 characters: 14 digits, 5 commas, 2 brackets
  // and 33 of line breaks and blanks. That fits in the 80 allowed past the bound below.
  const Bytes bytes{9, 10, 99, 100, 199, 255};
  for (const Layout layout : {Layout::Compact, Layout::Indented}) {
    // The bounds run from 0 up to 1 << 20, which is far longer than the whole text.
    for (const std::size_t bound : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{1} << 20}) {
      std::string whole;
      Writer plain(whole, layout);
      std::string text;
      Writer spilling(text, layout);
      std::string joined;
      std::size_t largest = 0;
      // Set before the first write, so that no text goes by unseen. The piece is only a view, so
      // it is copied into joined within the call.
      spilling.spill_past(bound, [&](std::string_view piece) {
        joined.append(piece);
        largest = std::max(largest, piece.size());
      });
      for (Writer* w : {&plain, &spilling}) {
        w->begin_array();
        w->value(v);
        w->bytes(bytes);
        w->value(v);
        w->end_array();
      }
      // What has not been spilled is still in text, so it has to be added before the comparison.
      joined.append(text);
      EXPECT_EQ(joined, whole) << "bound " << bound;
      // Past the bound by one step at most (the longest here is the byte
      // array, which is written in one).
      EXPECT_LE(largest, bound + 80) << "bound " << bound;
    }
  }
}

// Keys come out in byte order, which puts the capital H of Height before bad, whatever the order
// of insertion.
TEST(JsonWriterTest, SortedDocumentsFromNlohmann) {
  nlohmann::json doc;
  doc["tip_hash"] = "ab";
  doc["Height"] = 5;
  doc["balance_atoms"] = std::uint64_t{18446744073709551615u};
  doc["peers"] = nlohmann::json::array({"a:1", "b\n"});
  // Not valid UTF-8. The library's own dump throws on such a string by default, while write_sorted
  // puts U+FFFD in its place.
  doc["bad"] = std::string("\xff");
  doc["ratio"] = 0.5;
  doc["empty"] = nlohmann::json::object();
  EXPECT_EQ(write_sorted(doc, Layout::Compact),
            "{\"Height\":5,\"bad\":\"\xef\xbf\xbd\",\"balance_atoms\":18446744073709551615,"
            "\"empty\":{},\"peers\":[\"a:1\",\"b\\n\"],\"ratio\":0.5,\"tip_hash\":\"ab\"}");
  EXPECT_EQ(write_sorted(nlohmann::json{{"b", 1}, {"a", {{"d", 2}, {"c", 3}}}}, Layout::Indented),
            "{\n  \"a\": {\n    \"c\": 3,\n    \"d\": 2\n  },\n  \"b\": 1\n}");
}

}  // namespace
}  // namespace dax::json

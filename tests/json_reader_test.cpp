/*
 * Runs texts through the JSON reader and compares the value, or the exact message with its line
 * and column, against a table. There are three routes: parse builds a Value tree, read_document
 * drives a typed callback over the text, and a Reader built on a Value runs the same kind of
 * callback over a tree already gathered. Small helpers flatten each result to one string, so
 * success and failure fit the same table. The record and tag shapes between the tests belong to
 * the helpers next to them. A fault found in the text carries a position; one found in a gathered
 * value has none.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace dax::json {
namespace {

// One row of a table: a text and its outcome as a string. In the syntax and u32 tables the outcome
// is a message, empty on success; the record and tag tables also put the rendering of a good value
// there, such as 1/x.
struct Case {
  std::string input;
  std::string error;  // empty: reads
};

// Folds a parse into one string, so a row that expects a message also fails when the text is
// accepted.
std::string parse_error(std::string_view text) {
  auto r = parse(text);
  return r.ok() ? std::string() : r.error().message();
}

TEST(JsonReaderTest, SyntaxErrorsCarryTheirPlace) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"  \t\r\n  ", "EOF while parsing a value at line 2 column 2"},
      {"GET / HTTP/1.1\r\n", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[\n  1\n  2]", "expected `,` or `]` at line 3 column 3"},
      {"[1, 2]\r\n", ""},
      {"1e-400", ""},
      {"\"\\uD83D\\uDE00 \\/\\b\"", ""},
  };
  // The input is printed on failure because several rows share one message, such as expected value
  // at column 1.
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.input), c.error) << c.input;
}

// Integers keep their exact value: n is the largest unsigned 64-bit number, m the smallest signed
// one, and big, which fits neither, is compared by its 21 digits. A fraction or exponent makes a
// floating number, so -0.25e1 is -2.5.
TEST(JsonReaderTest, ValuesAreReadExactly) {
  Value v = parse(R"({"a":[true,false,null],"b":"x\u00e9\uD83D\uDE00\n","n":18446744073709551615,)"
                  R"("m":-9223372036854775808,"big":123456789012345678901,"f":-0.25e1,"a":{}})")
                .value();
  // m refers into v, so v has to stay alive and unchanged while the members are looked at.
  const Members& m = v.as_object();
  ASSERT_EQ(m.size(), 7u);  // the repeated member is kept
  EXPECT_EQ(m[0].value, Value(Elements{Value(true), Value(false), Value()}));
  EXPECT_EQ(m[1].value.as_string(), "x\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(m[2].value.as_number(), Number::unsigned_int(UINT64_MAX));
  EXPECT_EQ(m[3].value.as_number(), Number::negative_int(INT64_MIN));
  EXPECT_EQ(m[4].value.as_number(), Number::big_integer("123456789012345678901"));
  EXPECT_EQ(m[5].value.as_number(), Number::floating(-2.5));
  EXPECT_EQ(m[6].key, "a");
  // With a repeated name the first member wins. Comparing addresses tells it from the one at index
  // 6 and shows that find points into the tree.
  EXPECT_EQ(v.find("a"), &m[0].value);
}

// What a type or value message says was found, for each kind of JSON value.
TEST(JsonReaderTest, FoundValueWording) {
  // Reads a whole document as u32. A number of the wrong size or sign is an invalid value, while a
  // floating number is an invalid type, even 1.0. The text -0 counts as floating, since an integer
  // could not keep its sign.
  auto u32_error = [](std::string_view text) {
    auto r = read_document<std::uint32_t>(text, [](Reader& in) { return in.read_u32(); });
    return r.ok() ? std::string() : r.error().message();
  };
  // The column shows what was consumed before the refusal. A scalar is read to its end, but an
  // array or object is refused before its bracket is taken, so [1] gives column 0 and two leading
  // blanks give column 2. The string with escapes ends at 17 because its accented letter is two
  // bytes. A found float is printed from its value and not from its text, so 2.5e-3 shows as
  // 0.0025.
  const Case cases[] = {
      {"4294967295", ""},
      {" 0 ", ""},
      {"\"abc\"", "invalid type: string \"abc\", expected u32 at line 1 column 5"},
      {"\"12\"", "invalid type: string \"12\", expected u32 at line 1 column 4"},
      {R"("a\n\"\\é\u0007")", "invalid type: string \"a\\n\\\"\\\\é\\u{7}\", expected u32 at line 1 column 17"},
      {"true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
      {"false", "invalid type: boolean `false`, expected u32 at line 1 column 5"},
      {"null", "invalid type: null, expected u32 at line 1 column 4"},
      {"1.0", "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
      {"2.5e-3", "invalid type: floating point `0.0025`, expected u32 at line 1 column 6"},
      {"1e20", "invalid type: floating point `1e20`, expected u32 at line 1 column 4"},
      {"-1.5E+300", "invalid type: floating point `-1.5e300`, expected u32 at line 1 column 9"},
      {"-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"123456789012345678901234567890",
       "invalid value: integer `123456789012345678901234567890`, expected u32 at line 1 column 30"},
      {"[1]", "invalid type: sequence, expected u32 at line 1 column 0"},
      {"  {}", "invalid type: map, expected u32 at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"tr", "EOF while parsing a value at line 1 column 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(u32_error(c.input), c.error) << c.input;

  // Runs one read method and drops what it read, so methods with different result types share a
  // helper. DAX_TRY leaves early with the error, and ok is reached only when the read worked.
  auto read = [](std::string_view text, auto fn) {
    auto r = read_document<std::string>(text, [&](Reader& in) -> Result<std::string> {
      DAX_TRY(fn(in));
      return std::string("ok");
    });
    return r.ok() ? r.value() : r.error().message();
  };
  EXPECT_EQ(read("1", [](Reader& r) { return r.read_string(); }),
            "invalid type: integer `1`, expected a string at line 1 column 1");
  EXPECT_EQ(read("\"true\"", [](Reader& r) { return r.read_bool(); }),
            "invalid type: string \"true\", expected a boolean at line 1 column 6");
  // A string is refused even when its text looks like encoded bytes; read_bytes asks for a
  // sequence.
  EXPECT_EQ(read("\"0102\"", [](Reader& r) { return r.read_bytes(); }),
            "invalid type: string \"0102\", expected a sequence at line 1 column 6");
  EXPECT_EQ(read("-1", [](Reader& r) { return r.read_usize(); }),
            "invalid value: integer `-1`, expected usize at line 1 column 2");
}

// Tries each width at zero, at its maximum and one past it. For u8 that is 0, 255 and 256, with
// 256 refused at column 3, its last digit.
TEST(JsonReaderTest, IntegerRangeEdges) {
  // read is a plain function pointer, so the lambdas stored in it may capture nothing. The three
  // narrow ones unwrap their result and widen it to 64 bits, which gives all four one signature.
  struct Range {
    Result<std::uint64_t> (*read)(Reader&);
    std::uint64_t max;
    const char* name;
  };
  const Range ranges[] = {
      {[](Reader& r) -> Result<std::uint64_t> { return DAX_TRY(r.read_u8()); }, 0xFF, "u8"},
      {[](Reader& r) -> Result<std::uint64_t> { return DAX_TRY(r.read_u16()); }, 0xFFFF, "u16"},
      {[](Reader& r) -> Result<std::uint64_t> { return DAX_TRY(r.read_u32()); }, 0xFFFFFFFF, "u32"},
      {[](Reader& r) { return r.read_u64(); }, UINT64_MAX, "u64"},
  };
  for (const Range& range : ranges) {
    std::string max = std::to_string(range.max);
    EXPECT_EQ(read_document<std::uint64_t>(max, range.read).value(), range.max);
    EXPECT_EQ(read_document<std::uint64_t>("0", range.read).value(), 0u);
    // Adding one to UINT64_MAX would wrap to 0, a value that reads well, so that number is written
    // out as text.
    std::string over = range.max == UINT64_MAX ? "18446744073709551616" : std::to_string(range.max + 1);
    EXPECT_EQ(read_document<std::uint64_t>(over, range.read).error().message(),
              "invalid value: integer `" + over + "`, expected " + range.name + " at line 1 column " +
                  std::to_string(over.size()));
  }
}

// Arrays and objects count alike toward the limit, and the first opener past it is refused as soon
// as it is met. Column 128 for arrays puts the limit at 127. An object level takes five bytes
// here, so its refused brace stands at 127 * 5 + 1 = 636.
TEST(JsonReaderTest, NestingLimitBoundary) {
  // Wraps inner in depth levels of open. The innermost object needs a value after its colon, so
  // the object calls pass 1, while the innermost array may stay empty.
  auto nested = [](int depth, char open, const char* inner) {
    std::string s;
    for (int k = 0; k < depth; ++k) s += open == '[' ? "[" : "{\"a\":";
    s += inner;
    for (int k = 0; k < depth; ++k) s += open == '[' ? ']' : '}';
    return s;
  };
  EXPECT_TRUE(parse(nested(kNestingLimit, '[', "")).ok());
  EXPECT_EQ(parse_error(nested(kNestingLimit + 1, '[', "")), "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(parse(nested(kNestingLimit - 1, '{', "1")).ok());
  EXPECT_TRUE(parse(nested(kNestingLimit, '{', "1")).ok());
  EXPECT_EQ(parse_error(nested(kNestingLimit + 1, '{', "1")),
            "recursion limit exceeded at line 1 column " + std::to_string(kNestingLimit * 5 + 1));
  // Far past the limit: refused without exhausting the stack.
  EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

// The order matters: the index of a name here is the k given to the field callback, and also the
// place of the field in the array form, as in [7,"x"].
constexpr std::string_view kPairFields[] = {"a", "b"};
// The text is quoted in messages, as in "expected struct Pair with 2 elements", so changing it
// changes what the tests must expect.
constexpr RecordShape kPair{"struct Pair", kPairFields};

// The default of a does not reach a result, since a record without that field is refused.
struct Pair {
  std::uint32_t a = 0;
  std::string b;
};

// Reads a Pair from an object or an array. It needs only a Reader, so it serves both a text,
// through read_document, and a gathered Value. read_record calls back in the order of the text, so
// b may be filled before a.
Result<Pair> read_pair(Reader& r) {
  Pair p;
  // Takes the one value the reader stands at. Unknown names do not come here: read_record skips
  // them, or the array under z would fall into the else branch and be read as b.
  auto field = [&](Reader& in, std::size_t k) -> Status {
    if (k == 0) {
      p.a = DAX_TRY(in.read_u32());
    } else {
      p.b = DAX_TRY(in.read_string());
    }
    return success();
  };
  // Missing and repeated fields are refused inside this call, so p is returned only when both
  // fields were filled once.
  DAX_TRY_STATUS(r.read_record(kPair, field));
  return p;
}

// Renders a good Pair as a/b, so 7 and x give 7/x, and a failure as its message.
std::string pair_result(std::string_view text) {
  auto r = read_document<Pair>(text, read_pair);
  return r.ok() ? std::to_string(r->a) + "/" + r->b : r.error().message();
}

// Names match by exact case, so A is skipped as unknown and a is then missing. An absent field is
// reported once the record has closed, the first in declared order: {} names a, at column 2. A
// repeat is reported before its value is read: the second a closes at column 20 and the blank
// behind it brings 21. A third array element is refused at its first byte, column 8.
TEST(JsonReaderTest, RecordForms) {
  const Case cases[] = {
      {R"({"a":1,"b":"x"})", "1/x"},
      {R"({"b":"x","a":1})", "1/x"},
      {R"({"b":"x","z":[{"q":[1,{}]},"s"],"a":1,"z":null})", "1/x"},
      {R"(["7","x"])", "invalid type: string \"7\", expected u32 at line 1 column 4"},
      {R"([7,"x"])", "7/x"},
      {R"({"a":1})", "missing field `b` at line 1 column 7"},
      {R"({"a":1, "b":"x", "a" : 2})", "duplicate field `a` at line 1 column 21"},
      {R"({"A":1,"b":"x"})", "missing field `a` at line 1 column 15"},
      {R"({})", "missing field `a` at line 1 column 2"},
      {R"([7])", "invalid length 1, expected struct Pair with 2 elements at line 1 column 3"},
      {R"([])", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2"},
      {R"([7,"x",8])", "trailing characters at line 1 column 8"},
      {R"([7,"x",])", "trailing comma at line 1 column 8"},
      {R"("ab")", "invalid type: string \"ab\", expected struct Pair at line 1 column 4"},
      {R"(null)", "invalid type: null, expected struct Pair at line 1 column 4"},
      {R"({"a":1,"b":"x"} {)", "trailing characters at line 1 column 17"},
      {R"({"a":1,"b":"x",})", "trailing comma at line 1 column 16"},
      {R"({"z":[1,],"a":1,"b":"x"})", "expected value at line 1 column 9"},
      {R"({"z":"\uD800","a":1,"b":"x"})", "1/x"},  // skipped values are only checked for form
  };
  for (const Case& c : cases) EXPECT_EQ(pair_result(c.input), c.error) << c.input;
}

// A member skipped as unknown is checked for its form only, to any depth; the
// same text read as a value is checked in full, and a few faults are worded
// apart.
TEST(JsonReaderTest, SkippedMembersAreCheckedForFormAndReadValuesInFull) {
  // One text with two expected outcomes: skipped for the typed read, where z is an unknown name,
  // and read for parse, which builds the value under z.
  struct Walked {
    std::string input;
    const char* skipped;
    const char* read;
  };
  // The size of a skipped number is not weighed, so 1e999999 passes under z. In the last row parse
  // counts the outer object as one level, so the 127th bracket is refused, at 5 + 127 = column
  // 132.
  const Walked cases[] = {
      {R"({"z":{"q":1,},"a":1,"b":"x"})", "key must be a string at line 1 column 13",
       "trailing comma at line 1 column 13"},
      {R"({"z":{"q":1,)", "EOF while parsing an object at line 1 column 12",
       "EOF while parsing a value at line 1 column 12"},
      {R"({"z":-)", "invalid number at line 1 column 6", "EOF while parsing a value at line 1 column 6"},
      {R"({"z":[1.)", "invalid number at line 1 column 8", "EOF while parsing a value at line 1 column 8"},
      {R"({"z":1e999999,"a":1,"b":"x"})", "1/x", "number out of range at line 1 column 13"},
      {R"({"z":)" + std::string(200, '[') + std::string(200, ']') + R"(,"a":1,"b":"x"})", "1/x",
       "recursion limit exceeded at line 1 column 132"},
  };
  for (const Walked& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(pair_result(c.input), c.skipped);
    auto value = parse(c.input);
    EXPECT_EQ(value.ok() ? std::string("ok") : value.error().message(), c.read);
  }
}

// An error raised by a field's own check (not by the reader) takes the place
// where the record's end leaves the reader.
TEST(JsonReaderTest, FieldCheckErrorsArePlacedAtTheRecordEnd) {
  static constexpr std::string_view kFields[] = {"x", "y"};
  static constexpr RecordShape shape{"struct Checked", kFields};
  // The int result is a filler; the test looks at the message alone.
  auto read = [&](std::string_view text) {
    auto r = read_document<int>(text, [&](Reader& in) -> Result<int> {
      auto field = [&](Reader& m, std::size_t k) -> Status {
        std::uint32_t v = DAX_TRY(m.read_u32());
        if (k == 0 && v == 0) return Error("zero");
        return success();
      };
      DAX_TRY_STATUS(in.read_record(shape, field));
      return 0;
    });
    return r.ok() ? std::string() : r.error().message();
  };
  // Traced by byte: in the first text the 0 ends at column 6, and an object stops in front of the
  // comma. In the second it ends at 12, and the blank and the brace are both passed, giving 14. In
  // the array the comma at 3 and the blank at 4 are passed before the place is taken.
  EXPECT_EQ(read(R"({"x":0,"y":1})"), "zero at line 1 column 6");
  EXPECT_EQ(read(R"({"y":1,"x":0 })"), "zero at line 1 column 14");
  EXPECT_EQ(read(R"([0, 1])"), "zero at line 1 column 4");
  EXPECT_EQ(read(R"([0 ])"), "zero at line 1 column 4");
}

TEST(JsonReaderTest, OptionalMembers) {
  static constexpr std::string_view kFields[] = {"n", "k"};
  // Bit 1 of 0b10 belongs to field 1, k, and lets an object leave it out; the bit of n is clear.
  // The array form gains nothing from it: ["w"] is still refused for its length.
  static constexpr RecordShape shape{"struct Opt", kFields, 0b10};
  auto read = [&](std::string_view text) {
    auto r = read_document<std::string>(text, [&](Reader& in) -> Result<std::string> {
      // Stays empty both when k is absent and when it is null, so the two cases print alike.
      std::optional<std::uint64_t> k;
      auto field = [&](Reader& m, std::size_t f) -> Status {
        if (f == 0) return m.read_string().ok() ? success() : Error("unreachable");
        // A null is taken as no value; anything else goes to the inner read, whose message comes
        // through unchanged, as -1 shows. A broken null is still a syntax error, at the brace in
        // column 17.
        k = DAX_TRY(read_optional(m, [](Reader& x) { return x.read_usize(); }));
        return success();
      };
      DAX_TRY_STATUS(in.read_record(shape, field));
      return k ? std::to_string(*k) : std::string("none");
    });
    return r.ok() ? r.value() : r.error().message();
  };
  EXPECT_EQ(read(R"({"n":"w"})"), "none");
  EXPECT_EQ(read(R"({"n":"w","k":null})"), "none");
  EXPECT_EQ(read(R"({"n":"w","k":3})"), "3");
  EXPECT_EQ(read(R"(["w",3])"), "3");
  EXPECT_EQ(read(R"(["w"])"), "invalid length 1, expected struct Opt with 2 elements at line 1 column 5");
  EXPECT_EQ(read(R"({"n":"w","k":-1})"), "invalid value: integer `-1`, expected usize at line 1 column 15");
  EXPECT_EQ(read(R"({"n":"w","k":nul})"), "expected ident at line 1 column 17");
}

// Over a gathered value the same rules hold, without positions; an array with
// values to spare is refused by count.
TEST(JsonReaderTest, ReadingAGatheredValue) {
  // parse has to succeed first, so these texts are well formed, and the repeated a survives
  // because the tree keeps both. read_pair is called without read_document around it, and the
  // messages end without a place.
  auto tree = [](std::string_view text) {
    Value v = parse(text).value();
    Reader r(v);
    auto p = read_pair(r);
    return p.ok() ? std::to_string(p->a) + "/" + p->b : p.error().message();
  };
  const Case cases[] = {
      {R"({"b":"x","z":[1],"a":1})", "1/x"},
      {R"([7,"x"])", "7/x"},
      {R"({"a":1})", "missing field `b`"},
      {R"({"a":1,"a":2,"b":"x"})", "duplicate field `a`"},
      {R"([7])", "invalid length 1, expected struct Pair with 2 elements"},
      {R"([7,"x",8])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"a":1.5,"b":"x"})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"a":4294967296,"b":"x"})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"a":1,"b":["x"]})", "invalid type: sequence, expected a string"},
      {R"(true)", "invalid type: boolean `true`, expected struct Pair"},
  };
  for (const Case& c : cases) EXPECT_EQ(tree(c.input), c.error) << c.input;
}

// The tag comes back as an index into this list, so moving a name also means changing the
// comparisons with 2 in read_message, which pick out get_addr.
constexpr std::string_view kTags[] = {"ping", "pong", "get_addr"};
constexpr std::string_view kNonce[] = {"nonce"};
// Serves both ping and pong, whose content is the same single nonce.
constexpr RecordShape kPing{"struct variant Msg::Ping", kNonce};
// With no fields, the members of an object are skipped as unknown, but an element left in an array
// is one too many.
constexpr RecordShape kGetAddr{"struct variant Msg::GetAddr", {}};

// A message gathered whole, its tag anywhere, then read from the gathered
// members: faults of the envelope carry positions, faults of the members not.
std::string read_message(std::string_view text) {
  auto r = read_document<std::string>(text, [](Reader& in) -> Result<std::string> {
    TaggedContent tc = DAX_TRY(in.read_tagged("type", kTags, "internally tagged enum Msg"));
    // The content is what remains once the tag is taken out: the other members of an object, or
    // the elements behind the first of an array. So ["ping",5] leaves one element, which is read
    // as the nonce, and ["ping"] leaves a length of 0.
    Reader members(tc.content);
    std::uint64_t nonce = 0;
    // The index is not looked at, because nonce is the only field of kPing and kGetAddr has none.
    auto field = [&](Reader& m, std::size_t) -> Status {
      nonce = DAX_TRY(m.read_u64());
      return success();
    };
    DAX_TRY_STATUS(members.read_record(tc.tag == 2 ? kGetAddr : kPing, field));
    std::string out(kTags[tc.tag]);
    if (tc.tag != 2) out.append(" ").append(std::to_string(nonce));
    return out;
  });
  return r.ok() ? r.value() : r.error().message();
}

// Gathering reads every member in full, so deep nesting or a lone surrogate under an unknown name
// is refused here, though a record read straight from text would skip over it. The outer object
// takes one level, so 126 arrays fit inside; with 127 the last one is refused, at 32 + 127 =
// column 159.
TEST(JsonReaderTest, TaggedValues) {
  const Case cases[] = {
      {R"({"type":"ping","nonce":5})", "ping 5"},
      {R"({"nonce":18446744073709551615,"type":"pong"})", "pong 18446744073709551615"},
      {R"({"type":"get_addr","x":[1,{"y":null}],"x":2})", "get_addr"},
      {R"(["ping",5])", "ping 5"},
      {R"(["get_addr"])", "get_addr"},
      {"{\"type\":\"ping\",\"nonce\":1}\r\n", "ping 1"},
      {R"({"type":"Ping"})", "unknown variant `Ping`, expected one of `ping`, `pong`, `get_addr` at line 1 column 14"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"nonce":5})", "missing field `type` at line 1 column 11"},
      {R"({"type":"ping","type":"ping"})", "duplicate field `type` at line 1 column 21"},
      {R"("ping")", "invalid type: string \"ping\", expected internally tagged enum Msg at line 1 column 6"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"({"type":"ping","nonce":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"type":"ping"})", "missing field `nonce`"},
      {R"({"type":"ping","nonce":1,"nonce":2})", "duplicate field `nonce`"},
      {R"(["ping"])", "invalid length 0, expected struct variant Msg::Ping with 1 element"},
      {R"(["ping",5,6])", "invalid length 2, expected 1 element in sequence"},
      {R"(["get_addr",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"ping","nonce":1} x)", "trailing characters at line 1 column 27"},
      {R"({"type":"ping","nonce":1,"deep":)" + std::string(126, '[') + std::string(126, ']') + "}", "ping 1"},
      {R"({"type":"ping","nonce":1,"deep":)" + std::string(127, '[') + std::string(127, ']') + "}",
       "recursion limit exceeded at line 1 column 159"},
      {R"({"type":"ping","nonce":1,"x":"\uDC00"})", "lone leading surrogate in hex escape at line 1 column 36"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_message(c.input), c.error) << c.input;
}

// The wording follows the size of the list: one name stands bare, two are joined by or, and none
// gives a text of its own. The form for three is covered by the tag test.
TEST(JsonReaderTest, UnknownVariantWording) {
  constexpr std::string_view one[] = {"a"};
  constexpr std::string_view two[] = {"a", "b"};
  EXPECT_EQ(unknown_variant("x", one), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", two), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, there are no variants");
}

// The rows put the switch to an exponent between 1e15 and 1e16 at the top and between 1e-5 and
// 1e-6 at the bottom. Whole numbers in plain form gain .0, which keeps them apart from integers.
// Digits stop once they identify the double, so 2 to the power 64 prints as 1.8446744073709552e19.
TEST(JsonReaderTest, FloatTexts) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {-0.0, "-0.0"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {123.456, "123.456"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_float(value), text);
}

}  // namespace
}  // namespace dax::json

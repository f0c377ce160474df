/*
 * Reads JSON through one set of typed reads that work either on text, by a cursor moving forward
 * over the bytes, or on a value tree, by a pointer to the current node. Container reads call back
 * into the caller for each element or field, and the callback uses the same reader. Errors raised
 * at the cursor carry a position at once; those raised without one receive it when the enclosing
 * array or object is left. Strings with escapes share one scratch buffer, so a returned view may
 * last only until the next string is read. A tagged value is scanned before its record is read in
 * place.
 */
#include "json/json_reader.hpp"

#include <array>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "util/text.hpp"

namespace dax::json {
namespace {

constexpr bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exact powers of ten as doubles, 1e0 to 1e308.
const std::array<double, 309>& pow10_table() {
  // Built once, on first use. Each entry is parsed from its own text because repeated
  // multiplication by ten would add up rounding errors. The table ends at 308, as 1e309 is beyond
  // a double.
  static const std::array<double, 309> table = [] {
    std::array<double, 309> t{};
    for (std::size_t k = 0; k < t.size(); ++k) t[k] = std::strtod(fmt::format("1e{}", k).c_str(), nullptr);
    return t;
  }();
  return table;
}

// Picks the shortest UTF-8 form by range; U+20AC becomes E2 82 AC. Surrogates are not tested here,
// so the caller must have paired or refused them, as parse_unicode_escape does.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Makes an error without a position and leaves failed_ alone, which is how place_after_seq and
// place_after_map recognise that a position is still due.
Error data_error(std::string message) { return Error(std::move(message), ErrorKind::InvalidData); }

// Whether a key, given as its checked raw text, equals `name` once unescaped.
// Every escape stands for at least one byte and takes at most six, so a raw
// text more than six times as long cannot.
bool raw_key_equals(std::string_view raw, std::string_view name) {
  if (raw.find('\\') == std::string_view::npos) return raw == name;
  if (raw.size() > 6 * name.size()) return false;
  const std::string quoted = "\"" + std::string(raw) + "\"";
  Reader reader(quoted);
  auto unescaped = reader.read_str();
  return unescaped.ok() && unescaped.value() == name;
}

// An unknown key gives fields.size(), one past the last index, which callers take as the sign to
// pass over the member.
std::size_t find_field(const RecordShape& shape, std::string_view key) {
  for (std::size_t k = 0; k < shape.fields.size(); ++k)
    if (shape.fields[k] == key) return k;
  return shape.fields.size();
}

}  // namespace

// A parsed number before it becomes a Value. kind tells which of u, i and f is meaningful; a
// BigInteger uses none of them and is known by its text from begin to end, sign included.
struct Reader::Num {
  Number::Kind kind = Number::Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The text is borrowed, so it must outlive the reader and any string views taken from it.
Reader::Reader(std::string_view text) : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

// A non-null cur_ is what switches the typed reads to the tree; the value is borrowed and must
// outlive the reader.
Reader::Reader(const Value& value) : cur_(&value) {}

// ---------------------------------------------------------------------------
// Positions and errors

Position Reader::position_of(std::size_t index) const {
  // Lines are counted from the start of the text when a position is asked for, which spares the
  // reads any bookkeeping. The column is a count of bytes, not characters: in a text of "ab", a
  // newline and "cd", index 5 gives the second line and column 2.
  Position p;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < index; ++k) {
    if (s_[k] == '\n') {
      ++p.line;
      line_start = k + 1;
    }
  }
  p.column = index - line_start;
  return p;
}

Position Reader::position() const { return cur_ ? Position{} : position_of(i_); }

Error Reader::fail_at(std::size_t index, std::string_view message) {
  // Set before either return, so enclosing containers pass the error on unchanged even when a
  // gathered value leaves it without a position.
  failed_ = true;
  // A gathered value has no place in a text.
  if (gathered_) return data_error(std::string(message));
  Position p = position_of(index);
  // No value can begin with the text's first byte: it is no JSON at all.
  const bool not_json = message == msg::kExpectedValue && p.line == 1 && p.column == 1;
  return Error(fmt::format("{} at line {} column {}", message, p.line, p.column),
               not_json ? ErrorKind::NotJson : ErrorKind::InvalidData);
}

// An error that no position has been given yet takes the place where the end
// of the enclosing array leaves the reader: past its closing bracket, or past
// the comma and white space that follow the last value read.
Error Reader::place_after_seq(Error e) {
  // An error that was placed deeper inside keeps its more exact position.
  if (failed_) return e;
  if (skip_ws() == ']') {
    ++i_;
  } else if (peek() == ',') {
    ++i_;
    skip_ws();
  }
  // The error is rebuilt from its message alone, now with the position reached here.
  return fail(e.message());
}

Error Reader::place_after_map(Error e) {
  if (failed_) return e;
  // Unlike the array form, a comma is not stepped over. After a missing field the cursor stands at
  // the closing brace, so the error is placed just past it.
  if (skip_ws() == '}') ++i_;
  return fail(e.message());
}

// ---------------------------------------------------------------------------
// Structure

int Reader::skip_ws() {
  while (i_ < n_ && is_ws(s_[i_])) ++i_;
  // The byte is not consumed. The end of the text shows as a negative number, which callers test
  // before anything else.
  return peek();
}

Status Reader::enter() {
  // Runs before the bracket is consumed, so the error points at the bracket. With a remaining
  // depth of 1 the next container is refused. Each successful enter() needs one leave(), on error
  // paths too.
  if (--remaining_depth_ == 0) return fail_peek(msg::kRecursionLimitExceeded);
  return success();
}

// Moves to the next element and returns true with the cursor on its first byte, or false on the
// closing bracket, which is left for the caller to consume. first starts as true and is cleared
// here; it decides whether a comma is required.
Result<bool> Reader::next_element(bool& first, Walk walk) {
  int b = skip_ws();
  if (b == ']') return false;
  if (b == ',' && !first) {
    ++i_;
    b = skip_ws();
  } else if (b >= 0) {
    if (!first) return fail_peek(msg::kExpectedListCommaOrEnd);
    // A comma directly after the opening bracket also lands here, so for "[,1]" the following
    // value read meets the comma and refuses it.
    first = false;
  } else {
    return fail_peek(msg::kEofWhileParsingList);
  }
  // Reached just after a comma, as in "[1,]"; the skipping walk words this error differently from
  // the other two.
  if (b == ']') return fail_peek(walk == Walk::Skip ? msg::kExpectedValue : msg::kTrailingComma);
  if (b < 0) return fail_peek(msg::kEofWhileParsingValue);
  return true;
}

// Returns nothing at the closing brace, which stays unconsumed. Otherwise the key's form depends
// on walk: empty when skipping, raw with its escapes when checking, unescaped when gathering. An
// unescaped key may lie in scratch_, so use or copy it before the next string is read.
Result<std::optional<std::string_view>> Reader::next_key(bool& first, Walk walk) {
  int b = skip_ws();
  if (b == '}') return std::optional<std::string_view>{};
  const bool after_comma = b == ',' && !first;
  if (after_comma) {
    ++i_;
    b = skip_ws();
  } else if (b >= 0) {
    if (!first) return fail_peek(msg::kExpectedObjectCommaOrEnd);
    first = false;
  } else {
    return fail_peek(msg::kEofWhileParsingObject);
  }
  if (b == '"') {
    ++i_;
    const std::size_t start = i_;
    switch (walk) {
      // The optional is engaged though the text is empty: it says that a member follows, not what
      // it is called.
      case Walk::Skip: DAX_TRY_STATUS(ignore_str()); return std::optional<std::string_view>(std::string_view());
      case Walk::Check:
        DAX_TRY_STATUS(check_str());
        // The cursor is already past the closing quote, hence the 1 taken off. This view points
        // into the input, so reading further strings does not disturb it.
        return std::optional<std::string_view>(
            std::string_view(reinterpret_cast<const char*>(s_) + start, i_ - 1 - start));
      case Walk::Gather: break;
    }
    std::string_view key = DAX_TRY(parse_str());
    return std::optional<std::string_view>(key);
  }
  // Skipping has its own choice of messages: after {"a":1, a closing brace gives "key must be a
  // string" here but "trailing comma" in the other walks.
  if (walk == Walk::Skip) {
    if (b < 0) return fail_peek(msg::kEofWhileParsingObject);
    return fail_peek(msg::kKeyMustBeAString);
  }
  if (b == '}') return fail_peek(msg::kTrailingComma);
  if (b < 0) return fail_peek(msg::kEofWhileParsingValue);
  return fail_peek(msg::kKeyMustBeAString);
}

Status Reader::colon() {
  int b = skip_ws();
  if (b == ':') {
    ++i_;
    return success();
  }
  if (b >= 0) return fail_peek(msg::kExpectedColon);
  return fail_peek(msg::kEofWhileParsingObject);
}

// Consumes the closing bracket once the elements are read. A record read as an array stops after
// its last field, so a surplus value is refused here: with two fields, "[1,2,3]" fails as trailing
// characters at the 3.
Status Reader::end_seq() {
  int b = skip_ws();
  if (b == ']') {
    ++i_;
    return success();
  }
  if (b == ',') {
    ++i_;
    if (skip_ws() == ']') return fail_peek(msg::kTrailingComma);
    return fail_peek(msg::kTrailingCharacters);
  }
  if (b >= 0) return fail_peek(msg::kTrailingCharacters);
  return fail_peek(msg::kEofWhileParsingList);
}

// The object loops stop when next_key has seen the closing brace, so after them this merely
// consumes it; the other branches answer for a cursor left elsewhere.
Status Reader::end_map() {
  int b = skip_ws();
  if (b == '}') {
    ++i_;
    return success();
  }
  if (b == ',') return fail_peek(msg::kTrailingComma);
  if (b >= 0) return fail_peek(msg::kTrailingCharacters);
  return fail_peek(msg::kEofWhileParsingObject);
}

Status Reader::finish() {
  // A value from a tree has no text after it.
  if (cur_) return success();
  if (skip_ws() >= 0) return fail_peek(msg::kTrailingCharacters);
  return success();
}

// The value at the reader (white space already skipped) is not what was
// expected: read it to say what it is. Arrays and objects are not entered.
Error Reader::invalid_type_here(std::string_view expected) {
  // The scalar is consumed in order to describe it, so the error is placed after it. Malformed
  // input takes precedence: reading "nulx" as a number reports the broken word and not a wrong
  // type.
  const int b = peek();
  if (b == '[') return fail(invalid_type(kFoundSequence, expected));
  if (b == '{') return fail(invalid_type(kFoundMap, expected));
  if (b < 0) return fail_peek(msg::kExpectedValue);
  Value found;
  if (auto st = walk_scalar<Walk::Gather>(b, &found); !st.ok()) return std::move(st).error();
  return fail(invalid_type(describe(found), expected));
}

// The caller has consumed the first letter. A wrong byte is consumed before failing, so the
// position includes it. What follows the word is not looked at; in "truex" the x is left for the
// surrounding structure to refuse.
Status Reader::parse_ident(const char* rest) {
  for (const char* p = rest; *p != '\0'; ++p) {
    if (i_ >= n_) return fail(msg::kEofWhileParsingValue);
    if (s_[i_++] != static_cast<unsigned char>(*p)) return fail(msg::kExpectedIdent);
  }
  return success();
}

// ---------------------------------------------------------------------------
// Numbers. Integers that fit in 64 bits are kept exactly, wider ones as their
// text; a fraction or an exponent makes a double.

Result<Reader::Num> Reader::parse_integer(bool positive, std::size_t start) {
  // The cursor is past any minus sign, while start still points at it, so that the text of a wide
  // integer keeps its sign.
  if (i_ >= n_) return fail(msg::kEofWhileParsingValue);
  unsigned char c = s_[i_++];
  if (c == '0') {
    // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
    if (is_digit(peek())) return fail_peek(msg::kInvalidNumber);
    return parse_number(positive, 0, start);
  }
  if (c < '1' || c > '9') return fail(msg::kInvalidNumber);
  std::uint64_t significand = c - '0';
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  while (i_ < n_ && is_digit(s_[i_])) {
    std::uint64_t digit = s_[i_] - '0';
    // Tests whether one more digit fits before multiplying. The maximum is 18446744073709551615,
    // so 1844674407370955161 can take a final 5 but not a 6. The digit that does not fit is left
    // unread for parse_long_integer.
    if (significand >= kMax / 10 && (significand > kMax / 10 || digit > kMax % 10))
      return parse_long_integer(positive, significand, start);
    ++i_;
    significand = significand * 10 + digit;
  }
  return parse_number(positive, significand, start);
}

Result<Reader::Num> Reader::parse_long_integer(bool positive, std::uint64_t significand, std::size_t start) {
  // Digits that no longer fit are counted as powers of ten instead of stored. 18446744073709551616
  // keeps the significand 1844674407370955161 with exponent 1, used if a fraction or exponent
  // follows; a plain integer is kept exactly as its text.
  int exponent = 0;
  while (is_digit(peek())) {
    ++i_;
    if (exponent < std::numeric_limits<int>::max()) ++exponent;
  }
  Num n;
  if (peek() == '.') {
    n.kind = Number::Kind::Float;
    n.f = DAX_TRY(parse_decimal(positive, significand, exponent));
  } else if (peek() == 'e' || peek() == 'E') {
    n.kind = Number::Kind::Float;
    n.f = DAX_TRY(parse_exponent(positive, significand, exponent));
  } else {
    n.kind = Number::Kind::BigInteger;
  }
  n.begin = start;
  n.end = i_;
  return n;
}

Result<Reader::Num> Reader::parse_number(bool positive, std::uint64_t significand, std::size_t start) {
  Num n;
  int b = peek();
  if (b == '.') {
    n.kind = Number::Kind::Float;
    n.f = DAX_TRY(parse_decimal(positive, significand, 0));
  } else if (b == 'e' || b == 'E') {
    n.kind = Number::Kind::Float;
    n.f = DAX_TRY(parse_exponent(positive, significand, 0));
  } else if (positive) {
    n.kind = Number::Kind::Unsigned;
    n.u = significand;
  } else if (significand == 0) {
    // "-0" has no integer form of its own.
    n.kind = Number::Kind::Float;
    // A double is used so that the sign survives. An integer read therefore refuses "-0" as a
    // floating point value.
    n.f = -0.0;
  } else if (significand > (std::uint64_t{1} << 63)) {
    n.kind = Number::Kind::BigInteger;
  } else {
    n.kind = Number::Kind::Negative;
    // The subtraction is done unsigned because negating 2^63 as a signed number would overflow;
    // the cast then yields the smallest int64.
    n.i = static_cast<std::int64_t>(0 - significand);
  }
  n.begin = start;
  n.end = i_;
  return n;
}

Result<double> Reader::parse_decimal(bool positive, std::uint64_t significand, int exponent_before) {
  ++i_;  // '.'
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  int exponent_after = 0;
  while (is_digit(peek())) {
    std::uint64_t digit = s_[i_] - '0';
    if (significand >= kMax / 10 && (significand > kMax / 10 || digit > kMax % 10))
      return parse_decimal_overflow(positive, significand, exponent_before + exponent_after);
    ++i_;
    significand = significand * 10 + digit;
    --exponent_after;
  }
  // No digit followed the point. "1." at the end of the text and "1.x" get different messages.
  if (exponent_after == 0) {
    if (i_ < n_) return fail_peek(msg::kInvalidNumber);
    return fail_peek(msg::kEofWhileParsingValue);
  }
  int exponent = exponent_before + exponent_after;
  if (peek() == 'e' || peek() == 'E') return parse_exponent(positive, significand, exponent);
  return f64_from_parts(positive, significand, exponent);
}

// Further fraction digits are consumed but change nothing: the significand is already fuller than
// a double can hold, and digits behind the point do not move its scale.
Result<double> Reader::parse_decimal_overflow(bool positive, std::uint64_t significand, int exponent) {
  while (is_digit(peek())) ++i_;
  if (peek() == 'e' || peek() == 'E') return parse_exponent(positive, significand, exponent);
  return f64_from_parts(positive, significand, exponent);
}

// Adds the written exponent to the one left by the fraction: 1.25e3 arrives as 125 with
// starting_exp -2, and the total of 1 gives 1250.
Result<double> Reader::parse_exponent(bool positive, std::uint64_t significand, int starting_exp) {
  ++i_;  // 'e'
  bool positive_exp = true;
  if (peek() == '+') {
    ++i_;
  } else if (peek() == '-') {
    ++i_;
    positive_exp = false;
  }
  if (i_ >= n_) return fail(msg::kEofWhileParsingValue);
  unsigned char c = s_[i_++];
  if (!is_digit(c)) return fail(msg::kInvalidNumber);
  int exp = c - '0';
  constexpr int kMax = std::numeric_limits<int>::max();
  while (is_digit(peek())) {
    int digit = s_[i_++] - '0';
    if (exp >= kMax / 10 && (exp > kMax / 10 || digit > kMax % 10))
      return parse_exponent_overflow(positive, significand == 0, positive_exp);
    exp = exp * 10 + digit;
  }
  // The sum can leave the range of int even when both parts fit, so it is made in long long and
  // clamped. The clamped ends still lead to overflow or to zero in f64_from_parts.
  long long total =
      positive_exp ? static_cast<long long>(starting_exp) + exp : static_cast<long long>(starting_exp) - exp;
  if (total > kMax) total = kMax;
  if (total < std::numeric_limits<int>::min()) total = std::numeric_limits<int>::min();
  return f64_from_parts(positive, significand, static_cast<int>(total));
}

// The exponent does not fit an int. A non-zero number with a positive one is out of range; a zero
// significand or a negative exponent gives zero with the sign kept, so "0e99999999999" is
// accepted.
Result<double> Reader::parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exp) {
  if (!zero_significand && positive_exp) return fail(msg::kNumberOutOfRange);
  while (is_digit(peek())) ++i_;
  return positive ? 0.0 : -0.0;
}

Result<double> Reader::f64_from_parts(bool positive, std::uint64_t significand, int exponent) {
  const auto& pow10 = pow10_table();
  double f = static_cast<double>(significand);
  for (;;) {
    // Widened first, since negating the smallest int would overflow.
    long long magnitude = exponent < 0 ? -static_cast<long long>(exponent) : exponent;
    if (magnitude < static_cast<long long>(pow10.size())) {
      double p = pow10[static_cast<std::size_t>(magnitude)];
      if (exponent >= 0) {
        f *= p;
        // Catches products beyond a double although the power is in the table: 10e308 is 10 times
        // 1e308.
        if (std::isinf(f)) return fail(msg::kNumberOutOfRange);
      } else {
        f /= p;
      }
      break;
    }
    // Zero is tested before the range, so "0e400" reads as 0 instead of failing. It also ends the
    // loop once repeated division has underflowed.
    if (f == 0) break;
    if (exponent >= 0) return fail(msg::kNumberOutOfRange);
    // Exponents below -308 are applied in steps. 5e-320 becomes 5e-308 with exponent -12, and the
    // next turn divides by 1e12.
    f /= 1e308;
    exponent += 308;
  }
  return positive ? f : -f;
}

// ---------------------------------------------------------------------------
// Strings

// After the opening quote. The result borrows the input when the string holds
// no escape, else the scratch buffer.
Result<std::string_view> Reader::parse_str() {
  // Clearing here is what ends the life of a view returned earlier from scratch_.
  scratch_.clear();
  bool copied = false;
  std::size_t start = i_;
  for (;;) {
    while (i_ < n_) {
      unsigned char c = s_[i_];
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i_;
    }
    if (i_ >= n_) return fail(msg::kEofWhileParsingString);
    unsigned char c = s_[i_];
    if (c == '"') {
      std::string_view raw(reinterpret_cast<const char*>(s_) + start, i_ - start);
      ++i_;
      std::string_view out = raw;
      if (copied) {
        scratch_.append(raw);
        out = scratch_;
      }
      // The encoding is checked on the finished string, after the closing quote is consumed. A bad
      // escape or control character in the same string is thus reported first.
      if (!is_ascii(out) && !is_valid_utf8(out)) return fail(msg::kInvalidUnicodeCodePoint);
      return out;
    }
    if (c == '\\') {
      // The unescaped text is never longer than the rest of the raw one:
      // room for it at once, so a long string is not copied as it grows.
      if (!copied) scratch_.reserve(raw_string_end(i_) - start);
      // Saves the plain stretch before the backslash; parse_escape then appends the character it
      // stands for. For a\nb the buffer receives "a", the newline and, at the closing quote, "b".
      scratch_.append(reinterpret_cast<const char*>(s_) + start, i_ - start);
      copied = true;
      ++i_;
      DAX_TRY_STATUS(parse_escape());
      start = i_;
      continue;
    }
    // The control character is consumed first, so the reported position includes it.
    ++i_;
    return fail(msg::kControlCharacter);
  }
}

std::size_t Reader::raw_string_end(std::size_t from) const {
  std::size_t k = from;
  while (k < n_) {
    if (s_[k] == '"') return k;
    // A backslash takes the next byte with it, so an escaped quote does not end the search. The
    // step may pass n_, in which case n_ is returned. This is a size bound and checks nothing.
    k += s_[k] == '\\' ? 2 : 1;
  }
  return n_;
}

// The checks of parse_str in its order: escapes as they come, the encoding
// once the string has ended. Escapes write whole, valid sequences, so the
// unescaped text is valid UTF-8 exactly when every raw stretch is.
Status Reader::check_str() {
  std::size_t start = i_;
  bool valid = true;
  for (;;) {
    while (i_ < n_) {
      unsigned char c = s_[i_];
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i_;
    }
    if (i_ >= n_) return fail(msg::kEofWhileParsingString);
    const std::string_view raw(reinterpret_cast<const char*>(s_) + start, i_ - start);
    // A bad encoding is remembered, not reported at once, because parse_str would report a later
    // bad escape before it.
    if (valid && !is_ascii(raw) && !is_valid_utf8(raw)) valid = false;
    unsigned char c = s_[i_];
    if (c == '"') {
      ++i_;
      if (!valid) return fail(msg::kInvalidUnicodeCodePoint);
      return success();
    }
    if (c == '\\') {
      ++i_;
      DAX_TRY_STATUS(parse_escape());
      // parse_escape writes its character to scratch_, where nobody needs it; dropping it keeps a
      // long checked string from filling the buffer.
      scratch_.clear();
      start = i_;
      continue;
    }
    ++i_;
    return fail(msg::kControlCharacter);
  }
}

// Starts after the backslash and appends the decoded character to scratch_. A caller that wants
// the text before the escape must have appended it already.
Status Reader::parse_escape() {
  if (i_ >= n_) return fail(msg::kEofWhileParsingString);
  unsigned char c = s_[i_++];
  switch (c) {
    case '"': scratch_.push_back('"'); break;
    case '\\': scratch_.push_back('\\'); break;
    case '/': scratch_.push_back('/'); break;
    case 'b': scratch_.push_back('\b'); break;
    case 'f': scratch_.push_back('\f'); break;
    case 'n': scratch_.push_back('\n'); break;
    case 'r': scratch_.push_back('\r'); break;
    case 't': scratch_.push_back('\t'); break;
    case 'u': return parse_unicode_escape();
    default: return fail(msg::kInvalidEscape);
  }
  return success();
}

Status Reader::parse_unicode_escape() {
  std::uint16_t n = DAX_TRY(decode_hex_escape());
  // A trailing surrogate cannot come first. Code units outside the surrogate range are complete
  // characters and are written directly below.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail(msg::kLoneLeadingSurrogate);
  if (n < 0xD800 || n > 0xDBFF) {
    push_utf8(scratch_, n);
    return success();
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (i_ >= n_) return fail(msg::kEofWhileParsingString);
  if (s_[i_++] != '\\') return fail(msg::kUnexpectedEndOfHexEscape);
  if (i_ >= n_) return fail(msg::kEofWhileParsingString);
  if (s_[i_++] != 'u') return fail(msg::kUnexpectedEndOfHexEscape);
  std::uint16_t n2 = DAX_TRY(decode_hex_escape());
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(msg::kLoneLeadingSurrogate);
  // Each half carries ten bits. D83D and DE00 leave 0x3D and 0x200, which combine to 0xF600, and
  // adding 0x10000 gives U+1F600.
  std::uint32_t cp = ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000u;
  push_utf8(scratch_, cp);
  return success();
}

Result<std::uint16_t> Reader::decode_hex_escape() {
  // With fewer than four bytes left the cursor goes to the end, so the error is an end of text
  // even if those bytes include the closing quote.
  if (n_ - i_ < 4) {
    i_ = n_;
    return fail(msg::kEofWhileParsingString);
  }
  unsigned v = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(s_[i_++]);
    if (h < 0) return fail(msg::kInvalidEscape);
    v = (v << 4) | static_cast<unsigned>(h);
  }
  return static_cast<std::uint16_t>(v);
}

// A skipped string: escapes are checked for form only.
Status Reader::ignore_str() {
  for (;;) {
    while (i_ < n_) {
      unsigned char c = s_[i_];
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i_;
    }
    if (i_ >= n_) return fail(msg::kEofWhileParsingString);
    unsigned char c = s_[i_++];
    if (c == '"') return success();
    if (c != '\\') return fail(msg::kControlCharacter);
    if (i_ >= n_) return fail(msg::kEofWhileParsingString);
    unsigned char e = s_[i_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': break;
      case 'u':
        if (auto hex = decode_hex_escape(); !hex.ok()) return std::move(hex).error();
        break;
      default: return fail(msg::kInvalidEscape);
    }
  }
}

// ---------------------------------------------------------------------------
// Skipped numbers: their form only.

Status Reader::ignore_integer() {
  // The caller has consumed any minus sign. A missing digit is an invalid number even at the end
  // of the text, where parse_integer reports an end of input. Since nothing is computed, "1e999"
  // is accepted when skipped but out of range when read.
  int c = i_ < n_ ? s_[i_++] : -1;
  if (c == '0') {
    if (is_digit(peek())) return fail_peek(msg::kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) ++i_;
  } else {
    return fail(msg::kInvalidNumber);
  }
  if (peek() == '.') return ignore_decimal();
  if (peek() == 'e' || peek() == 'E') return ignore_exponent();
  return success();
}

Status Reader::ignore_decimal() {
  ++i_;
  bool digit = false;
  while (is_digit(peek())) {
    ++i_;
    digit = true;
  }
  // As in parse_decimal, the point needs at least one digit after it.
  if (!digit) return fail_peek(msg::kInvalidNumber);
  if (peek() == 'e' || peek() == 'E') return ignore_exponent();
  return success();
}

Status Reader::ignore_exponent() {
  ++i_;
  if (peek() == '+' || peek() == '-') ++i_;
  int c = i_ < n_ ? s_[i_++] : -1;
  if (!is_digit(c)) return fail(msg::kInvalidNumber);
  while (is_digit(peek())) ++i_;
  return success();
}

// ---------------------------------------------------------------------------
// The walk of values not read as records: skipped, checked or gathered.

template <Reader::Walk kWalk>
Status Reader::walk_scalar(int b, Value* gathered) {
  // b must be the byte at the cursor. gathered is written in the gathering walk alone; the other
  // two ignore it, and the checking walk still applies the full string and number rules.
  constexpr bool kGather = kWalk == Walk::Gather;
  switch (b) {
    case -1: return fail_peek(msg::kEofWhileParsingValue);
    case 'n':
      ++i_;
      DAX_TRY_STATUS(parse_ident("ull"));
      if constexpr (kGather) *gathered = Value();
      return success();
    case 't':
      ++i_;
      DAX_TRY_STATUS(parse_ident("rue"));
      if constexpr (kGather) *gathered = Value(true);
      return success();
    case 'f':
      ++i_;
      DAX_TRY_STATUS(parse_ident("alse"));
      if constexpr (kGather) *gathered = Value(false);
      return success();
    case '"':
      ++i_;
      if constexpr (kWalk == Walk::Skip) {
        return ignore_str();
      } else if constexpr (kWalk == Walk::Check) {
        return check_str();
      } else {
        std::string_view s = DAX_TRY(parse_str());
        *gathered = Value(std::string(s));
        return success();
      }
    default: break;
  }
  if (b != '-' && !is_digit(b)) return fail_peek(msg::kExpectedValue);
  if constexpr (kWalk == Walk::Skip) {
    if (b == '-') ++i_;
    return ignore_integer();
  } else {
    // Taken before the minus sign, so that the text stored for a big integer includes it.
    const std::size_t start = i_;
    const bool positive = b != '-';
    if (!positive) ++i_;
    // The checking walk also converts the number, although it drops the result, so that a number
    // out of range fails the scan and not a later read.
    Num n = DAX_TRY(parse_integer(positive, start));
    if constexpr (kGather) {
      switch (n.kind) {
        case Number::Kind::Unsigned: *gathered = Value(Number::unsigned_int(n.u)); break;
        case Number::Kind::Negative: *gathered = Value(Number::negative_int(n.i)); break;
        case Number::Kind::BigInteger:
          *gathered =
              Value(Number::big_integer(std::string(reinterpret_cast<const char*>(s_) + n.begin, n.end - n.begin)));
          break;
        case Number::Kind::Float: *gathered = Value(Number::floating(n.f)); break;
      }
    }
    return success();
  }
}

// The open containers are kept innermost last in skip_stack_ ('[' or '{'),
// and when gathering, what each holds so far in `building`; an object's
// member is added at its key, its value filled in when it is complete.
template <Reader::Walk kWalk>
Status Reader::walk(Value* gathered) {
  // A loop with its own stack replaces recursion, so nesting in the input does not deepen the call
  // stack. For {"a":[1]} the object opens, member a is added with a null value, the array opens
  // and takes 1; its bracket moves the array into a, and the brace ends the walk.
  constexpr bool kGather = kWalk == Walk::Gather;
  // Skipping takes no part in the depth count, as its nesting costs one byte of skip_stack_ per
  // level.
  constexpr bool kLimited = kWalk != Walk::Skip;
  // The member is reused between walks to keep its allocation, so one walk must not start inside
  // another on the same reader.
  std::vector<unsigned char>& open = skip_stack_;
  open.clear();
  std::vector<Value> building;
  // A complete value goes into the container around it; true when it was
  // the walk's own value.
  auto complete = [&](Value&& value) {
    if constexpr (kGather) {
      // A finished container has been popped before it is handed over, so an empty stack means
      // that this value is the one asked for.
      if (building.empty()) {
        *gathered = std::move(value);
        return true;
      }
      Value& into = building.back();
      if (into.kind() == Value::Kind::Array) {
        into.as_array().push_back(std::move(value));
      } else {
        into.as_object().back().value = std::move(value);
      }
      return false;
    } else {
      return open.empty();
    }
  };
  for (;;) {
    bool first = false;
    const int b = skip_ws();
    if (b == '[' || b == '{') {
      if constexpr (kLimited) DAX_TRY_STATUS(enter());
      ++i_;
      open.push_back(static_cast<unsigned char>(b));
      if constexpr (kGather) building.push_back(b == '[' ? Value(Elements{}) : Value(Members{}));
      first = true;
    } else {
      Value scalar;
      DAX_TRY_STATUS(walk_scalar<kWalk>(b, &scalar));
      // Returning for a lone scalar also guarantees that open is not empty in the loop below,
      // which reads its last entry.
      if (complete(std::move(scalar))) return success();
    }
    // What follows in the innermost container: a value (walked next), or its
    // end, which completes it.
    for (;;) {
      if (open.back() == '[') {
        const bool more = DAX_TRY(next_element(first, kWalk));
        if (more) break;
      } else {
        const auto key = DAX_TRY(next_key(first, kWalk));
        if (key) {
          DAX_TRY_STATUS(colon());
          // The key is copied now because it may lie in scratch_, which a string inside the value
          // would overwrite.
          if constexpr (kGather) building.back().as_object().push_back(Member{std::string(*key), Value()});
          break;
        }
      }
      // next_element and next_key leave the closing bracket or brace in place; it is consumed here
      // for both.
      ++i_;
      if constexpr (kLimited) leave();
      open.pop_back();
      Value done;
      if constexpr (kGather) {
        done = std::move(building.back());
        building.pop_back();
      }
      if (complete(std::move(done))) return success();
      // The container just closed counts as an element of the one around it, so a comma or an end
      // must follow.
      first = false;
    }
  }
}

Status Reader::skip_text() { return walk<Walk::Skip>(nullptr); }

Status Reader::skip_value() {
  // In a tree the caller moves from node to node, so there is nothing to step over.
  if (cur_) return success();
  return skip_text();
}

Result<Value> Reader::value_text() {
  Value out;
  DAX_TRY_STATUS(walk<Walk::Gather>(&out));
  return out;
}

Status Reader::check_value() { return walk<Walk::Check>(nullptr); }

Result<Value> Reader::read_value() {
  // Returns a copy of the current node with all that it holds.
  if (cur_) return *cur_;
  return value_text();
}

Result<Value> parse(std::string_view text) {
  return read_document<Value>(text, [](Reader& r) { return r.read_value(); });
}

// ---------------------------------------------------------------------------
// Scalars

Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  // Both halves apply the same rules, with positions added for text alone. A negative or too large
  // integer is an invalid value, while a fraction or exponent makes an invalid type: for u8, 300
  // gives "invalid value: integer `300`, expected u8", and 1.0 is refused although it is whole.
  if (cur_) {
    if (cur_->kind() != Value::Kind::Number) return data_error(invalid_type(describe(*cur_), expected));
    const Number& num = cur_->as_number();
    switch (num.kind) {
      case Number::Kind::Unsigned:
        if (num.u <= max) return num.u;
        return data_error(invalid_value(found_unsigned(num.u), expected));
      case Number::Kind::Negative:
      case Number::Kind::BigInteger: return data_error(invalid_value(describe(num), expected));
      case Number::Kind::Float: return data_error(invalid_type(describe(num), expected));
    }
    return data_error(invalid_type(describe(num), expected));
  }
  int b = skip_ws();
  if (b < 0) return fail_peek(msg::kEofWhileParsingValue);
  std::size_t start = i_;
  Num n;
  if (b == '-') {
    ++i_;
    n = DAX_TRY(parse_integer(false, start));
  } else if (is_digit(b)) {
    n = DAX_TRY(parse_integer(true, start));
  } else {
    // Anything that does not start like a number is read once to name it in the message.
    return invalid_type_here(expected);
  }
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u <= max) return n.u;
      return fail(invalid_value(found_unsigned(n.u), expected));
    case Number::Kind::Negative: return fail(invalid_value(found_signed(n.i), expected));
    case Number::Kind::BigInteger:
      return fail(invalid_value(
          found_integer_text(std::string_view(reinterpret_cast<const char*>(s_) + n.begin, n.end - n.begin)),
          expected));
    case Number::Kind::Float: return fail(invalid_type(found_float(n.f), expected));
  }
  return fail(invalid_type(found_float(n.f), expected));
}

// The limit passed down makes this narrowing cast lossless; the same holds for the u16 and u32
// reads.
Result<std::uint8_t> Reader::read_u8() { return static_cast<std::uint8_t>(DAX_TRY(read_unsigned(0xFF, expect::kU8))); }
Result<std::uint16_t> Reader::read_u16() {
  return static_cast<std::uint16_t>(DAX_TRY(read_unsigned(0xFFFF, expect::kU16)));
}
Result<std::uint32_t> Reader::read_u32() {
  return static_cast<std::uint32_t>(DAX_TRY(read_unsigned(0xFFFFFFFF, expect::kU32)));
}
Result<std::uint64_t> Reader::read_u64() {
  return read_unsigned(std::numeric_limits<std::uint64_t>::max(), expect::kU64);
}
Result<std::uint64_t> Reader::read_usize() {
  return read_unsigned(std::numeric_limits<std::size_t>::max(), expect::kUsize);
}

Result<bool> Reader::read_bool() {
  if (cur_) {
    if (cur_->kind() == Value::Kind::Bool) return cur_->as_bool();
    return data_error(invalid_type(describe(*cur_), expect::kBoolean));
  }
  int b = skip_ws();
  if (b < 0) return fail_peek(msg::kEofWhileParsingValue);
  if (b == 't') {
    ++i_;
    DAX_TRY_STATUS(parse_ident("rue"));
    return true;
  }
  if (b == 'f') {
    ++i_;
    DAX_TRY_STATUS(parse_ident("alse"));
    return false;
  }
  return invalid_type_here(expect::kBoolean);
}

// The view points into the input, the tree or scratch_. In the last case the next string read on
// this reader overwrites it; use read_string to keep the text.
Result<std::string_view> Reader::read_str() {
  if (cur_) {
    if (cur_->kind() == Value::Kind::String) return std::string_view(cur_->as_string());
    return data_error(invalid_type(describe(*cur_), expect::kString));
  }
  int b = skip_ws();
  if (b < 0) return fail_peek(msg::kEofWhileParsingValue);
  if (b != '"') return invalid_type_here(expect::kString);
  ++i_;
  return parse_str();
}

Result<std::string> Reader::read_string() {
  std::string_view s = DAX_TRY(read_str());
  // An unescaped string is handed over, not copied.
  if (!cur_ && !scratch_.empty() && s.data() == scratch_.data() && s.size() == scratch_.size()) {
    std::string out;
    // Address and size both match, so the buffer holds exactly the result. A string without
    // escapes fails that test, since parse_str cleared scratch_ and returned a view of the input.
    out.swap(scratch_);
    return out;
  }
  return std::string(s);
}

// False means that another value, or the end of the text, comes next and has not been consumed, so
// the caller can go on with a typed read. Once an n is seen, the word must be complete.
Result<bool> Reader::read_null() {
  if (cur_) return cur_->is_null();
  if (skip_ws() != 'n') return false;
  ++i_;
  DAX_TRY_STATUS(parse_ident("ull"));
  return true;
}

// ---------------------------------------------------------------------------
// Containers

Status Reader::with_current(const Value& v, ElementFn fn) {
  // Lets the same callback serve trees and text by pointing the reader at v while it runs. The old
  // node is restored after a failure as well, which keeps nested calls in step.
  const Value* saved = cur_;
  cur_ = &v;
  Status st = fn(*this);
  cur_ = saved;
  return st;
}

// The callback is called with the reader at an element and must consume exactly that one value;
// otherwise the following next_element meets the wrong byte.
Status Reader::read_seq(ElementFn element) {
  if (cur_) {
    if (cur_->kind() != Value::Kind::Array) return data_error(invalid_type(describe(*cur_), expect::kSequence));
    for (const Value& item : cur_->as_array()) DAX_TRY_STATUS(with_current(item, element));
    return success();
  }
  int b = skip_ws();
  if (b < 0) return fail_peek(msg::kEofWhileParsingValue);
  if (b != '[') return invalid_type_here(expect::kSequence);
  DAX_TRY_STATUS(enter());
  ++i_;
  // The lambda catches the early returns of the DAX_TRY macros, so leave() runs on failure too and
  // the error can still be given its place.
  Status st = [&]() -> Status {
    bool first = true;
    for (;;) {
      bool more = DAX_TRY(next_element(first));
      if (!more) return success();
      DAX_TRY_STATUS(element(*this));
    }
  }();
  leave();
  if (!st.ok()) return place_after_seq(std::move(st).error());
  return end_seq();
}

// Accepts an array of integers from 0 to 255, and grows the result as they come.
Result<Bytes> Reader::read_bytes() {
  Bytes out;
  auto element = [&](Reader& r) -> Status {
    out.push_back(DAX_TRY(r.read_u8()));
    return success();
  };
  if (cur_) {
    DAX_TRY_STATUS(read_seq(element));
    return out;
  }
  int b = skip_ws();
  if (b < 0) return fail_peek(msg::kEofWhileParsingValue);
  if (b != '[') return invalid_type_here(expect::kSequence);
  DAX_TRY_STATUS(enter());
  ++i_;
  Status st = [&]() -> Status {
    bool first = true;
    for (;;) {
      bool more = DAX_TRY(next_element(first));
      if (!more) return success();
      // Scripts are long runs of small plain integers: take those here, and
      // leave anything else, errors included, to the general read.
      std::size_t j = i_;
      unsigned v = 0;
      while (j < n_ && j - i_ < 3 && is_digit(s_[j])) v = v * 10 + (s_[j++] - '0');
      // At most three digits were taken, and they must form a byte without a leading zero: 0 and
      // 255 are plain, while 012 and 256 go to the general read for their error.
      bool plain = j > i_ && v <= 255 && (s_[i_] != '0' || j == i_ + 1);
      if (plain && j < n_) {
        unsigned char c = s_[j];
        // The number must end here. In 1234 the fourth digit shows that it was cut short, and 1.5
        // or 1e1 are not plain integers.
        plain = !is_digit(c) && c != '.' && c != 'e' && c != 'E';
      }
      if (plain) {
        out.push_back(static_cast<std::uint8_t>(v));
        // The cursor moves only once the value is accepted, so the general read starts at the
        // number's first digit.
        i_ = j;
      } else {
        DAX_TRY_STATUS(element(*this));
      }
    }
  }();
  leave();
  if (!st.ok()) return place_after_seq(std::move(st).error());
  DAX_TRY_STATUS(end_seq());
  return out;
}

Status Reader::read_record(const RecordShape& shape, FieldFn field) {
  // The object form marks fields in a 64-bit mask, one bit per index, as does shape.optional; a
  // larger index would shift out of range.
  assert(shape.fields.size() <= 64);
  if (cur_) return record_tree(shape, field);
  int b = skip_ws();
  if (b < 0) return fail_peek(msg::kEofWhileParsingValue);
  if (b == '[') {
    DAX_TRY_STATUS(enter());
    ++i_;
    Status st = record_seq(shape, field);
    leave();
    if (!st.ok()) return place_after_seq(std::move(st).error());
    return end_seq();
  }
  if (b == '{') {
    DAX_TRY_STATUS(enter());
    ++i_;
    Status st = record_map(shape, field);
    leave();
    if (!st.ok()) return place_after_map(std::move(st).error());
    return end_map();
  }
  // The shape's name serves as the expectation, as in "expected struct OutPoint".
  return invalid_type_here(shape.name);
}

// The array form: exactly the fields' values in order. Too few fail here; a
// value too many is left for the end of the array to refuse, except in a
// gathered value, which counts them all as a gathered array would.
Status Reader::record_seq(const RecordShape& shape, FieldFn field) {
  bool first = true;
  for (std::size_t k = 0; k < shape.fields.size(); ++k) {
    bool more = DAX_TRY(next_element(first));
    // k is the number of values found: "[1]" for a record of two fields has invalid length 1. The
    // fields before it have already been handed to the callback.
    if (!more) return data_error(invalid_length(k, with_elements(shape.name, shape.fields.size())));
    DAX_TRY_STATUS(field(*this, k));
  }
  // first is passed on as it stands, so that the next value still needs its comma, or may come
  // without one when the shape has no fields.
  if (gathered_) return refuse_extra_elements(first, shape.fields.size());
  return success();
}

// Reads to the closing bracket to learn the full length, so "[1,2,3]" for two fields reports
// length 3. The bracket itself is not consumed.
Status Reader::refuse_extra_elements(bool& first, std::size_t count) {
  std::size_t total = count;
  for (;;) {
    bool more = DAX_TRY(next_element(first));
    if (!more) break;
    DAX_TRY_STATUS(skip_text());
    ++total;
  }
  if (total > count) return data_error(invalid_length(total, elements_in_sequence(count)));
  return success();
}

Status Reader::record_map(const RecordShape& shape, FieldFn field) {
  std::uint64_t seen = 0;
  bool first = true;
  for (;;) {
    auto key = DAX_TRY(next_key(first));
    if (!key) break;
    // The lookup comes before anything else is read, as the key may be a view of scratch_. From
    // here on only its index is used.
    std::size_t k = find_field(shape, *key);
    if (k == shape.fields.size()) {
      DAX_TRY_STATUS(colon());
      // Unknown members are ignored, even when repeated, and checked just for their form.
      DAX_TRY_STATUS(skip_text());
      continue;
    }
    std::uint64_t bit = std::uint64_t{1} << k;
    // A repeat is refused before its value is read, so the callback sees each field at most once.
    if (seen & bit) return data_error(duplicate_field(shape.fields[k]));
    seen |= bit;
    DAX_TRY_STATUS(colon());
    DAX_TRY_STATUS(field(*this, k));
  }
  for (std::size_t k = 0; k < shape.fields.size(); ++k) {
    std::uint64_t bit = std::uint64_t{1} << k;
    // The first missing field in declaration order is reported. For an optional field that is
    // absent the callback is never called, so the caller's initial value stands.
    if (!(seen & bit) && !(shape.optional & bit)) return data_error(missing_field(shape.fields[k]));
  }
  return success();
}

// Applies the rules of record_seq and record_map to a tree node. Fields are handed over first and
// a surplus is refused afterwards, so a bad field is reported before a wrong length.
Status Reader::record_tree(const RecordShape& shape, FieldFn field) {
  const Value& v = *cur_;
  const std::size_t count = shape.fields.size();
  if (v.kind() == Value::Kind::Array) {
    const Elements& items = v.as_array();
    for (std::size_t k = 0; k < count; ++k) {
      if (k >= items.size()) return data_error(invalid_length(k, with_elements(shape.name, count)));
      DAX_TRY_STATUS(with_current(items[k], [&](Reader& r) { return field(r, k); }));
    }
    if (items.size() > count) return data_error(invalid_length(items.size(), elements_in_sequence(count)));
    return success();
  }
  if (v.kind() != Value::Kind::Object) return data_error(invalid_type(describe(v), shape.name));
  std::uint64_t seen = 0;
  for (const Member& m : v.as_object()) {
    std::size_t k = find_field(shape, m.key);
    // The unknown member needs no skipping here; the loop simply goes on.
    if (k == count) continue;
    std::uint64_t bit = std::uint64_t{1} << k;
    if (seen & bit) return data_error(duplicate_field(shape.fields[k]));
    seen |= bit;
    DAX_TRY_STATUS(with_current(m.value, [&](Reader& r) { return field(r, k); }));
  }
  for (std::size_t k = 0; k < count; ++k) {
    std::uint64_t bit = std::uint64_t{1} << k;
    if (!(seen & bit) && !(shape.optional & bit)) return data_error(missing_field(shape.fields[k]));
  }
  return success();
}

// ---------------------------------------------------------------------------
// Identifiers and tagged values

Result<std::size_t> Reader::identifier_tree(const Value& v, std::span<const std::string_view> names,
                                            std::string_view expected) {
  // Returns the index of the name, whose order in names is thus part of the contract with the
  // caller.
  if (v.kind() != Value::Kind::String) return data_error(invalid_type(describe(v), expected));
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == v.as_string()) return k;
  return data_error(unknown_variant(v.as_string(), names));
}

Result<std::size_t> Reader::tag_text(std::span<const std::string_view> names, std::string_view expected) {
  int b = skip_ws();
  if (b < 0) return fail_peek(msg::kEofWhileParsingValue);
  if (b != '"') return invalid_type_here(expected);
  ++i_;
  std::string_view s = DAX_TRY(parse_str());
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == s) return k;
  // The error is placed right after the string, so the enclosing object or array does not move it
  // to its own end.
  return fail(unknown_variant(s, names));
}

Result<std::size_t> Reader::read_identifier(std::span<const std::string_view> names, std::string_view expected) {
  if (cur_) return identifier_tree(*cur_, names, expected);
  return tag_text(names, expected);
}

Result<TaggedContent> Reader::tagged_tree(std::string_view tag_field, std::span<const std::string_view> variants,
                                          std::string_view expected) {
  // Splits a tree node into the tag's index and a container holding the rest. The remaining
  // members are copied in their order, repeats included; judging them is left to the record read
  // over the content.
  const Value& v = *cur_;
  TaggedContent out;
  if (v.kind() == Value::Kind::Object) {
    bool have_tag = false;
    Members rest;
    for (const Member& m : v.as_object()) {
      if (m.key == tag_field) {
        if (have_tag) return data_error(duplicate_field(tag_field));
        out.tag = DAX_TRY(identifier_tree(m.value, variants, expect::kVariantIdentifier));
        have_tag = true;
      } else {
        rest.push_back(m);
      }
    }
    if (!have_tag) return data_error(missing_field(tag_field));
    out.content = Value(std::move(rest));
    return out;
  }
  if (v.kind() == Value::Kind::Array) {
    const Elements& items = v.as_array();
    if (items.empty()) return data_error(missing_field(tag_field));
    // In the array form the tag has no name and must be the first element.
    out.tag = DAX_TRY(identifier_tree(items[0], variants, expect::kVariantIdentifier));
    out.content = Value(Elements(items.begin() + 1, items.end()));
    return out;
  }
  return data_error(invalid_type(describe(v), expected));
}

Result<TaggedContent> Reader::read_tagged(std::string_view tag_field, std::span<const std::string_view> variants,
                                          std::string_view expected) {
  // The tag may come after members whose meaning depends on it, so those are gathered as values
  // until the object ends. The caller then reads the content through a second Reader, with the
  // fields chosen by the tag.
  if (cur_) return tagged_tree(tag_field, variants, expected);
  int b = skip_ws();
  if (b < 0) return fail_peek(msg::kEofWhileParsingValue);
  TaggedContent out;
  if (b == '{') {
    DAX_TRY_STATUS(enter());
    ++i_;
    Members rest;
    Status st = [&]() -> Status {
      bool have_tag = false;
      bool first = true;
      for (;;) {
        auto key = DAX_TRY(next_key(first));
        if (!key) break;
        if (*key == tag_field) {
          if (have_tag) return data_error(duplicate_field(tag_field));
          DAX_TRY_STATUS(colon());
          out.tag = DAX_TRY(tag_text(variants, expect::kVariantIdentifier));
          have_tag = true;
        } else {
          // Copied before the value is gathered, since a string in the value may reuse the buffer
          // that holds the key.
          std::string name(*key);
          DAX_TRY_STATUS(colon());
          Value value = DAX_TRY(value_text());
          rest.push_back(Member{std::move(name), std::move(value)});
        }
      }
      // Known just at the closing brace, as the tag may be the last member.
      if (!have_tag) return data_error(missing_field(tag_field));
      return success();
    }();
    leave();
    if (!st.ok()) return place_after_map(std::move(st).error());
    DAX_TRY_STATUS(end_map());
    out.content = Value(std::move(rest));
    return out;
  }
  if (b == '[') {
    DAX_TRY_STATUS(enter());
    ++i_;
    Elements rest;
    Status st = [&]() -> Status {
      bool first = true;
      bool more = DAX_TRY(next_element(first));
      if (!more) return data_error(missing_field(tag_field));
      out.tag = DAX_TRY(tag_text(variants, expect::kVariantIdentifier));
      for (;;) {
        more = DAX_TRY(next_element(first));
        if (!more) return success();
        // The elements after the tag keep their order, so the content can be read as a record in
        // array form.
        rest.push_back(DAX_TRY(value_text()));
      }
    }();
    leave();
    if (!st.ok()) return place_after_seq(std::move(st).error());
    DAX_TRY_STATUS(end_seq());
    out.content = Value(std::move(rest));
    return out;
  }
  return invalid_type_here(expected);
}

// ---------------------------------------------------------------------------
// Tagged values read in place

Result<TaggedSpan> Reader::scan_tagged(std::string_view tag_field, std::span<const std::string_view> variants,
                                       std::string_view expected) {
  // Works on text and does not look at cur_. It checks the whole value while storing no more than
  // the tag's index and the span, from the opening bracket to just past the closing one, that
  // read_tagged_record later returns to.
  int b = skip_ws();
  if (b < 0) return fail_peek(msg::kEofWhileParsingValue);
  TaggedSpan out;
  out.begin = i_;
  if (b == '{') {
    DAX_TRY_STATUS(enter());
    ++i_;
    Status st = [&]() -> Status {
      bool have_tag = false;
      bool first = true;
      for (;;) {
        auto key = DAX_TRY(next_key(first, Walk::Check));
        if (!key) break;
        // Keys arrive raw from the checking walk, so an escaped spelling of the tag's name must be
        // recognised here.
        if (raw_key_equals(*key, tag_field)) {
          if (have_tag) return data_error(duplicate_field(tag_field));
          DAX_TRY_STATUS(colon());
          out.tag = DAX_TRY(tag_text(variants, expect::kVariantIdentifier));
          have_tag = true;
        } else {
          DAX_TRY_STATUS(colon());
          DAX_TRY_STATUS(check_value());
        }
      }
      if (!have_tag) return data_error(missing_field(tag_field));
      return success();
    }();
    leave();
    if (!st.ok()) return place_after_map(std::move(st).error());
    DAX_TRY_STATUS(end_map());
    // Taken after end_map, so it lies past the brace and reading can resume there.
    out.end = i_;
    return out;
  }
  if (b == '[') {
    DAX_TRY_STATUS(enter());
    ++i_;
    Status st = [&]() -> Status {
      bool first = true;
      bool more = DAX_TRY(next_element(first));
      if (!more) return data_error(missing_field(tag_field));
      out.tag = DAX_TRY(tag_text(variants, expect::kVariantIdentifier));
      for (;;) {
        more = DAX_TRY(next_element(first));
        if (!more) return success();
        DAX_TRY_STATUS(check_value());
      }
    }();
    leave();
    if (!st.ok()) return place_after_seq(std::move(st).error());
    DAX_TRY_STATUS(end_seq());
    out.end = i_;
    return out;
  }
  return invalid_type_here(expected);
}

// The span must come from scan_tagged on this same reader, because the positions are indexes into
// its text. The cursor goes back to the start of the value, so the members are passed twice: once
// to check them and once to read them.
Status Reader::read_tagged_record(const TaggedSpan& span, std::string_view tag_field, const RecordShape& shape,
                                  FieldFn field) {
  assert(shape.fields.size() <= 64);
  // The scan has checked the whole value: what is read now cannot fail on
  // its text, only on what the record makes of it.
  gathered_ = true;
  i_ = span.begin + 1;
  // Lowered directly instead of through enter(), as the scan has already passed the limit at this
  // level; fields nested below still count from the right depth.
  --remaining_depth_;
  Status st = s_[span.begin] == '[' ? tagged_record_seq(shape, field) : tagged_record_map(tag_field, shape, field);
  ++remaining_depth_;
  // Reset before the status is looked at, so errors after a failed record do not lose their
  // positions.
  gathered_ = false;
  if (!st.ok()) return st;
  // The record read stops at the closing bracket without consuming it; this jump puts the cursor
  // where the scan ended.
  i_ = span.end;
  return success();
}

Status Reader::tagged_record_map(std::string_view tag_field, const RecordShape& shape, FieldFn field) {
  const std::size_t count = shape.fields.size();
  std::uint64_t seen = 0;
  bool first = true;
  for (;;) {
    auto key = DAX_TRY(next_key(first));
    if (!key) break;
    // The tag's key is treated like an unknown one, so its value is passed over and a shape field
    // of the same name would not be filled.
    std::size_t k = *key == tag_field ? count : find_field(shape, *key);
    DAX_TRY_STATUS(colon());
    if (k == count) {
      DAX_TRY_STATUS(skip_text());
      continue;
    }
    std::uint64_t bit = std::uint64_t{1} << k;
    if (seen & bit) return data_error(duplicate_field(shape.fields[k]));
    seen |= bit;
    DAX_TRY_STATUS(field(*this, k));
  }
  for (std::size_t k = 0; k < count; ++k) {
    std::uint64_t bit = std::uint64_t{1} << k;
    // The tag is not part of the shape, so it neither sets a bit nor counts as missing.
    if (!(seen & bit) && !(shape.optional & bit)) return data_error(missing_field(shape.fields[k]));
  }
  return success();
}

// The elements after the tag, as the fields in order.
Status Reader::tagged_record_seq(const RecordShape& shape, FieldFn field) {
  const std::size_t count = shape.fields.size();
  bool first = true;
  // The result is dropped because the scan has shown that the tag is there. The call is still
  // needed: it clears first, so the next element must follow a comma.
  DAX_TRY(next_element(first));
  DAX_TRY_STATUS(skip_text());
  for (std::size_t k = 0; k < count; ++k) {
    bool more = DAX_TRY(next_element(first));
    // The tag is not counted: a tag with nothing after it, for a record of two fields, has invalid
    // length 0.
    if (!more) return data_error(invalid_length(k, with_elements(shape.name, count)));
    DAX_TRY_STATUS(field(*this, k));
  }
  return refuse_extra_elements(first, count);
}

}  // namespace dax::json

// The strict JSON reader: typed reads of one value at a time, in document order.
//
// A Reader reads either a text or a parsed Value:
//  - over a text, every error ends in " at line {} column {}": the line counts
//    from 1 (1 plus the line feeds before the place), the column is the number
//    of bytes of that line up to the place where reading stopped (0 right after
//    a line feed);
//  - over a Value (members gathered earlier), errors carry no position, and
//    so do the members of a tagged value read in place (read_tagged_record),
//    as a peer message's are.
//
// Where a fault is placed: a syntax fault just past the byte that showed it
// (at the end, for a text that ends too soon); a value of the wrong type or
// out of range just past that value, or just before it when it is an array or
// object (which is not entered); "missing field" and "invalid length" just
// past the record's closing bracket; "duplicate field" just past the member
// name and the white space after it.
//
// Records are read with read_record: an object whose members may come in any
// order (unknown members skipped with their values, a repeated known member
// refused, every non-optional member required) or an array of the members'
// values in declaration order. Arrays and objects that are read nest at most
// kNestingLimit levels deep; values skipped as unknown members are not read
// and not limited.
//
// A field's own check may fail with an error of its own (a hash text that is
// not 32 bytes): read_record and read_seq give it the position where the end
// of that record or array leaves the reader. read_document passes an error
// raised outside any of them on as it is, so that a message gathered from the
// text and then read from the gathered value reports its members' faults
// without a position.
//
// Syntax and position errors are InvalidData; a text whose very first byte can
// begin no value ("expected value at line 1 column 1") is NotJson.
//
// The first error ends the read: a Reader that returned an error is spent, and
// the caller drops whatever it had built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json_error.hpp"
#include "json/json_value.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"

namespace dax::json {

// Levels of arrays and objects that may be open at once; the value that would
// open one more fails with "recursion limit exceeded".
inline constexpr int kNestingLimit = 127;

// A non-owning reference to a callable, valid for the duration of the call it
// is passed to.
template <class Sig>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
      FunctionRef(F&& f)  // NOLINT
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))), call_([](void* obj, Args... args) -> R {
          return std::invoke(*static_cast<std::remove_reference_t<F>*>(obj), std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(obj_, std::forward<Args>(args)...); }

 private:
  void* obj_;
  R (*call_)(void*, Args...);
};

// The fields of a record in declaration order, and the name its messages use
// ("struct OutPoint"; "struct variant WireMessage::Ping" for a message variant).
struct RecordShape {
  std::string_view name;
  std::span<const std::string_view> fields;
  // Bit i set: field i may be left out of the object form (it is still
  // required in the array form).
  std::uint64_t optional = 0;
};

// A value that names its variant: the index of the tag among the variant names,
// and the rest of the value (an object of the other members in document order,
// or an array of the elements after the tag).
struct TaggedContent {
  std::size_t tag = 0;
  Value content;
};

// Where a tagged value stands in the text: the index of its tag among the
// variant names, its opening bracket and the place just past its closing one.
struct TaggedSpan {
  std::size_t tag = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

class Reader {
 public:
  using ElementFn = FunctionRef<Status(Reader&)>;
  using FieldFn = FunctionRef<Status(Reader&, std::size_t)>;

  explicit Reader(std::string_view text);
  explicit Reader(const Value& value);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Integers: only a JSON integer from 0 to `max`. A number out of range fails
  // with "invalid value", any other value with "invalid type", naming `expected`.
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
  Result<std::uint8_t> read_u8();
  Result<std::uint16_t> read_u16();
  Result<std::uint32_t> read_u32();
  Result<std::uint64_t> read_u64();
  Result<std::uint64_t> read_usize();

  Result<bool> read_bool();
  Result<std::string> read_string();
  // The string without a copy; valid until the next call on this reader.
  Result<std::string_view> read_str();

  // Consumes a null and returns true; returns false, consuming nothing, when
  // another value follows. For optional members: read_null, else read the value.
  Result<bool> read_null();

  // An array, each element read by `element`, which must consume exactly one value.
  Status read_seq(ElementFn element);
  // An array of integers from 0 to 255.
  Result<Bytes> read_bytes();

  // A record in object or array form; `field` is called with the field's index
  // and must consume exactly one value.
  Status read_record(const RecordShape& shape, FieldFn field);

  // A string naming one of `names`; its index.
  Result<std::size_t> read_identifier(std::span<const std::string_view> names,
                                      std::string_view expected = expect::kVariantIdentifier);

  // A value whose member `tag_field` names its variant (an object: the member
  // may stand anywhere, every other member is gathered; an array: the first
  // element). Anything else fails with "invalid type", naming `expected`.
  Result<TaggedContent> read_tagged(std::string_view tag_field, std::span<const std::string_view> variants,
                                    std::string_view expected);

  // As read_tagged over a text, without gathering anything: the value is
  // checked as read_tagged checks what it gathers (the same faults at the same
  // places), and only the tag and the value's place are kept. Then
  // read_tagged_record reads the members from the text.
  Result<TaggedSpan> scan_tagged(std::string_view tag_field, std::span<const std::string_view> variants,
                                 std::string_view expected);

  // The members of the value scan_tagged found, the tag left out, read as a
  // record of `shape` by the rules of a gathered value: faults carry no
  // position, and an array form with more elements than fields fails with
  // "invalid length". Leaves the reader just past the value.
  Status read_tagged_record(const TaggedSpan& span, std::string_view tag_field, const RecordShape& shape,
                            FieldFn field);

  // Any value, gathered.
  Result<Value> read_value();
  Status skip_value();

  // After the document's value: only white space may follow.
  Status finish();

  // Where reading stands in the text (line 1 column 0 over a Value).
  [[nodiscard]] Position position() const;

 private:
  struct Num;

  // Text mode.
  [[nodiscard]] int peek() const { return i_ < n_ ? s_[i_] : -1; }
  int skip_ws();
  Position position_of(std::size_t index) const;
  Error fail_at(std::size_t index, std::string_view message);
  Error fail(std::string_view message) { return fail_at(i_, message); }
  Error fail_peek(std::string_view message) { return fail_at(i_ < n_ ? i_ + 1 : n_, message); }
  // A record-level error raised after the reader's own checks passed: placed
  // where the enclosing container's end leaves the reader.
  Error place_after_seq(Error e);
  Error place_after_map(Error e);

  // The uses of a value's grammar that read no record: Skip checks the form
  // only (a string's escapes, a number's digits) to any depth; Check checks
  // as a read does, within the nesting limit; Gather checks so and keeps the
  // value. They word a few faults apart: a skipped value has a trailing comma
  // refused as the value or key that is missing.
  enum class Walk : std::uint8_t { Skip, Check, Gather };

  Status enter();
  void leave() { ++remaining_depth_; }
  Result<bool> next_element(bool& first, Walk walk = Walk::Check);
  // The key as Gather gives it, unescaped; as Check gives it, checked and as
  // its raw text between the quotes, escapes as written; Skip gives it empty.
  Result<std::optional<std::string_view>> next_key(bool& first, Walk walk = Walk::Gather);
  Status colon();
  Status end_seq();
  Status end_map();

  Error invalid_type_here(std::string_view expected);
  Status parse_ident(const char* rest);
  Result<Num> parse_integer(bool positive, std::size_t start);
  Result<Num> parse_long_integer(bool positive, std::uint64_t significand, std::size_t start);
  Result<Num> parse_number(bool positive, std::uint64_t significand, std::size_t start);
  Result<double> parse_decimal(bool positive, std::uint64_t significand, int exponent_before);
  Result<double> parse_decimal_overflow(bool positive, std::uint64_t significand, int exponent);
  Result<double> parse_exponent(bool positive, std::uint64_t significand, int starting_exp);
  Result<double> parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exp);
  Result<double> f64_from_parts(bool positive, std::uint64_t significand, int exponent);
  Result<std::string_view> parse_str();
  // A string checked as parse_str checks it, nothing of it kept.
  Status check_str();
  // Where the string whose raw text goes on at `from` ends: its closing
  // quote, or the end of the text.
  [[nodiscard]] std::size_t raw_string_end(std::size_t from) const;
  Status parse_escape();
  Status parse_unicode_escape();
  Result<std::uint16_t> decode_hex_escape();
  Status ignore_str();
  Status ignore_integer();
  Status ignore_decimal();
  Status ignore_exponent();
  // The one walk of a value by the grammar, iterative so that no input can
  // exhaust the call stack; `gathered` receives the value of a Gather.
  template <Walk kWalk>
  Status walk(Value* gathered);
  // A value that is no array or object, its first byte `b`.
  template <Walk kWalk>
  Status walk_scalar(int b, Value* gathered);
  Status skip_text();
  Result<Value> value_text();
  // A value checked as value_text checks it, nothing of it kept.
  Status check_value();
  Status tagged_record_map(std::string_view tag_field, const RecordShape& shape, FieldFn field);
  Status tagged_record_seq(const RecordShape& shape, FieldFn field);
  Status record_seq(const RecordShape& shape, FieldFn field);
  // After `count` elements of an array read as a gathered record: the rest
  // are counted, and any fails with "invalid length".
  Status refuse_extra_elements(bool& first, std::size_t count);
  Status record_map(const RecordShape& shape, FieldFn field);
  Result<std::size_t> tag_text(std::span<const std::string_view> names, std::string_view expected);

  // Value mode.
  Status record_tree(const RecordShape& shape, FieldFn field);
  Status with_current(const Value& v, ElementFn fn);
  Result<std::size_t> identifier_tree(const Value& v, std::span<const std::string_view> names,
                                      std::string_view expected);
  Result<TaggedContent> tagged_tree(std::string_view tag_field, std::span<const std::string_view> variants,
                                    std::string_view expected);

  const unsigned char* s_ = nullptr;
  std::size_t n_ = 0;
  std::size_t i_ = 0;
  int remaining_depth_ = kNestingLimit + 1;
  bool failed_ = false;
  // Reading members of a value as if gathered (read_tagged_record).
  bool gathered_ = false;
  std::string scratch_;
  std::vector<unsigned char> skip_stack_;

  const Value* cur_ = nullptr;  // Value mode: the value the next read takes
};

// Reads a whole document: `read` takes the value, then only white space may
// follow.
template <class T, class F>
Result<T> read_document(std::string_view text, F&& read) {
  Reader reader(text);
  Result<T> value = std::forward<F>(read)(reader);
  if (!value.ok()) return value;
  DAX_TRY_STATUS(reader.finish());
  return value;
}

// Any document as a value.
Result<Value> parse(std::string_view text);

// An optional value: absent for null, else read by `read`.
template <class F>
auto read_optional(Reader& reader, F&& read)
    -> Result<std::optional<std::remove_cvref_t<decltype(std::declval<F>()(reader).value())>>> {
  using T = std::remove_cvref_t<decltype(std::declval<F>()(reader).value())>;
  bool null = DAX_TRY(reader.read_null());
  if (null) return std::optional<T>{};
  T v = DAX_TRY(std::forward<F>(read)(reader));
  return std::optional<T>(std::move(v));
}

}  // namespace dax::json

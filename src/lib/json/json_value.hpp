// A parsed JSON value, for readers that gather a document before they know how
// to read it (a peer message names its variant in any member) and for values
// passed on whole. Objects keep their members in document order, repeats
// included, so that a later read can still refuse a repeated member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dax::json {

// A JSON number as written: an unsigned or negative integer that fits in 64
// bits, a wider integer (kept as its text), or a number with a fraction or an
// exponent.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Negative, BigInteger, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Negative, always below zero
  double f = 0;         // Float
  std::string digits;   // BigInteger: the integer's text, its sign included

  static Number unsigned_int(std::uint64_t v) { return Number{Kind::Unsigned, v, 0, 0, {}}; }
  static Number negative_int(std::int64_t v) { return Number{Kind::Negative, 0, v, 0, {}}; }
  static Number big_integer(std::string text) { return Number{Kind::BigInteger, 0, 0, 0, std::move(text)}; }
  static Number floating(double v) { return Number{Kind::Float, 0, 0, v, {}}; }

  friend bool operator==(const Number&, const Number&) = default;
};

class Value;
struct Member;
using Elements = std::vector<Value>;
using Members = std::vector<Member>;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  // Defined below, once Member is complete.
  Value();
  Value(std::nullptr_t);  // NOLINT
  explicit Value(bool v);
  explicit Value(Number v);
  explicit Value(std::uint64_t v);
  explicit Value(std::string v);
  explicit Value(std::string_view v);
  explicit Value(const char* v);
  explicit Value(Elements v);
  explicit Value(Members v);

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(data_.index()); }
  [[nodiscard]] bool is_null() const { return kind() == Kind::Null; }

  // Each accessor requires the matching kind.
  [[nodiscard]] bool as_bool() const { return std::get<bool>(data_); }
  [[nodiscard]] const Number& as_number() const { return std::get<Number>(data_); }
  [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(data_); }
  [[nodiscard]] const Elements& as_array() const { return std::get<Elements>(data_); }
  [[nodiscard]] const Members& as_object() const { return std::get<Members>(data_); }
  [[nodiscard]] Elements& as_array() { return std::get<Elements>(data_); }
  [[nodiscard]] Members& as_object() { return std::get<Members>(data_); }

  // The first member of that name, or nullptr.
  [[nodiscard]] const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, Number, std::string, Elements, Members> data_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool v) : data_(v) {}
inline Value::Value(Number v) : data_(std::move(v)) {}
inline Value::Value(std::uint64_t v) : data_(Number::unsigned_int(v)) {}
inline Value::Value(std::string v) : data_(std::move(v)) {}
inline Value::Value(std::string_view v) : data_(std::string(v)) {}
inline Value::Value(const char* v) : data_(std::string(v)) {}
inline Value::Value(Elements v) : data_(std::move(v)) {}
inline Value::Value(Members v) : data_(std::move(v)) {}

// What a type message says was found: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"", "sequence" or "map".
std::string describe(const Value& value);
std::string describe(const Number& number);

}  // namespace dax::json

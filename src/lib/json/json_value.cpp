/*
 * Looks up object members, compares values, and words what a type message says was found, a number
 * value being handed to the overload for numbers.
 */
#include "json/json_value.hpp"

#include "json/json_error.hpp"

namespace dax::json {

// A linear scan on each call; a value that is no object gives nullptr as well.
const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
  for (const Member& m : as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

// Kind and order count: {"a":1,"b":2} differs from {"b":2,"a":1}, and the integer 1 from the float
// 1.0.
bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

std::string describe(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned: return found_unsigned(number.u);
    case Number::Kind::Negative: return found_signed(number.i);
    case Number::Kind::BigInteger: return found_integer_text(number.digits);
    case Number::Kind::Float: return found_float(number.f);
  }
  return {};
}

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return std::string(kFoundNull);
    case Value::Kind::Bool: return found_bool(value.as_bool());
    case Value::Kind::Number: return describe(value.as_number());
    case Value::Kind::String: return found_string(value.as_string());
    case Value::Kind::Array: return std::string(kFoundSequence);
    case Value::Kind::Object: return std::string(kFoundMap);
  }
  return {};
}

}  // namespace dax::json

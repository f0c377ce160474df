// The JSON writer: values appended to a text in one of two layouts.
//
// Compact: no white space outside strings (peer messages, the LAN beacon).
// Indented: a line feed before every member and every array element, two
// spaces per nesting level, ": " after a member name, a closing bracket on a
// line of its own at the indentation of its opening line, empty arrays and
// objects as "[]" and "{}", no line feed after the last closing bracket (the
// files).
//
// Strings escape the quotation mark and the backslash, write 8, 9, 10, 12 and
// 13 as \b \t \n \f \r and every other byte below 32 as \u00XX (lower-case
// hex); everything else, "/", 127 and non-ASCII included, is written as it is.
// A text that is not valid UTF-8 is written with each ill-formed sequence
// replaced by U+FFFD; writing never fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.hpp"
#include "util/bytes.hpp"

namespace dax::json {

enum class Layout : std::uint8_t { Compact, Indented };

class Writer {
 public:
  Writer(std::string& out, Layout layout) : out_(out), layout_(layout) {}

  void begin_object();
  void end_object();
  // The member name; the member's value is written next.
  void key(std::string_view name);
  void begin_array();
  void end_array();

  void null();
  void boolean(bool v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  // A non-finite double is written as null.
  void f64(double v);
  void string(std::string_view v);
  // An array of the bytes' decimal values.
  void bytes(ByteView v);
  void value(const Value& v);

  // Writes what goes before the next array element (its separator and line
  // break), so that the element's text starts where the output ends now. The
  // element is then written as usual, or placed by the caller, who then calls
  // end_placed_value; a run of elements placed at once counts as one.
  void begin_value();
  void end_placed_value();

  [[nodiscard]] Layout layout() const { return layout_; }

  // Hands the text to `spill` and clears it whenever it has grown past
  // `bytes`, before the next member or element: a long document goes out as
  // it is made instead of being held whole. The writer keeps its place
  // apart from the text, so the pieces join into the same bytes.
  void spill_past(std::size_t bytes, std::function<void(std::string_view)> spill);

 private:
  struct Frame {
    bool array;
    bool has_items;
  };
  void before_value();
  void close(char bracket);
  void newline();
  void spill_when_full() {
    if (out_.size() >= spill_bytes_) spill_now();
  }
  void spill_now();

  std::string& out_;
  Layout layout_;
  std::vector<Frame> stack_;
  std::size_t spill_bytes_ = SIZE_MAX;
  std::function<void(std::string_view)> spill_;
  bool value_begun_ = false;
};

// Appends `text` as a JSON string, quotes included.
void append_string(std::string& out, std::string_view text);

std::string to_text(const Value& value, Layout layout);

}  // namespace dax::json

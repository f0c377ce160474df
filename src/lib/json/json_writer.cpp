/*
 * Turns single calls or whole values into JSON text appended to the caller's string. A stack with
 * one frame per open array or object tells whether a comma is due and how deep to indent. An
 * element's separator comes from before_value and a member's from key, so the value after a key
 * adds none. Begins and ends must pair up, and a key must precede its member's value: nothing here
 * checks either.
 */
#include "json/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "json/json_error.hpp"
#include "util/text.hpp"

namespace dax::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

// The bytes from start to i are a pending run that needs no change, copied in one append when an
// escape, an ill-formed sequence or the end is met.
void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t bad = 0;
      std::size_t len = utf8_sequence_length(text, i, bad);
      if (len != 0) {
        i += len;
        continue;
      }
      out.append(text.substr(start, i - start));
      out.append("\xEF\xBF\xBD");
      // One replacement stands for bad bytes; bad must be at least 1, or the loop would not
      // advance.
      i += bad;
      start = i;
      continue;
    }
    out.append(text.substr(start, i - start));
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
    start = i;
  }
  out.append(text.substr(start));
  out.push_back('"');
}

void Writer::newline() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

// Spilling happens only ahead of a member name or a value, so the last piece, closing brackets
// included, stays in the text for the caller to pass on.
void Writer::spill_past(std::size_t bytes, std::function<void(std::string_view)> spill) {
  spill_bytes_ = bytes;
  spill_ = std::move(spill);
}

void Writer::spill_now() {
  // The view points into the text cleared next, so spill_ must use or copy it before returning.
  spill_(out_);
  out_.clear();
}

void Writer::before_value() {
  spill_when_full();
  // begin_value has already written this element's separator; going on would add a second comma.
  if (value_begun_) {
    value_begun_ = false;
    return;
  }
  if (stack_.empty() || !stack_.back().array) return;
  Frame& f = stack_.back();
  if (f.has_items) out_.push_back(',');
  f.has_items = true;
  if (layout_ == Layout::Indented) newline();
}

void Writer::begin_value() {
  before_value();
  value_begun_ = true;
}

void Writer::end_placed_value() { value_begun_ = false; }

void Writer::close(char bracket) {
  // Read before the pop, while the line break comes after it, so that the bracket is indented one
  // level less than the items.
  bool had_items = stack_.back().has_items;
  stack_.pop_back();
  if (had_items && layout_ == Layout::Indented) newline();
  out_.push_back(bracket);
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back(Frame{false, false});
}

void Writer::end_object() { close('}'); }

void Writer::key(std::string_view name) {
  spill_when_full();
  Frame& f = stack_.back();
  if (f.has_items) out_.push_back(',');
  f.has_items = true;
  if (layout_ == Layout::Indented) newline();
  append_string(out_, name);
  out_.append(layout_ == Layout::Indented ? ": " : ":");
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back(Frame{true, false});
}

void Writer::end_array() { close(']'); }

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
}

void Writer::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::f64(double v) {
  // Tested ahead of before_value because null() calls it too, and an array element would get two
  // commas.
  if (!std::isfinite(v)) {
    null();
    return;
  }
  before_value();
  out_.append(format_float(v));
}

void Writer::string(std::string_view v) {
  before_value();
  append_string(out_, v);
}

void Writer::bytes(ByteView v) {
  begin_array();
  if (!v.empty()) {
    // The text u64 writes for each byte, after the separator and the
    // indentation before_value writes, appended in one pass: scripts are most
    // of a chain document.
    const std::size_t indent = layout_ == Layout::Indented ? stack_.size() * 2 : 0;
    const std::size_t start = out_.size();
    // Room for the longest element: comma, line feed, indentation and three digits. Indented at
    // depth 1, the bytes 7 and 255 get 14 and use 11; the later resize drops the rest.
    out_.resize(start + v.size() * (indent + 5));
    char* at = out_.data() + start;
    bool first = true;
    for (std::uint8_t b : v) {
      if (!first) *at++ = ',';
      first = false;
      if (layout_ == Layout::Indented) {
        *at++ = '\n';
        std::memset(at, ' ', indent);
        at += indent;
      }
      if (b >= 100) *at++ = static_cast<char>('0' + b / 100);
      // Tests the byte, not the digit, so that 205 keeps its middle zero.
      if (b >= 10) *at++ = static_cast<char>('0' + b / 10 % 10);
      *at++ = static_cast<char>('0' + b % 10);
    }
    out_.resize(static_cast<std::size_t>(at - out_.data()));
    // The loop bypassed before_value, so the flag that close reads is set here.
    stack_.back().has_items = true;
  }
  end_array();
}

// Recurses once per nesting level, so a very deep value costs as much call stack.
void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: null(); break;
    case Value::Kind::Bool: boolean(v.as_bool()); break;
    case Value::Kind::Number: {
      const Number& n = v.as_number();
      switch (n.kind) {
        case Number::Kind::Unsigned: u64(n.u); break;
        case Number::Kind::Negative: i64(n.i); break;
        case Number::Kind::BigInteger:
          before_value();
          out_.append(n.digits);
          break;
        case Number::Kind::Float: f64(n.f); break;
      }
      break;
    }
    case Value::Kind::String: string(v.as_string()); break;
    case Value::Kind::Array:
      begin_array();
      for (const Value& item : v.as_array()) value(item);
      end_array();
      break;
    case Value::Kind::Object:
      begin_object();
      for (const Member& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

std::string to_text(const Value& value, Layout layout) {
  std::string out;
  Writer w(out, layout);
  w.value(value);
  return out;
}

}  // namespace dax::json

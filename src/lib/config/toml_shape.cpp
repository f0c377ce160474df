/*
 * Scans a TOML text once from start to end and fails at the first malformed key or line, nesting
 * beyond kMaxTomlNesting, or name that a header or key line may not define again. Values are
 * skipped without being decoded, whereas keys are decoded because they have to be compared. Names
 * defined so far form a tree of Nodes: a header moves current_ and current_depth_, and the key
 * lines after it are entered below that node. Depth is tested before each descent, so the
 * recursion through arrays and inline tables stays bounded.
 */
#include "config/toml_shape.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "util/text.hpp"

namespace dax {
namespace {

// How a name of the document came to be; it decides what may define it again.
enum class Defined {
  // Also what lets a dotted key pass through: key_value accepts Implicit and Dotted parents and
  // refuses the rest.
  Implicit,    // a parent of a `[header]`; a later `[header]` may define it
  Header,      // `[header]`
  Dotted,      // a parent in a dotted key; later dotted keys may add to it
  Value,       // a key's value, inline tables and arrays included: closed
  TableArray,  // `[[header]]`; its children are those of its last element
};

// Children are held by pointer, so a node keeps its address while the map grows, which current_
// depends on. std::less<> allows lookup without building a std::string.
struct Node {
  Defined how;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
};

bool is_bare_key_char(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// Characters of an unquoted value: numbers, booleans, dates and times.
bool is_scalar_char(char ch) { return is_bare_key_char(ch) || ch == '+' || ch == '.' || ch == ':'; }

// For messages only: parts are joined in decoded form, so the one key `"a.b"` and the dotted key
// `a.b` read the same.
std::string quoted_name(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += '.';
    out += part;
  }
  return out;
}

// Serves a single run, since the position and the tree are never reset. It views the text rather
// than copying it, so the text must outlive it.
class ShapeCheck {
 public:
  explicit ShapeCheck(std::string_view text) : text_(text) {}

  // Each turn handles a blank line, a comment, a header or a key with its value. The closing
  // end_of_line refuses a second item on the same line, such as `a = 1 b = 2`.
  Status run() {
    for (;;) {
      skip_blank();
      if (at_end()) return success();
      const char ch = peek();
      if (ch == '\n' || ch == '\r') {
        DAX_TRY_STATUS(newline());
        continue;
      }
      if (ch == '#') {
        skip_comment();
        continue;
      }
      if (ch == '[') {
        DAX_TRY_STATUS(header());
      } else {
        DAX_TRY_STATUS(key_value());
      }
      DAX_TRY_STATUS(end_of_line());
    }
  }

 private:
  // ---- Reading characters ----

  bool at_end() const { return pos_ >= text_.size(); }
  // Returns a NUL past the end, which lets callers compare without testing the length first. A NUL
  // in the text looks the same, so loops that run to the end ask at_end() instead.
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  bool looking_at(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

  // Must not be called at the end, as it reads the current byte unconditionally. All movement goes
  // through here, which keeps line_ and column_ in step with pos_.
  void advance() {
    const char ch = text_[pos_++];
    if (ch == '\n') {
      ++line_;
      column_ = 1;
    } else if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) {
      // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter
      // moves the column by one.
      ++column_;  // columns count characters, not bytes
    }
  }

  struct Position {
    std::size_t line;
    std::size_t column;
  };

  Position here() const { return {line_, column_}; }

  static Error fault_at(Position at, std::string_view what) {
    return Error(fmt::format("{} at line {} column {}", what, at.line, at.column), ErrorKind::InvalidData);
  }

  Error fault(std::string_view what) const { return fault_at(here(), what); }

  Error unexpected(std::string_view expected) const {
    if (at_end()) return fault(fmt::format("expected {}, saw the end of the document", expected));
    const auto byte = static_cast<unsigned char>(peek());
    // A byte outside printable ASCII is shown in hex, because one byte of a longer UTF-8 character
    // would make the message invalid text.
    if (byte < 0x20 || byte >= 0x7F) return fault(fmt::format("expected {}, saw byte 0x{:02X}", expected, byte));
    return fault(fmt::format("expected {}, saw '{}'", expected, peek()));
  }

  void skip_blank() {
    while (!at_end() && (peek() == ' ' || peek() == '\t')) advance();
  }

  void skip_comment() {
    while (!at_end() && peek() != '\n' && peek() != '\r') advance();
  }

  // Expects to stand on a carriage return or line feed. CR LF counts as one line end, and a CR
  // alone is refused.
  Status newline() {
    if (peek() == '\r') {
      if (peek(1) != '\n') return unexpected("a new line");
      advance();
    }
    advance();
    return success();
  }

  // Blanks, comments and new lines, as between the elements of an array.
  Status skip_space() {
    for (;;) {
      skip_blank();
      if (at_end()) return success();
      if (peek() == '#') {
        skip_comment();
      } else if (peek() == '\n' || peek() == '\r') {
        DAX_TRY_STATUS(newline());
      } else {
        return success();
      }
    }
  }

  Status end_of_line() {
    skip_blank();
    if (!at_end() && peek() == '#') skip_comment();
    if (at_end()) return success();
    if (peek() == '\n' || peek() == '\r') return newline();
    return unexpected("a new line");
  }

  Error deeper_than_allowed() const {
    return fault(fmt::format("keys, tables and arrays nest deeper than {} levels", kMaxTomlNesting));
  }

  // ---- Keys ----

  // A basic string's escape, decoded so that `"a"` and `"\u0061"` name one key.
  Status escape(std::string& out) {
    advance();  // the backslash
    const char ch = peek();
    const auto simple = [&](char decoded) {
      out += decoded;
      advance();
      return success();
    };
    switch (ch) {
      case 'b': return simple('\b');
      case 't': return simple('\t');
      case 'n': return simple('\n');
      case 'f': return simple('\f');
      case 'r': return simple('\r');
      case '"': return simple('"');
      case '\\': return simple('\\');
      case 'u':
      case 'U': {
        const std::size_t digits = ch == 'u' ? 4 : 8;
        advance();
        std::uint32_t cp = 0;
        for (std::size_t i = 0; i < digits; ++i) {
          const char h = peek();
          std::uint32_t v = 0;
          if (is_digit(h)) {
            v = static_cast<std::uint32_t>(h - '0');
          } else if (h >= 'a' && h <= 'f') {
            v = static_cast<std::uint32_t>(h - 'a' + 10);
          } else if (h >= 'A' && h <= 'F') {
            v = static_cast<std::uint32_t>(h - 'A' + 10);
          } else {
            return unexpected("a hexadecimal digit");
          }
          cp = cp * 16 + v;
          advance();
        }
        // Surrogates and values above 0x10FFFF have no UTF-8 form, so they must be refused before
        // append_utf8.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fault("escape is not a Unicode scalar value");
        append_utf8(out, static_cast<char32_t>(cp));
        return success();
      }
      default: return unexpected("an escape sequence");
    }
  }

  // Quoted and bare spellings give the same part, so `"port"` and `port` collide in the tree. A
  // quoted key may be empty; a bare one needs at least one character.
  Result<std::string> simple_key() {
    std::string part;
    const char ch = peek();
    if (ch == '"' || ch == '\'') {
      advance();
      for (;;) {
        if (at_end() || peek() == '\n' || peek() == '\r') return unexpected("the end of a quoted key");
        if (peek() == ch) break;
        // Only double quotes have escapes; between single quotes a backslash is an ordinary
        // character.
        if (ch == '"' && peek() == '\\') {
          DAX_TRY_STATUS(escape(part));
          continue;
        }
        part += peek();
        advance();
      }
      advance();
      return part;
    }
    if (!is_bare_key_char(ch)) return unexpected("a key");
    while (!at_end() && is_bare_key_char(peek())) {
      part += peek();
      advance();
    }
    return part;
  }

  // A dotted key whose value sits `depth` levels below the root once the key's
  // own parts are added.
  Result<std::vector<std::string>> key(std::size_t depth) {
    std::vector<std::string> parts;
    for (;;) {
      skip_blank();
      // Tested before the part is read, so the finished key never reaches below the limit: from
      // depth 0 it may have exactly kMaxTomlNesting parts.
      if (depth + parts.size() >= kMaxTomlNesting) return deeper_than_allowed();
      parts.push_back(DAX_TRY(simple_key()));
      skip_blank();
      // Stops at the first character that is no dot; the caller decides whether `=` or `]` must
      // follow.
      if (peek() != '.') return parts;
      advance();
    }
  }

  // ---- Values, skipped ----

  Status quoted_value() {
    const char quote = peek();
    const std::string triple(3, quote);
    // An empty string has only two quotes, so it fails this test and is opened and closed by the
    // single-line path below.
    if (looking_at(triple)) {
      for (std::size_t i = 0; i < 3; ++i) advance();
      for (;;) {
        if (at_end()) return unexpected("the end of a multi-line string");
        if (looking_at(triple)) {
          for (std::size_t i = 0; i < 3; ++i) advance();
          // Up to two quotes just before the closing ones belong to the text.
          for (std::size_t i = 0; i < 2 && peek() == quote; ++i) advance();
          return success();
        }
        // Steps over the backslash here and the escaped character next, so an escaped quote cannot
        // begin the closing three.
        if (quote == '"' && peek() == '\\') advance();
        if (!at_end()) advance();
      }
    }
    advance();
    for (;;) {
      if (at_end() || peek() == '\n' || peek() == '\r') return unexpected("the end of a string");
      if (peek() == quote) {
        advance();
        return success();
      }
      if (quote == '"' && peek() == '\\') {
        advance();
        // A backslash was the last byte: going back to the end test reports the open string
        // instead of advancing past the text.
        if (at_end()) continue;
      }
      advance();
    }
  }

  Status scalar_value() {
    // Finds only where the value ends; whether the word is a proper number, boolean or date is not
    // decided here.
    const std::size_t begin = pos_;
    while (!at_end() && is_scalar_char(peek())) advance();
    if (pos_ == begin) return unexpected("a value");
    // A date and a time may be parted by one space.
    const std::string_view word = text_.substr(begin, pos_ - begin);
    // Ten characters with dashes at 4 and 7, as in 1979-05-27. A digit must follow the space, so
    // `1979-05-27 07:32:00` is taken whole while `1979-05-27 # note` stops at the date.
    const bool is_date = word.size() == 10 && word[4] == '-' && word[7] == '-';
    if (is_date && peek() == ' ' && is_digit(peek(1))) {
      advance();
      while (!at_end() && is_scalar_char(peek())) advance();
    }
    return success();
  }

  Status array_value(std::size_t depth) {
    advance();  // '['
    for (;;) {
      DAX_TRY_STATUS(skip_space());
      // Tested at the start of each turn, which admits both an empty array and a comma after the
      // last element.
      if (peek() == ']') break;
      // Elements lie one level below their array: in `a = [[1]]` at the root, the outer array is
      // at 1, the inner at 2 and the number at 3.
      DAX_TRY_STATUS(value(depth + 1));
      DAX_TRY_STATUS(skip_space());
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == ']') break;
      return unexpected("',' or ']'");
    }
    advance();
    return success();
  }

  Status inline_table_value(std::size_t depth) {
    advance();  // '{'
    for (;;) {
      skip_blank();
      if (peek() == '}') break;
      const std::vector<std::string> parts = DAX_TRY(key(depth));
      if (peek() != '=') return unexpected("'='");
      advance();
      skip_blank();
      // Each part of the key adds a level, so `{ a.b = 1 }` at depth 2 puts the number at depth 4.
      DAX_TRY_STATUS(value(depth + parts.size()));
      skip_blank();
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == '}') break;
      return unexpected("',' or '}'");
    }
    advance();
    return success();
  }

  // A value `depth` levels below the root.
  Status value(std::size_t depth) {
    // Arrays and inline tables come back through here for each nested value, so this test limits
    // the call stack. A value exactly at the limit passes.
    if (depth > kMaxTomlNesting) return deeper_than_allowed();
    switch (peek()) {
      case '"':
      case '\'': return quoted_value();
      case '[': return array_value(depth);
      case '{': return inline_table_value(depth);
      default: return scalar_value();
    }
  }

  // ---- Definitions ----

  Node& child(Node& parent, const std::string& name, Defined how) {
    // Finds or creates: `how` applies only to a new node, and an existing one keeps its own, which
    // callers inspect to see whether they may go on.
    auto& slot = parent.children[name];
    if (!slot) slot = std::make_unique<Node>(Node{how, {}});
    return *slot;
  }

  Status header() {
    // Kept so that a redefinition is reported at the start of the header rather than at its end.
    const Position begin = here();
    const bool table_array = looking_at("[[");
    advance();
    if (table_array) advance();
    const std::vector<std::string> parts = DAX_TRY(key(0));
    if (table_array ? !looking_at("]]") : peek() != ']') return unexpected(table_array ? "']]'" : "']'");
    Node* node = &root_;
    // Passing through a table array leads to its latest element, so `[fruit.size]` after
    // `[[fruit]]` belongs to that element.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      node = &child(*node, parts[i], Defined::Implicit);
      if (node->how == Defined::Value) {
        return fault_at(begin, fmt::format("cannot redefine existing key '{}' as a table", quoted_name(parts)));
      }
    }
    const auto found = node->children.find(parts.back());
    if (found == node->children.end()) {
      node = &child(*node, parts.back(), table_array ? Defined::TableArray : Defined::Header);
    } else if (table_array && found->second->how == Defined::TableArray) {
      node = found->second.get();
      node->children.clear();  // a new element; the earlier ones cannot be reached again
    } else if (!table_array && found->second->how == Defined::Implicit) {
      node = found->second.get();
      // After `[a.b]`, a later `[a]` is accepted once: `a` turns from Implicit to Header here, and
      // another `[a]` falls to the error below.
      node->how = Defined::Header;
    } else {
      return fault_at(begin, fmt::format("cannot redefine existing table '{}'", quoted_name(parts)));
    }
    advance();
    if (table_array) advance();
    current_ = node;
    // The key lines that follow count from here: after `[a.b]` this is 2, and the value of `c = 1`
    // sits at depth 3.
    current_depth_ = parts.size();
    return success();
  }

  Status key_value() {
    const Position begin = here();
    const std::vector<std::string> parts = DAX_TRY(key(current_depth_));
    Node* node = current_;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      node = &child(*node, parts[i], Defined::Dotted);
      // Under one header, `b.c = 1` and `b.d = 2` share the Dotted node `b`. If `b` was already
      // given a value or its own header, the second definition is refused.
      if (node->how != Defined::Dotted && node->how != Defined::Implicit) {
        return fault_at(begin, fmt::format("cannot redefine existing table '{}' by a dotted key", quoted_name(parts)));
      }
    }
    if (node->children.contains(parts.back())) {
      return fault_at(begin, fmt::format("cannot redefine existing key '{}'", quoted_name(parts)));
    }
    // Entered before the `=` is checked, so a repeated key is reported as such even when its line
    // is also malformed.
    child(*node, parts.back(), Defined::Value);
    if (peek() != '=') return unexpected("'='");
    advance();
    skip_blank();
    return value(current_depth_ + parts.size());
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
  Node root_{Defined::Header, {}};
  // Points into this same object, so a ShapeCheck has to stay where it was built; a moved one
  // would still refer to the old root.
  Node* current_ = &root_;
  std::size_t current_depth_ = 0;
};

}  // namespace

// Builds a fresh checker for each call, so nothing carries over from one document to the next.
Status check_toml_shape(std::string_view text) { return ShapeCheck(text).run(); }

}  // namespace dax

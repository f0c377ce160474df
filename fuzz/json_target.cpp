// Fuzz entry for the JSON module: any bytes go to the value parser, to every
// record reader of the chain, to the tagged reader and to the readers over a
// gathered value. Nothing may crash or hang, and whatever reads must write and
// read back to the same thing; a broken invariant aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "chain/chain_json.hpp"
#include "targets.hpp"
#include "json/json.hpp"

namespace dax::json_fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// Same shape, numbers alike; doubles only by kind, since their shortest text
// need not read back to the last bit.
inline bool same_shape(const json::Value& a, const json::Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::Value::Kind::Number:
      if (a.as_number().kind == json::Number::Kind::Float) return b.as_number().kind == json::Number::Kind::Float;
      return a.as_number() == b.as_number();
    case json::Value::Kind::Array: {
      const auto& x = a.as_array();
      const auto& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!same_shape(x[i], y[i])) return false;
      return true;
    }
    case json::Value::Kind::Object: {
      const auto& x = a.as_object();
      const auto& y = b.as_object();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i].key != y[i].key || !same_shape(x[i].value, y[i].value)) return false;
      return true;
    }
    default: return a == b;
  }
}

// Ends in " at line {} column {}".
inline bool has_position(const Error& e) {
  std::string_view m = e.message();
  auto digits_before = [&](std::size_t end) {
    std::size_t k = end;
    while (k > 0 && m[k - 1] >= '0' && m[k - 1] <= '9') --k;
    return k < end ? k : std::string_view::npos;
  };
  std::size_t col = digits_before(m.size());
  constexpr std::string_view kColumn = " column ";
  if (col == std::string_view::npos || col < kColumn.size() ||
      m.substr(col - kColumn.size(), kColumn.size()) != kColumn)
    return false;
  std::size_t line = digits_before(col - kColumn.size());
  constexpr std::string_view kLine = " at line ";
  return line != std::string_view::npos && line >= kLine.size() && m.substr(line - kLine.size(), kLine.size()) == kLine;
}

template <class T>
void check_record(std::string_view text, const Result<json::Value>& gathered, Result<T> (*read)(json::Reader&)) {
  Result<T> direct = json::read_document<T>(text, read);
  if (direct.ok()) {
    for (auto layout : {json::Layout::Compact, json::Layout::Indented}) {
      std::string written = to_json_text(direct.value(), layout);
      Result<T> back = json::read_document<T>(written, read);
      require(back.ok() && back.value() == direct.value());
    }
  } else {
    require(has_position(direct.error()));
  }
  // A text that parses as a value reads the same from the gathered value.
  if (gathered.ok()) {
    json::Reader tree(gathered.value());
    Result<T> from_tree = read(tree);
    require(from_tree.ok() == direct.ok());
    if (from_tree.ok()) require(from_tree.value() == direct.value());
    if (!from_tree.ok()) require(!has_position(from_tree.error()));
  }
}

inline constexpr std::string_view kTags[] = {"ping", "block", "get_addr", "addr"};

// The members of each tag above as a record, read with `in`; what was read
// goes into `seen`.
inline Status read_members(std::size_t tag, std::string& seen,
                           const std::function<Status(const json::RecordShape&, json::Reader::FieldFn)>& in) {
  static constexpr std::string_view kNonce[] = {"nonce"};
  static constexpr std::string_view kBlock[] = {"block"};
  static constexpr std::string_view kAddrs[] = {"addrs"};
  static constexpr json::RecordShape kShapes[] = {
      {"struct variant WireMessage::Ping", kNonce},
      {"struct variant WireMessage::Block", kBlock},
      {"struct variant WireMessage::GetAddr", {}},
      {"struct variant WireMessage::Addr", kAddrs},
  };
  auto field = [&](json::Reader& r, std::size_t) -> Status {
    switch (tag) {
      case 0: seen += std::to_string(DAX_TRY(r.read_u64())); return success();
      case 1: seen += to_json_text(DAX_TRY(read_block_json(r)), json::Layout::Compact); return success();
      default:
        return r.read_seq([&](json::Reader& item) -> Status {
          seen += DAX_TRY(item.read_string()) + "|";
          return success();
        });
    }
  };
  return in(kShapes[tag], field);
}

// The outcome of reading a tagged value: the tag and what its members gave,
// or the error's text.
inline std::string outcome(const Result<std::string>& r) { return r.ok() ? "ok " + r.value() : r.error().message(); }

inline void check_tagged(std::string_view text) {
  // Gathered first, then read from the gathered value.
  auto gathered = json::read_document<std::string>(text, [](json::Reader& in) -> Result<std::string> {
    auto read = in.read_tagged("type", kTags, "internally tagged enum WireMessage");
    if (!read.ok()) {
      require(has_position(read.error()));
      return std::move(read).error();
    }
    json::TaggedContent tagged = std::move(read).value();
    require(tagged.tag < std::size(kTags));
    std::string seen = std::to_string(tagged.tag) + ":";
    json::Reader members(tagged.content);
    Status st = read_members(tagged.tag, seen, [&](const json::RecordShape& shape, json::Reader::FieldFn field) {
      return members.read_record(shape, field);
    });
    if (!st.ok()) {
      require(!has_position(st.error()));
      return std::move(st).error();
    }
    return seen;
  });

  // Read in place: the same outcome, to the letter.
  auto in_place = json::read_document<std::string>(text, [](json::Reader& in) -> Result<std::string> {
    const json::TaggedSpan span = DAX_TRY(in.scan_tagged("type", kTags, "internally tagged enum WireMessage"));
    std::string seen = std::to_string(span.tag) + ":";
    DAX_TRY_STATUS(read_members(span.tag, seen, [&](const json::RecordShape& shape, json::Reader::FieldFn field) {
      return in.read_tagged_record(span, "type", shape, field);
    }));
    return seen;
  });
  require(outcome(in_place) == outcome(gathered));
}

int fuzz_one(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Result<json::Value> value = json::parse(text);
  if (value.ok()) {
    for (auto layout : {json::Layout::Compact, json::Layout::Indented}) {
      Result<json::Value> back = json::parse(json::to_text(value.value(), layout));
      require(back.ok() && same_shape(back.value(), value.value()));
    }
  } else {
    require(has_position(value.error()));
  }

  check_record(text, value, read_block_json);
  check_record(text, value, read_block_header_json);
  check_record(text, value, read_transaction_json);
  check_record(text, value, read_txin_json);
  check_record(text, value, read_txout_json);
  check_record(text, value, read_outpoint_json);
  check_record(text, value, read_coin_record_json);
  check_tagged(text);
  return 0;
}

}  // namespace dax::json_fuzz

namespace dax::fuzz {

void json_documents(const std::uint8_t* data, std::size_t size) { (void)json_fuzz::fuzz_one(data, size); }

}  // namespace dax::fuzz

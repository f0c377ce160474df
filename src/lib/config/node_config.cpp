/*
 * Reads a parsed TOML document into a NodeConfig and writes a NodeConfig back as TOML text, both
 * driven by the same static tables. Each section has a vector of Field entries that pair a key
 * with a reader and a writer, and sections() joins these vectors into one list that hides the
 * settings types. Reading goes from read_node_config through a Section to read_section and on to
 * the value readers, and the first error ends it. Present keys are read in document order before
 * absent ones are looked for, so a bad value is reported ahead of a missing field.
 */
#include "config/node_config.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace dax {
namespace {

// ---- Reader errors -------------------------------------------------------
//
// Every error inside a section names the offending key by its dotted path and,
// when the document recorded it, where the value starts:
//   invalid type: integer `5`, expected a string for key `network.magic` at line 3 column 9

std::string location(const toml::node& node) {
  // A source position converts to false when no line was recorded, as for a node built in code;
  // the message then ends after the key path.
  const toml::source_position& at = node.source().begin;
  if (!at) return {};
  return fmt::format(" at line {} column {}", at.line, at.column);
}

// The path and the node need not match: for a missing field or a short array, the path is the
// section's key and the position is where the section starts, as the absent value has none.
Error reader_error(std::string_view message, std::string_view path, const toml::node& node) {
  return Error(fmt::format("{} for key `{}`{}", message, path, location(node)), ErrorKind::InvalidData);
}

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string toml_quote(std::string_view text) {
  // The two extra bytes are the surrounding quotes; a text with escapes grows past the
  // reservation.
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    // With a signed char, UTF-8 bytes from 0x80 up would be negative and fall under the 0x20 test
    // below. As unsigned they pass through unescaped, so non-ASCII text survives.
    auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(byte));
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

// What a value is, for "invalid type" messages.
std::string describe(const toml::node& node) {
  // The type tests exclude each other, and once the others have failed a parsed value can only be
  // a date-time, which is why the last return needs no test.
  if (const auto* v = node.as_integer()) return fmt::format("integer `{}`", v->get());
  if (const auto* v = node.as_floating_point()) return fmt::format("floating point `{}`", v->get());
  if (const auto* v = node.as_boolean()) return fmt::format("boolean `{}`", v->get());
  if (const auto* v = node.as_string()) return "string " + toml_quote(v->get());
  if (node.is_array()) return "array";
  if (node.is_table()) return "table";
  if (node.is_date()) return "date";
  if (node.is_time()) return "time";
  return "date-time";
}

// A port written as "80" in quotes gives: invalid type: string "80", expected u16 for key
// `network.default_port`, followed by the position.
Error invalid_type(const toml::node& node, std::string_view expected, std::string_view path) {
  return reader_error(fmt::format("invalid type: {}, expected {}", describe(node), expected), path, node);
}

// ---- Field values --------------------------------------------------------

enum class IntType { U8, U16, U32, U64, Size };

// The upper bound is inclusive. There is no lower bound here because read_int refuses negative
// numbers for all widths.
struct IntRange {
  const char* name;
  std::int64_t max;
};

// Gives the type name shown in error messages and the largest value a document may hold for it.
// That value must fit the record's member too, since int_field narrows without a further check.
IntRange int_range(IntType type) {
  constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
  switch (type) {
    case IntType::U8: return {"u8", std::numeric_limits<std::uint8_t>::max()};
    case IntType::U16: return {"u16", std::numeric_limits<std::uint16_t>::max()};
    case IntType::U32: return {"u32", std::numeric_limits<std::uint32_t>::max()};
    case IntType::U64: return {"u64", kI64Max};
    case IntType::Size: {
      // TOML integers are signed 64-bit, so the 64-bit widths stop at i64's maximum.
      constexpr auto size_max = std::numeric_limits<std::size_t>::max();
      // Compared as unsigned 64-bit so that neither side turns negative. With a 64-bit size_t the
      // limit is 9223372036854775807; with a 32-bit one it is 4294967295.
      constexpr std::int64_t max = static_cast<std::uint64_t>(size_max) > static_cast<std::uint64_t>(kI64Max)
                                       ? kI64Max
                                       : static_cast<std::int64_t>(size_max);
      return {"usize", max};
    }
  }
  // Reached only for a value outside the enumerators; it gives the function a result on every
  // path.
  return {"u64", kI64Max};
}

// Nothing is converted: the integer 1 and the string "true" are both type errors.
Result<bool> read_bool(const toml::node& node, std::string_view path) {
  if (const auto* v = node.as_boolean()) return v->get();
  return invalid_type(node, "a boolean", path);
}

// The text is taken as it stands, an empty one included; rules about its content are not applied
// while reading.
Result<std::string> read_text(const toml::node& node, std::string_view path) {
  if (const auto* v = node.as_string()) return v->get();
  return invalid_type(node, "a string", path);
}

// Tells two failures apart: a value that is no integer, such as 5.0, is an invalid type, while an
// integer outside the range is an invalid value. For U16, 70000 exceeds 65535 and gives: invalid
// value: integer `70000`, expected u16.
Result<std::uint64_t> read_int(const toml::node& node, IntType type, std::string_view path) {
  const IntRange range = int_range(type);
  const auto* v = node.as_integer();
  if (v == nullptr) return invalid_type(node, range.name, path);
  const std::int64_t value = v->get();
  if (value < 0 || value > range.max) {
    return reader_error(fmt::format("invalid value: integer `{}`, expected {}", value, range.name), path, node);
  }
  // The range test above has excluded negative numbers, so the conversion keeps the value.
  return static_cast<std::uint64_t>(value);
}

// Stops at the first element that is not a string and names it by index, as in `p2p.bootnodes[1]`
// for the second one. An empty array gives an empty list.
Result<std::vector<std::string>> read_text_list(const toml::node& node, std::string_view path) {
  const auto* array = node.as_array();
  if (array == nullptr) return invalid_type(node, "an array of strings", path);
  std::vector<std::string> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    out.push_back(DAX_TRY(read_text((*array)[i], fmt::format("{}[{}]", path, i))));
  }
  return out;
}

// ---- Field and section tables --------------------------------------------
//
// One table per section drives the reader and the writer alike, so both follow
// the declaration order.

template <typename S>
struct Field {
  // Stored as a bare pointer, so it must outlive the table; the tables below pass string literals.
  const char* key;
  std::function<Status(S&, const toml::node&, std::string_view path)> read;
  std::function<std::string(const S&)> write;
};

template <typename S>
Field<S> bool_field(const char* key, bool S::*member) {
  // The member pointer is captured by value and the record arrives as an argument, so one Field
  // serves any number of records.
  return {key,
          [member](S& s, const toml::node& node, std::string_view path) -> Status {
            s.*member = DAX_TRY(read_bool(node, path));
            return success();
          },
          [member](const S& s) { return std::string(s.*member ? "true" : "false"); }};
}

template <typename S>
Field<S> text_field(const char* key, std::string S::*member) {
  return {key,
          [member](S& s, const toml::node& node, std::string_view path) -> Status {
            s.*member = DAX_TRY(read_text(node, path));
            return success();
          },
          [member](const S& s) { return toml_quote(s.*member); }};
}

template <typename S, typename T>
Field<S> int_field(const char* key, T S::*member, IntType type) {
  return {key,
          [member, type](S& s, const toml::node& node, std::string_view path) -> Status {
            // The cast drops high bits silently if T is narrower than `type` allows, so the two
            // must be chosen together. A U32 field on a 16-bit member would accept 70000 and store
            // 4464.
            s.*member = static_cast<T>(DAX_TRY(read_int(node, type, path)));
            return success();
          },
          [member](const S& s) { return fmt::format("{}", static_cast<std::uint64_t>(s.*member)); }};
}

template <typename S>
Field<S> list_field(const char* key, std::vector<std::string> S::*member) {
  return {key,
          [member](S& s, const toml::node& node, std::string_view path) -> Status {
            s.*member = DAX_TRY(read_text_list(node, path));
            return success();
          },
          [member](const S& s) {
            // The separator goes before every element but the first, giving ["a", "b"], and [] for
            // an empty list.
            std::string out = "[";
            for (std::size_t i = 0; i < (s.*member).size(); ++i) {
              if (i > 0) out += ", ";
              out += toml_quote((s.*member)[i]);
            }
            return out + "]";
          }};
}

const std::vector<Field<NetworkSettings>>& network_fields() {
  using S = NetworkSettings;
  // Built on the first call and kept until the program ends, which the section closures rely on
  // because they hold a reference to it. The order of entries is also the meaning of a section
  // written as an array, so moving an entry changes how such a document is read.
  static const std::vector<Field<S>> fields = {
      text_field("name", &S::name),
      text_field("magic", &S::magic),
      int_field("default_port", &S::default_port, IntType::U16),
      text_field("address_prefix", &S::address_prefix),
  };
  return fields;
}

const std::vector<Field<NodeSettings>>& node_fields() {
  using S = NodeSettings;
  static const std::vector<Field<S>> fields = {
      text_field("data_dir", &S::data_dir),
  };
  return fields;
}

const std::vector<Field<P2PSettings>>& p2p_fields() {
  using S = P2PSettings;
  // Each IntType here matches the width of its member in P2PSettings; a member that changes width
  // needs its entry changed with it.
  static const std::vector<Field<S>> fields = {
      bool_field("enabled", &S::enabled),
      text_field("bind", &S::bind),
      text_field("advertise_addr", &S::advertise_addr),
      int_field("max_inbound_peers", &S::max_inbound_peers, IntType::Size),
      int_field("max_outbound_peers", &S::max_outbound_peers, IntType::Size),
      int_field("max_message_bytes", &S::max_message_bytes, IntType::Size),
      int_field("max_blocks_per_message", &S::max_blocks_per_message, IntType::Size),
      int_field("max_peer_errors", &S::max_peer_errors, IntType::U32),
      int_field("connect_interval_secs", &S::connect_interval_secs, IntType::U64),
      text_field("peer_file", &S::peer_file),
      list_field("bootnodes", &S::bootnodes),
  };
  return fields;
}

const std::vector<Field<RpcSettings>>& rpc_fields() {
  using S = RpcSettings;
  static const std::vector<Field<S>> fields = {
      bool_field("enabled", &S::enabled),
      text_field("bind", &S::bind),
      text_field("auth_token", &S::auth_token),
  };
  return fields;
}

const std::vector<Field<MempoolSettings>>& mempool_fields() {
  using S = MempoolSettings;
  static const std::vector<Field<S>> fields = {
      int_field("max_transactions", &S::max_transactions, IntType::Size),
      int_field("min_relay_fee_atoms", &S::min_relay_fee_atoms, IntType::U64),
  };
  return fields;
}

const std::vector<Field<MiningSettings>>& mining_fields() {
  using S = MiningSettings;
  static const std::vector<Field<S>> fields = {
      bool_field("enabled", &S::enabled),
      int_field("threads", &S::threads, IntType::Size),
      int_field("duty_cycle_percent", &S::duty_cycle_percent, IntType::U8),
      text_field("miner_address", &S::miner_address),
      bool_field("auto_mine_mempool", &S::auto_mine_mempool),
  };
  return fields;
}

const std::vector<Field<WalletSettings>>& wallet_fields() {
  using S = WalletSettings;
  static const std::vector<Field<S>> fields = {
      bool_field("plaintext_keys_allowed", &S::plaintext_keys_allowed),
  };
  return fields;
}

const std::vector<Field<ConsensusSettings>>& consensus_fields() {
  using S = ConsensusSettings;
  // The two bits fields are read as plain text, so a malformed value in them does not fail at this
  // stage.
  static const std::vector<Field<S>> fields = {
      int_field("version", &S::version, IntType::U32),
      int_field("max_money_atoms", &S::max_money_atoms, IntType::U64),
      int_field("subsidy_halving_interval", &S::subsidy_halving_interval, IntType::U64),
      int_field("initial_subsidy_atoms", &S::initial_subsidy_atoms, IntType::U64),
      int_field("coinbase_maturity", &S::coinbase_maturity, IntType::U32),
      int_field("target_spacing_secs", &S::target_spacing_secs, IntType::U32),
      int_field("difficulty_adjustment_interval", &S::difficulty_adjustment_interval, IntType::U32),
      int_field("difficulty_max_adjustment_factor", &S::difficulty_max_adjustment_factor, IntType::U32),
      int_field("max_future_time_secs", &S::max_future_time_secs, IntType::U32),
      int_field("max_block_transactions", &S::max_block_transactions, IntType::Size),
      text_field("pow_bits", &S::pow_bits),
      int_field("genesis_time", &S::genesis_time, IntType::U32),
      text_field("genesis_bits", &S::genesis_bits),
      int_field("genesis_nonce", &S::genesis_nonce, IntType::U32),
  };
  return fields;
}

const std::vector<Field<FeatureSettings>>& feature_fields() {
  using S = FeatureSettings;
  static const std::vector<Field<S>> fields = {
      bool_field("pooled_mining_enabled", &S::pooled_mining_enabled),
      bool_field("mur_native_coin_enabled", &S::mur_native_coin_enabled),
  };
  return fields;
}

const std::vector<Field<KnsSettings>>& kns_fields() {
  using S = KnsSettings;
  // A U8 entry limits the label length to 255 while reading, before any validation rule runs.
  static const std::vector<Field<S>> fields = {
      bool_field("enabled", &S::enabled),
      int_field("activation_height", &S::activation_height, IntType::U32),
      int_field("max_label_chars", &S::max_label_chars, IntType::U8),
      int_field("marker_output_atoms", &S::marker_output_atoms, IntType::U64),
      int_field("base_registration_atoms", &S::base_registration_atoms, IntType::U64),
      int_field("price_coefficient_atoms", &S::price_coefficient_atoms, IntType::U64),
      text_field("protocol_address", &S::protocol_address),
      text_field("protocol_name", &S::protocol_name),
  };
  return fields;
}

const std::vector<Field<MurSettings>>& mur_fields() {
  using S = MurSettings;
  // The unit amounts are texts because they can exceed a TOML integer: the default supply has 27
  // digits, whereas the largest signed 64-bit number has 19.
  static const std::vector<Field<S>> fields = {
      bool_field("enabled", &S::enabled),
      int_field("activation_height", &S::activation_height, IntType::U32),
      int_field("decimals", &S::decimals, IntType::U8),
      text_field("total_supply_units", &S::total_supply_units),
      text_field("protocol_address", &S::protocol_address),
      int_field("marker_output_atoms", &S::marker_output_atoms, IntType::U64),
      text_field("default_fee_units", &S::default_fee_units),
      bool_field("allow_fee_in_mur", &S::allow_fee_in_mur),
      text_field("bridge_name", &S::bridge_name),
  };
  return fields;
}

// Entries of a table in the order they appear in the document. toml++ keeps a
// table sorted by key, but which bad value is reported first depends on the
// document's order.
std::vector<std::pair<const toml::key*, const toml::node*>> in_document_order(const toml::table& table) {
  // The pairs point into `table`, so they are usable only while it is alive and unchanged.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  entries.reserve(table.size());
  for (auto&& [key, value] : table) entries.emplace_back(&key, &value);
  // Being stable, the sort leaves entries with equal positions, such as those with none recorded,
  // in the table's key order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const toml::source_position& pa = a.first->source().begin;
    const toml::source_position& pb = b.first->source().begin;
    // Pairs compare the line first and the column second, so keys on one line are ordered too: in
    // `{ b = 1, a = 2 }`, b is read before a.
    return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
  });
  return entries;
}

template <typename S>
Result<S> read_section(const toml::node& value, std::string_view key, std::string_view struct_name,
                       const std::vector<Field<S>>& fields) {
  // Filled field by field and returned only when complete; on an error the partly filled value is
  // dropped.
  S out{};
  if (const auto* table = value.as_table()) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [entry_key, entry_value] : in_document_order(*table)) {
      const std::string_view name = entry_key->str();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // A key that matches no field runs through the whole loop and is passed over without an
        // error.
        if (name != fields[i].key) continue;
        DAX_TRY_STATUS(fields[i].read(out, *entry_value, fmt::format("{}.{}", key, name)));
        seen[i] = true;
        break;
      }
    }
    // Runs after all present keys were read, and in declaration order, so with several fields
    // absent the first declared one is named.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i]) return reader_error(fmt::format("missing field `{}`", fields[i].key), key, value);
    }
    return out;
  }
  if (const auto* array = value.as_array()) {
    // The section's values by position; elements past the last field are ignored.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Tested for each element rather than once up front, so an earlier bad element wins over a
      // short array. `mempool = [true]` reports the type of mempool[0], while `mempool = [5]`
      // reports: invalid length 1, expected struct MempoolSettings with 2 elements.
      if (i >= array->size()) {
        return reader_error(fmt::format("invalid length {}, expected struct {} with {} element{}", array->size(),
                                        struct_name, fields.size(), fields.size() == 1 ? "" : "s"),
                            key, value);
      }
      DAX_TRY_STATUS(fields[i].read(out, (*array)[i], fmt::format("{}[{}]", key, i)));
    }
    return out;
  }
  // Reached by a plain value where a section belongs: `rpc = 5` is answered with: expected struct
  // RpcSettings.
  return invalid_type(value, fmt::format("struct {}", struct_name), key);
}

// Hides the settings type behind functions on the whole NodeConfig, which lets sections of
// different types stand in one vector.
struct Section {
  const char* key;
  bool optional;
  std::function<Status(NodeConfig&, const toml::node&)> read;
  std::function<void(const NodeConfig&, std::string&)> write;
};

template <typename S>
Section section(const char* key, S NodeConfig::*member, const char* struct_name, const std::vector<Field<S>>& fields,
                bool optional = false) {
  // `fields` is captured by reference while the rest is copied. The vector passed in must
  // therefore live as long as the Section; a temporary would leave the closures with a dangling
  // reference.
  return {key, optional,
          [=, &fields](NodeConfig& config, const toml::node& value) -> Status {
            // The section is assigned as a whole after all its fields were read, so a failure
            // leaves the member of `config` as it was.
            config.*member = DAX_TRY(read_section(value, key, struct_name, fields));
            return success();
          },
          [=, &fields](const NodeConfig& config, std::string& out) {
            out += fmt::format("[{}]\n", key);
            for (const Field<S>& field : fields)
              out += fmt::format("{} = {}\n", field.key, field.write(config.*member));
          }};
}

const std::vector<Section>& sections() {
  // This order decides how sections are written and which absent one is reported first. Only `mur`
  // may be left out.
  static const std::vector<Section> table = {
      section("network", &NodeConfig::network, "NetworkSettings", network_fields()),
      section("node", &NodeConfig::node, "NodeSettings", node_fields()),
      section("p2p", &NodeConfig::p2p, "P2PSettings", p2p_fields()),
      section("rpc", &NodeConfig::rpc, "RpcSettings", rpc_fields()),
      section("mempool", &NodeConfig::mempool, "MempoolSettings", mempool_fields()),
      section("mining", &NodeConfig::mining, "MiningSettings", mining_fields()),
      section("wallet", &NodeConfig::wallet, "WalletSettings", wallet_fields()),
      section("consensus", &NodeConfig::consensus, "ConsensusSettings", consensus_fields()),
      section("features", &NodeConfig::features, "FeatureSettings", feature_fields()),
      section("kns", &NodeConfig::kns, "KnsSettings", kns_fields()),
      section("mur", &NodeConfig::mur, "MurSettings", mur_fields(), /*optional=*/true),
  };
  return table;
}

}  // namespace

// Replaces the zero and empty member initialisers of MurSettings, which would otherwise stand for
// an absent section.
MurSettings default_mur_settings() {
  MurSettings mur;
  mur.enabled = false;
  // The largest value the 32-bit field can hold.
  mur.activation_height = 4294967295U;
  mur.decimals = 18;
  mur.total_supply_units = "105000000000000000000000000";
  mur.protocol_address = "";
  mur.marker_output_atoms = 1;
  mur.default_fee_units = "1000000000000000";
  mur.allow_fee_in_mur = false;
  mur.bridge_name = "mur.bridge";
  return mur;
}

// Fails on the first bad value in document order, and only when all present sections are good does
// it look for absent ones.
Result<NodeConfig> read_node_config(const toml::table& document) {
  const std::vector<Section>& table = sections();
  NodeConfig config;
  // Must precede the loop, which overwrites it when the section is present. The defaults are not
  // merged with a partial section: a `[mur]` table that lacks a key fails with a missing field.
  config.mur = default_mur_settings();  // kept when the document has no `mur`
  std::vector<bool> seen(table.size(), false);
  for (const auto& [key, value] : in_document_order(document)) {
    const std::string_view name = key->str();
    for (std::size_t i = 0; i < table.size(); ++i) {
      // As with fields, a top-level key that names no section is passed over.
      if (name != table[i].key) continue;
      DAX_TRY_STATUS(table[i].read(config, *value));
      seen[i] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!seen[i] && !table[i].optional) {
      // No position is given here, since an absent section has no node to point at.
      return Error(fmt::format("missing field `{}`", table[i].key), ErrorKind::InvalidData);
    }
  }
  return config;
}

NodeConfig clone_node_config(const NodeConfig& config) {
  // Every member is a value type, so the copy owns all its texts and lists.
  NodeConfig copy = config;
  return copy;
}

// Goes through the same tables as the reader, so a field added to a table is both read and
// written.
std::string write_node_config_toml(const NodeConfig& config) {
  std::string out;
  bool first = true;
  for (const Section& s : sections()) {
    // A blank line separates sections without one at the start; each section already ends with a
    // new line of its own.
    if (!first) out += "\n";
    first = false;
    s.write(config, out);
  }
  return out;
}

}  // namespace dax

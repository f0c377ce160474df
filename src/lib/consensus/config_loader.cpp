/*
 * Turns a TOML configuration file into a checked NodeConfig. The text is read whole and must be
 * UTF-8; a leading byte order mark is dropped, the shape check and the parser run, and
 * read_node_config fills the settings from the table. Loading from a path then validates the
 * values, while parsing from text does not, so a caller that starts from text has to call
 * validate_node_config itself. Each step stops at its first error and hands it up.
 */
#include "consensus/config_loader.hpp"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "chain/amount.hpp"
#include "chain/pow.hpp"
#include "config/toml_shape.hpp"
#include "names/kns_name.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"
#include "wallet/address.hpp"

namespace dax {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::FILE* open_for_reading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

// A failing stdio call need not set errno; EIO stands in, so that an error never carries the code
// 0. Callers clear errno before the call, or an older failure's code would be reported.
int last_errno() { return errno != 0 ? errno : EIO; }

Result<std::string> read_text_file(const std::string& path) {
  errno = 0;
  std::FILE* file = open_for_reading(path);
  if (file == nullptr) return os_error(last_errno());
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    text.append(buffer, n);
    // Only a short read ends the loop. A file of 100000 bytes takes reads of 65536 and 34464; one
    // of exactly 65536 takes a second read that returns 0.
    if (n == sizeof buffer) continue;
    if (std::ferror(file) != 0) {
      // The code is taken before fclose, which may change errno.
      const int code = last_errno();
      std::fclose(file);
      return os_error(code);
    }
    break;
  }
  std::fclose(file);
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8", ErrorKind::InvalidData);
  return text;
}

// The reader quotes the input it met as it stands; a line end or another
// control character in it would split or garble the one-line error.
std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where plain char is signed, bytes from 0x80 up are negative and would pass the `< 0x20`
    // test, so the parts of a multi-byte UTF-8 character would be escaped one by one.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

// The reader checks an hour against 0 to 23 but names the range of minutes.
std::string syntax_error_text(std::string_view description) {
  constexpr std::string_view kWrongHourRange = "expected hour between 0 to 59 (inclusive)";
  std::string text = escape_control_characters(description);
  if (const std::size_t at = text.find(kWrongHourRange); at != std::string::npos) {
    text.replace(at, kWrongHourRange.size(), "expected hour between 0 and 23 (inclusive)");
  }
  return text;
}

Error toml_syntax_error(const toml::parse_error& error) {
  const toml::source_position& at = error.source().begin;
  const std::string text = syntax_error_text(error.description());
  // Without a known position the message stands alone, rather than naming a line and column that
  // mean nothing.
  if (!at) return Error(text, ErrorKind::InvalidData);
  return Error(fmt::format("{} at line {} column {}", text, at.line, at.column), ErrorKind::InvalidData);
}

// toml++ reports syntax errors by exception when exceptions are on; they stop here.
// The shape check first: what it refuses would crash the reader or be taken
// with a definition dropped.
Result<toml::table> parse_toml(std::string_view text) {
  DAX_TRY_STATUS(check_toml_shape(text));
#if TOML_EXCEPTIONS
  // Both branches end in the same toml_syntax_error, so callers see one kind of result however the
  // library is built.
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    return toml_syntax_error(error);
  }
#else
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return toml_syntax_error(parsed.error());
  return std::move(parsed).table();
#endif
}

// The system's calls end a path at its first NUL: a path holding one would
// name another file than the document does.
Status check_path_text(std::string_view field, std::string_view path) {
  // The whole view is searched, since a std::string can hold a NUL in its middle and the text
  // after it would be lost in c_str().
  if (path.find('\0') != std::string_view::npos) return Error(fmt::format("{} contains a NUL character", field));
  return success();
}

}  // namespace

Result<NodeConfig> parse_node_config_text(std::string_view text) {
  // The mark is dropped only once and only at the very start, before the parser counts columns.
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  const toml::table document = DAX_TRY(parse_toml(text));
  return read_node_config(document);
}

Result<NodeConfig> load_node_config(const std::string& path) {
  // Only reading errors get the path as context; parse and validation errors are passed on as they
  // are.
  const std::string text = DAX_TRY(read_text_file(path).context(fmt::format("failed to read {}", path)));
  NodeConfig config = DAX_TRY(parse_node_config_text(text));
  DAX_TRY_STATUS(validate_node_config(config));
  return config;
}

Status validate_node_config(const NodeConfig& config) {
  DAX_TRY_STATUS(check_path_text("node.data_dir", config.node.data_dir));
  DAX_TRY_STATUS(check_path_text("p2p.peer_file", config.p2p.peer_file));
  // The parsed values are not kept: these three calls only prove that the texts can be parsed, and
  // the config goes on holding the text.
  DAX_TRY_STATUS(parse_compact_bits_text(config.network.magic));
  DAX_TRY_STATUS(parse_compact_bits_text(config.consensus.pow_bits));
  DAX_TRY_STATUS(parse_compact_bits_text(config.consensus.genesis_bits));

  const std::uint8_t duty = config.mining.duty_cycle_percent;
  if (duty < 1 || duty > 100) return Error("invalid duty cycle");
  if (config.consensus.subsidy_halving_interval == 0) return Error("zero halving interval");
  if (config.consensus.difficulty_adjustment_interval == 0) return Error("zero difficulty adjustment interval");
  if (config.consensus.difficulty_max_adjustment_factor < 2) {
    return Error("difficulty max adjustment factor must be >= 2");
  }
  if (config.p2p.max_message_bytes < 1024) return Error("p2p max_message_bytes too small");
  if (config.p2p.max_blocks_per_message == 0) return Error("p2p max_blocks_per_message must be non-zero");

  const KnsSettings& kns = config.kns;
  // A disabled section is not checked at all, so its address and amounts may be blank or malformed
  // until it is switched on.
  if (kns.enabled) {
    if (kns.max_label_chars < 1 || kns.max_label_chars > 64) return Error("kns max_label_chars must be 1..64");
    if (kns.marker_output_atoms == 0) return Error("kns marker_output_atoms must be non-zero");
    // An address of nothing but white space counts as unset and gets this message instead of a
    // decoding error.
    if (trim_unicode(kns.protocol_address).empty()) {
      return Error("kns protocol_address must be set when KNS is enabled");
    }
    DAX_TRY_STATUS(decode_address_for_network(kns.protocol_address, config.network.address_prefix)
                       .context("invalid kns protocol_address"));
    // The label limit was held to 1..64 above, before it is used here as the bound for the name.
    DAX_TRY_STATUS(normalize_kns_name(kns.protocol_name, kns.max_label_chars).context("invalid kns protocol_name"));
  }

  const MurSettings& mur = config.mur;
  if (mur.enabled) {
    if (mur.decimals != 18) return Error("MUR decimals must be 18");
    if (mur.activation_height == 0) return Error("MUR activation_height must be non-zero");
    if (mur.marker_output_atoms == 0) return Error("MUR marker_output_atoms must be non-zero");
    // The supply is compared as a parsed number, not as text, so a text that does not parse and a
    // wrong amount give different errors.
    const u128 supply = DAX_TRY(parse_mur_units(mur.total_supply_units).context("invalid MUR total_supply_units"));
    if (supply != MUR_SUPPLY_UNITS) return Error("MUR total supply must be exactly 105,000,000 MUR");
    DAX_TRY_STATUS(parse_mur_units(mur.default_fee_units).context("invalid MUR default_fee_units"));
    // No blank check of its own: a blank address fails in the decoder.
    DAX_TRY_STATUS(decode_address_for_network(mur.protocol_address, config.network.address_prefix)
                       .context("invalid MUR protocol_address"));
    if (trim_unicode(mur.bridge_name).empty()) return Error("MUR bridge_name must be set");
  }
  return success();
}

}  // namespace dax

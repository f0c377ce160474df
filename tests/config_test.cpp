/*
 * Follows a node configuration from TOML text to a checked record and back. Small editing helpers
 * change one line or section of a valid base document, and the result goes through `read`, which
 * parses it and builds the record without applying the validation rules. Validation is tested
 * apart, on edited copies of the record, and the writer by reading its output again. Later groups
 * use load_node_config and parse_node_config_text, which add file errors and the checks made ahead
 * of the TOML reader, and end with the configuration files in the source tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "chain/amount.hpp"
#include "config/node_config.hpp"
#include "config/toml_shape.hpp"
#include "consensus/config_loader.hpp"
#include "support/temp_dir.hpp"

namespace dax {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// kAbcAddress fits the address_prefix of the base document. kXyzAddress is well formed but belongs
// to another prefix, so it is refused with "address prefix mismatch" and not with a format error.
constexpr const char* kAbcAddress = "abc10000000000000000000000000000000000000000b3b6f963";
constexpr const char* kXyzAddress = "xyz100000000000000000000000000000000000000002a88102c";

// A valid document: every section, prefix "abc", both KNS and MUR switched on.
const std::string kBase = R"([network]
name = "unit"
magic = "0x0a0b0c0d"
default_port = 4000
address_prefix = "abc"

[node]
data_dir = "data/unit"

[p2p]
enabled = true
bind = "127.0.0.1:4000"
advertise_addr = ""
max_inbound_peers = 8
max_outbound_peers = 4
max_message_bytes = 1048576
max_blocks_per_message = 100
max_peer_errors = 10
connect_interval_secs = 2
peer_file = "peers.json"
bootnodes = ["10.0.0.1:4000", "seed.example:4000"]

[rpc]
enabled = false
bind = "127.0.0.1:4001"
auth_token = "token"

[mempool]
max_transactions = 100
min_relay_fee_atoms = 1000

[mining]
enabled = true
threads = 2
duty_cycle_percent = 50
miner_address = ""
auto_mine_mempool = false

[wallet]
plaintext_keys_allowed = true

[consensus]
version = 1
max_money_atoms = 2100000000000000
subsidy_halving_interval = 150
initial_subsidy_atoms = 500000000
coinbase_maturity = 5
target_spacing_secs = 60
difficulty_adjustment_interval = 10
difficulty_max_adjustment_factor = 4
max_future_time_secs = 7200
max_block_transactions = 1000
pow_bits = "0x207fffff"
genesis_time = 1700000000
genesis_bits = "0x207fffff"
genesis_nonce = 7

[features]
pooled_mining_enabled = false
mur_native_coin_enabled = true

[kns]
enabled = true
activation_height = 1
max_label_chars = 32
marker_output_atoms = 1
base_registration_atoms = 1000000
price_coefficient_atoms = 10000
protocol_address = "abc10000000000000000000000000000000000000000b3b6f963"
protocol_name = "kns.dax"

[mur]
enabled = true
activation_height = 1
decimals = 18
total_supply_units = "105000000000000000000000000"
protocol_address = "abc10000000000000000000000000000000000000000b3b6f963"
marker_output_atoms = 1
default_fee_units = "1000000000000000"
allow_fee_in_mur = true
bridge_name = "mur.bridge"
)";

// The text of one section, from its header to the next header.
std::pair<std::size_t, std::size_t> section_span(const std::string& doc, std::string_view section) {
  // The newline in `header` ties the match to a complete header line.
  const std::string header = "[" + std::string(section) + "]\n";
  const std::size_t begin = doc.find(header);
  EXPECT_NE(begin, std::string::npos) << section;
  std::size_t end = doc.find("\n[", begin + header.size());
  // The match starts at the newline before the next header, and adding one keeps that newline, and
  // the blank line it ends, inside this section. The last section has no following header and runs
  // to the end of the text. An array value such as bootnodes does not end a section, since its
  // bracket is not at the start of a line.
  end = end == std::string::npos ? doc.size() : end + 1;
  return {begin, end};
}

// Replaces the line `key = ...` of a section; an empty `line` removes it.
std::string set_line(std::string doc, std::string_view section, std::string_view key, std::string_view line) {
  const auto [begin, end] = section_span(doc, section);
  // The leading newline pins the key to the start of a line, so looking for "name" does not stop
  // at "protocol_name". For the first key of a section, the header's own newline serves as that
  // match. The search can run past the section, hence the comparison with `end` below.
  const std::size_t at = doc.find("\n" + std::string(key) + " = ", begin);
  EXPECT_TRUE(at != std::string::npos && at < end) << section << "." << key;
  const std::size_t line_end = doc.find('\n', at + 1);
  // The replaced range starts after the newline at `at` and includes the one at `line_end`, which
  // makes its length line_end - at. An empty `line` thus leaves no blank line behind. `line` may
  // itself hold several lines, which some tests use to insert extra keys or a whole section.
  doc.replace(at + 1, line_end - at, line.empty() ? std::string() : std::string(line) + "\n");
  return doc;
}

// `value` is raw TOML, so a text must bring its own quotes: passing 5 writes an integer, passing
// "5" with quotes inside writes a string.
std::string set_value(const std::string& doc, std::string_view section, std::string_view key, std::string_view value) {
  return set_line(doc, section, key, std::string(key) + " = " + std::string(value));
}

// The blank line in front of the next header goes too, so the remaining sections keep their usual
// spacing and line counts stay predictable.
std::string remove_section(std::string doc, std::string_view section) {
  const auto [begin, end] = section_span(doc, section);
  doc.erase(begin, end - begin);
  return doc;
}

// Takes the text first and the prefix second, the order in which EXPECT_PRED2 passes them; that
// macro prints both strings when the check fails.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Calls the TOML library directly, without the shape check and without validation, so a record
// with duty_cycle_percent = 255 reads successfully here. A parse error means the test's own
// document is broken and is recorded as a test failure, so that it isn't mistaken for an error of
// the reader under test.
Result<NodeConfig> read(const std::string& doc) {
  toml::table table;
  try {
    table = toml::parse(doc);
  } catch (const toml::parse_error& e) {
    ADD_FAILURE() << "test document does not parse: " << e.description();
    return Error("unparsable test document");
  }
  return read_node_config(table);
}

// Built once, on first use, and shared by the tests through a const reference. A test that needs
// changes copies it first.
const NodeConfig& base_config() {
  static const NodeConfig config = read(kBase).value();
  return config;
}

// A successful read returns a marker text, so a comparison with an expected error fails with a
// readable message. The size check states a rule of this stage: a reading error is one message
// with its position built in, not a context with a cause under it.
std::string read_error(const std::string& doc) {
  auto r = read(doc);
  if (r.ok()) return "<read succeeded>";
  EXPECT_EQ(r.error().messages().size(), 1U);
  return r.error().chain();
}

// ---- Reading -------------------------------------------------------------

TEST(ReadNodeConfigTest, ReadsEveryField) {
  // The expected records are filled by position, so their values must follow the declaration order
  // of the fields. Magic and the difficulty bits stay as text at this stage; validation is what
  // parses them as numbers.
  const NodeConfig& c = base_config();
  EXPECT_EQ(c.network, (NetworkSettings{"unit", "0x0a0b0c0d", 4000, "abc"}));
  EXPECT_EQ(c.node.data_dir, "data/unit");
  EXPECT_EQ(c.p2p, (P2PSettings{true,
                                "127.0.0.1:4000",
                                "",
                                8,
                                4,
                                1048576,
                                100,
                                10,
                                2,
                                "peers.json",
                                {"10.0.0.1:4000", "seed.example:4000"}}));
  EXPECT_EQ(c.rpc, (RpcSettings{false, "127.0.0.1:4001", "token"}));
  EXPECT_EQ(c.mempool, (MempoolSettings{100, 1000}));
  EXPECT_EQ(c.mining, (MiningSettings{true, 2, 50, "", false}));
  EXPECT_TRUE(c.wallet.plaintext_keys_allowed);
  EXPECT_EQ(c.consensus, (ConsensusSettings{1, 2100000000000000, 150, 500000000, 5, 60, 10, 4, 7200, 1000, "0x207fffff",
                                            1700000000, "0x207fffff", 7}));
  EXPECT_EQ(c.features, (FeatureSettings{false, true}));
  EXPECT_EQ(c.kns, (KnsSettings{true, 1, 32, 1, 1000000, 10000, kAbcAddress, "kns.dax"}));
  EXPECT_EQ(c.mur, (MurSettings{true, 1, 18, "105000000000000000000000000", kAbcAddress, 1, "1000000000000000", true,
                                "mur.bridge"}));
}

TEST(ReadNodeConfigTest, AbsentMurTakesTheDefaults) {
  const MurSettings defaults = default_mur_settings();
  // The default is switched off, with the largest unsigned 32-bit value as its activation height
  // and no address. The supply is 105,000,000 coins of 10^18 units each, which is 105 followed by
  // 24 zeros. That exceeds a 64-bit integer, so the amount is carried as text.
  EXPECT_EQ(defaults, (MurSettings{false, 4294967295U, 18, "105000000000000000000000000", "", 1, "1000000000000000",
                                   false, "mur.bridge"}));
  auto r = read(remove_section(kBase, "mur"));
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->mur, defaults);
}

TEST(ReadNodeConfigTest, MissingSectionsAndFields) {
  // A missing section is reported without a position, since nothing in the document stands for it.
  // A missing field names its section and the place where that section begins.
  EXPECT_EQ(read_error(""), "missing field `network`");
  // The first absent section in declaration order, wherever the others stand.
  EXPECT_EQ(read_error(remove_section(remove_section(kBase, "kns"), "rpc")), "missing field `rpc`");
  EXPECT_EQ(read_error(remove_section(kBase, "kns")), "missing field `kns`");
  // Capitalised names are unknown keys: skipped, then missed.
  EXPECT_EQ(read_error("[Network]\n" + kBase.substr(10)), "missing field `network`");
  EXPECT_EQ(read_error(set_line(kBase, "network", "name", "Name = \"unit\"")),
            "missing field `name` for key `network` at line 1 column 1");

  const std::string no_mur = remove_section(kBase, "mur");
  const auto mur_line = std::count(no_mur.begin(), no_mur.end(), '\n') + 2;
  const std::string at_mur = fmt::format(" for key `mur` at line {} column 1", mur_line);
  EXPECT_EQ(read_error(no_mur + "\n[mur]\n"), "missing field `enabled`" + at_mur);
  // A [mur] section that is present must be complete: the defaults stand in for an absent section
  // and do not fill gaps. The missing field reported is the first in declaration order, so
  // supplying `enabled` moves the error on to `activation_height`.
  EXPECT_EQ(read_error(no_mur + "\n[mur]\nenabled = true\n"), "missing field `activation_height`" + at_mur);
  // An inline table is located at its opening brace, column 7 here, while a section is located at
  // its header.
  EXPECT_EQ(read_error("mur = {}\n" + no_mur), "missing field `enabled` for key `mur` at line 1 column 7");
}

TEST(ReadNodeConfigTest, UnknownKeysAreSkipped) {
  // The stray keys go in front of the first header because a key written after a header would
  // belong to that section. Both unknown names at the root and unknown names inside a known
  // section are covered, and the record must equal the one from the unedited document.
  std::string doc = "extra = [1, {a = 2}]\nmore.dotted = 3\n" + kBase;
  doc = set_line(doc, "network", "name", "name = \"unit\"\nName = 5\ncomment = { x = 1 }");
  doc = set_line(doc, "mur", "bridge_name", "bridge_name = \"mur.bridge\"\n[unknown_section]\nx = 1.5");
  auto r = read(doc);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(*r, base_config());
}

TEST(ReadNodeConfigTest, IntegerRanges) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    const char* error;  // nullptr: reads
  };
  // The limits tested here are those of the field types. A duty cycle of 255 fits u8 and reads,
  // though validation allows at most 100; 300 does not fit and fails. TOML integers are signed
  // 64-bit, so 9223372036854775807 is the largest value a file can give to a u64 field, and
  // negative values must be refused instead of wrapping round.
  const Case cases[] = {
      {"network", "default_port", "65535", nullptr},
      {"network", "default_port", "70000", "invalid value: integer `70000`, expected u16"},
      {"mining", "duty_cycle_percent", "255", nullptr},
      {"mining", "duty_cycle_percent", "300", "invalid value: integer `300`, expected u8"},
      {"kns", "max_label_chars", "256", "invalid value: integer `256`, expected u8"},
      {"consensus", "genesis_time", "4294967295", nullptr},
      {"consensus", "genesis_time", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"consensus", "max_money_atoms", "9223372036854775807", nullptr},
      {"consensus", "max_money_atoms", "-1", "invalid value: integer `-1`, expected u64"},
      {"mempool", "max_transactions", "9223372036854775807", nullptr},
      {"mempool", "max_transactions", "-5", "invalid value: integer `-5`, expected usize"},
      {"consensus", "version", "0", nullptr},
      {"consensus", "version", "-1", "invalid value: integer `-1`, expected u32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "." + c.key + " = " + c.value);
    auto r = read(set_value(kBase, c.section, c.key, c.value));
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << r.error().chain();
    } else {
      ASSERT_FALSE(r.ok());
      // The line number depends on where the key stands in the base document, so the comparison
      // stops just before it.
      EXPECT_PRED2(starts_with, r.error().message(),
                   std::string(c.error) + " for key `" + c.section + "." + c.key + "` at line ");
    }
  }
  // Acceptance alone would not show a loss of precision, so the largest value is also compared
  // after reading.
  auto r = read(set_value(kBase, "consensus", "max_money_atoms", "9223372036854775807"));
  EXPECT_EQ(r->consensus.max_money_atoms, 9223372036854775807ULL);
}

TEST(ReadNodeConfigTest, ValueTypes) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    const char* error;
  };
  // Values are not converted between types. Fields that carry numbers as text, such as magic,
  // pow_bits and total_supply_units, refuse a bare integer, and number fields refuse a floating
  // point value, a boolean or a date.
  const Case cases[] = {
      {"network", "magic", "168496141", "invalid type: integer `168496141`, expected a string"},
      {"consensus", "pow_bits", "545259519", "invalid type: integer `545259519`, expected a string"},
      {"consensus", "genesis_bits", "1", "invalid type: integer `1`, expected a string"},
      {"mur", "total_supply_units", "1", "invalid type: integer `1`, expected a string"},
      {"mur", "default_fee_units", "1000", "invalid type: integer `1000`, expected a string"},
      {"p2p", "enabled", "\"yes\"", "invalid type: string \"yes\", expected a boolean"},
      {"p2p", "max_peer_errors", "1.5", "invalid type: floating point `1.5`, expected u32"},
      {"p2p", "max_inbound_peers", "true", "invalid type: boolean `true`, expected usize"},
      {"p2p", "bootnodes", "\"a:1\"", "invalid type: string \"a:1\", expected an array of strings"},
      {"node", "data_dir", "[\"d\"]", "invalid type: array, expected a string"},
      {"rpc", "bind", "{ host = \"x\" }", "invalid type: table, expected a string"},
      {"consensus", "genesis_time", "1979-05-27", "invalid type: date, expected u32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "." + c.key + " = " + c.value);
    const std::string message = read_error(set_value(kBase, c.section, c.key, c.value));
    EXPECT_PRED2(starts_with, message, std::string(c.error) + " for key `" + c.section + "." + c.key + "` at line ");
  }
  // The full wording, position of the value included.
  EXPECT_EQ(read_error("[network]\nname = \"n\"\nmagic = 5\n"),
            "invalid type: integer `5`, expected a string for key `network.magic` at line 3 column 9");
  // The index in the path counts from zero, and the column is that of the offending element: the
  // bracket stands at column 13, the first text takes columns 14 to 18, and the 2 is at column 21.
  // The document has no [network], yet the type error is reported ahead of the missing section.
  EXPECT_EQ(read_error("[p2p]\nbootnodes = [\"a:1\", 2]\n"),
            "invalid type: integer `2`, expected a string for key `p2p.bootnodes[1]` at line 2 column 21");
  // When the whole section has the wrong type, the expected side of the message names the record,
  // not a field.
  EXPECT_EQ(read_error("network = \"x\"\n"),
            "invalid type: string \"x\", expected struct NetworkSettings for key `network` at line 1 column 11");
}

// A section may also be given as an array whose elements fill the fields by position. The array
// line goes in front of the document, because after a header it would become a key of that
// section.
TEST(ReadNodeConfigTest, ArrayForms) {
  // `node` as an array holding its one text.
  auto r = read("node = [\"elsewhere\"]\n" + remove_section(kBase, "node"));
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->node.data_dir, "elsewhere");

  // Elements past the last field are ignored.
  r = read("features = [true, false, 3, \"x\"]\n" + remove_section(kBase, "features"));
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->features, (FeatureSettings{true, false}));

  // A whole section by position reads like its table form.
  r = read("network = [\"unit\", \"0x0a0b0c0d\", 4000, \"abc\"]\n" + remove_section(kBase, "network"));
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(*r, base_config());

  // Too few elements is an error that names the length found and the number of fields. The
  // position is that of the opening bracket, column 8 after "node = ".
  EXPECT_EQ(read_error("node = []\n" + remove_section(kBase, "node")),
            "invalid length 0, expected struct NodeSettings with 1 element for key `node` at line 1 column 8");
  EXPECT_PRED2(starts_with, read_error("network = [\"unit\", \"0x1\"]\n"),
               "invalid length 2, expected struct NetworkSettings with 4 elements for key `network` at line 1");
  EXPECT_PRED2(starts_with, read_error("mur = [true]\n" + remove_section(kBase, "mur")),
               "invalid length 1, expected struct MurSettings with 9 elements for key `mur` at line 1");
  // Elements are read one by one, so a bad element comes before the short length.
  EXPECT_EQ(read_error("network = [\"unit\", 5]\n"),
            "invalid type: integer `5`, expected a string for key `network[1]` at line 1 column 20");
}

TEST(ReadNodeConfigTest, KeyOrderDoesNotChangeTheRecord) {
  // Moves [network] to the end and reverses its keys. Fields are matched by name, so the record
  // must not change.
  std::string doc = remove_section(kBase, "network");
  doc += "\n[network]\naddress_prefix = \"abc\"\ndefault_port = 4000\nmagic = \"0x0a0b0c0d\"\nname = \"unit\"\n";
  auto r = read(doc);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(*r, base_config());
}

TEST(ReadNodeConfigTest, DocumentOrderDecidesTheFirstError) {
  // toml++ keeps keys sorted ("kns" < "network", "magic" < "name"); the
  // document's order must win.
  std::string doc = set_value(kBase, "network", "default_port", "70000");
  // The document now holds two range errors, the first in [network] and the second in [kns], which
  // stands further down. The one higher up in the text must be reported.
  doc = set_value(doc, "kns", "max_label_chars", "256");
  EXPECT_NE(read_error(doc).find("`network.default_port`"), std::string::npos);

  const auto [kns_begin, kns_end] = section_span(doc, "kns");
  // Moving the [kns] text to the front without changing it makes its error the first one, so the
  // outcome follows the position in the file and not the section name or the declaration order.
  const std::string kns_first = doc.substr(kns_begin, kns_end - kns_begin) + remove_section(doc, "kns");
  EXPECT_NE(read_error(kns_first).find("`kns.max_label_chars`"), std::string::npos);

  // The same rule holds inside a section: `name` comes first in the text although `magic` sorts
  // before it.
  EXPECT_NE(read_error("[network]\nname = 1\nmagic = 2\n").find("`network.name`"), std::string::npos);
}

TEST(NodeConfigCopyTest, CloneIsIndependent) {
  const NodeConfig& source = base_config();
  NodeConfig copy = clone_node_config(source);
  EXPECT_EQ(copy, source);
  // The edits cover a string that grows, a list that grows, an element overwritten in place and a
  // string cleared. If the copy shared storage with the source, the checks that follow would see
  // one of them.
  copy.network.name += "-changed";
  copy.p2p.bootnodes.push_back("other:1");
  copy.p2p.bootnodes[0] = "changed:1";
  copy.kns.protocol_address.clear();
  EXPECT_EQ(source.network.name, "unit");
  EXPECT_EQ(source.p2p.bootnodes, (std::vector<std::string>{"10.0.0.1:4000", "seed.example:4000"}));
  EXPECT_EQ(source.kns.protocol_address, kAbcAddress);
}

// ---- Writing -------------------------------------------------------------

TEST(WriteNodeConfigTest, RoundTripsAwkwardTexts) {
  // Each text holds characters that need escaping in a TOML string: quotes, backslashes, tabs,
  // line ends and other control characters. The two- and three-byte UTF-8 characters at the end of
  // the token must come through unchanged.
  NodeConfig config = base_config();
  config.network.name = "quote\" backslash\\ tab\t newline\n cr\r";
  config.node.data_dir = "C:\\dax\\data";
  config.rpc.auth_token = std::string("ctl\x01\x1f del\x7f bell\b ff\f ") + "\xC3\xA9\xE2\x82\xAC";
  config.p2p.bootnodes = {"", "a:1", "\"quoted\":2"};
  config.kns.protocol_address = "  " + std::string(kAbcAddress) + "  ";
  // 255 would not pass validation. Neither writing nor reading applies those rules, so the value
  // must survive the round trip.
  config.mining.duty_cycle_percent = 255;
  config.consensus.max_money_atoms = 9223372036854775807ULL;
  const std::string text = write_node_config_toml(config);
  auto back = read(text);
  ASSERT_TRUE(back.ok()) << back.error().chain() << "\n" << text;
  EXPECT_EQ(*back, config);

  // An empty list must be written in a form that reads back as an empty list, and not turn into a
  // missing field or a list with one empty text.
  config.p2p.bootnodes.clear();
  back = read(write_node_config_toml(config));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->p2p.bootnodes, std::vector<std::string>{});
}

TEST(WriteNodeConfigTest, DeclarationOrderWithMurAlwaysWritten) {
  // The source has no [mur] section, so the record holds the defaults, and the writer must spell
  // them out. Reading the text back then gives the same record through a present section.
  NodeConfig config = read(remove_section(kBase, "mur")).value();
  const std::string text = write_node_config_toml(config);
  std::size_t last = 0;
  for (const char* header : {"[network]\nname = ", "[node]", "[p2p]\nenabled = ", "[rpc]", "[mempool]", "[mining]",
                             "[wallet]", "[consensus]\nversion = 1\nmax_money_atoms", "[features]", "[kns]",
                             "[mur]\nenabled = false\nactivation_height = 4294967295\n"}) {
    // Each header must be found later than the one before it. Positions are kept as at + 1 so that
    // the first header, which may stand at offset 0, still compares greater than the initial 0.
    const std::size_t at = text.find(header);
    ASSERT_NE(at, std::string::npos) << header << "\n" << text;
    EXPECT_GT(at + 1, last) << header;
    last = at + 1;
  }
  EXPECT_NE(text.find("bootnodes = [\"10.0.0.1:4000\", \"seed.example:4000\"]\n"), std::string::npos);
  EXPECT_EQ(read(text).value(), config);
}

// ---- Validation ----------------------------------------------------------

TEST(ValidateNodeConfigTest, RulesAndBoundaries) {
  using Edit = std::function<void(NodeConfig&)>;
  struct Case {
    const char* name;
    Edit edit;
    const char* error;  // nullptr: valid
  };
  // Limits are tested from both sides: duty 0 and 101 fail while 1 and 100 pass, message size 1023
  // fails and 1024 passes, label length 64 passes and 65 fails. The decimal magic 168496141 is the
  // same number as the 0x0a0b0c0d of the base. A label limit of 1 is inside 1..64, but the
  // reserved name "kns" then no longer fits, so a later rule refuses it.
  const Case cases[] = {
      {"base", [](NodeConfig&) {}, nullptr},
      {"magic decimal", [](NodeConfig& c) { c.network.magic = "168496141"; }, nullptr},
      {"magic letters", [](NodeConfig& c) { c.network.magic = "magic"; }, "invalid digit found in string"},
      {"magic empty", [](NodeConfig& c) { c.network.magic = ""; }, "cannot parse integer from empty string"},
      {"pow bits 33 bits", [](NodeConfig& c) { c.consensus.pow_bits = "0x100000000"; },
       "number too large to fit in target type"},
      {"genesis bits", [](NodeConfig& c) { c.consensus.genesis_bits = "0xg"; }, "invalid digit found in string"},
      {"duty 0", [](NodeConfig& c) { c.mining.duty_cycle_percent = 0; }, "invalid duty cycle"},
      {"duty 1", [](NodeConfig& c) { c.mining.duty_cycle_percent = 1; }, nullptr},
      {"duty 100", [](NodeConfig& c) { c.mining.duty_cycle_percent = 100; }, nullptr},
      {"duty 101", [](NodeConfig& c) { c.mining.duty_cycle_percent = 101; }, "invalid duty cycle"},
      {"halving 0", [](NodeConfig& c) { c.consensus.subsidy_halving_interval = 0; }, "zero halving interval"},
      {"halving 1", [](NodeConfig& c) { c.consensus.subsidy_halving_interval = 1; }, nullptr},
      {"retarget 0", [](NodeConfig& c) { c.consensus.difficulty_adjustment_interval = 0; },
       "zero difficulty adjustment interval"},
      {"factor 1", [](NodeConfig& c) { c.consensus.difficulty_max_adjustment_factor = 1; },
       "difficulty max adjustment factor must be >= 2"},
      {"factor 2", [](NodeConfig& c) { c.consensus.difficulty_max_adjustment_factor = 2; }, nullptr},
      {"message 1023", [](NodeConfig& c) { c.p2p.max_message_bytes = 1023; }, "p2p max_message_bytes too small"},
      {"message 1024", [](NodeConfig& c) { c.p2p.max_message_bytes = 1024; }, nullptr},
      {"blocks 0", [](NodeConfig& c) { c.p2p.max_blocks_per_message = 0; },
       "p2p max_blocks_per_message must be non-zero"},
      {"label 0", [](NodeConfig& c) { c.kns.max_label_chars = 0; }, "kns max_label_chars must be 1..64"},
      {"label 64", [](NodeConfig& c) { c.kns.max_label_chars = 64; }, nullptr},
      {"label 65", [](NodeConfig& c) { c.kns.max_label_chars = 65; }, "kns max_label_chars must be 1..64"},
      {"label 1 is below the reserved name", [](NodeConfig& c) { c.kns.max_label_chars = 1; },
       "invalid kns protocol_name: KNS label too long; max 1 chars"},
      {"kns marker 0", [](NodeConfig& c) { c.kns.marker_output_atoms = 0; },
       "kns marker_output_atoms must be non-zero"},
      {"kns address blank", [](NodeConfig& c) { c.kns.protocol_address = "   "; },
       "kns protocol_address must be set when KNS is enabled"},
      {"kns address empty", [](NodeConfig& c) { c.kns.protocol_address = ""; },
       "kns protocol_address must be set when KNS is enabled"},
      {"kns address foreign", [](NodeConfig& c) { c.kns.protocol_address = kXyzAddress; },
       "invalid kns protocol_address: address prefix mismatch"},
      {"kns address garbage", [](NodeConfig& c) { c.kns.protocol_address = "abc"; },
       "invalid kns protocol_address: address missing separator"},
      {"kns address padded", [](NodeConfig& c) { c.kns.protocol_address = " \t" + std::string(kAbcAddress) + "\n"; },
       nullptr},
      {"kns name", [](NodeConfig& c) { c.kns.protocol_name = "kns_treasury"; },
       "invalid kns protocol_name: KNS accepts only latin letters a-z and digits 0-9"},
      {"kns name loose form", [](NodeConfig& c) { c.kns.protocol_name = "  KNS.dax. "; }, nullptr},
      {"kns off ignores its settings",
       [](NodeConfig& c) {
         // With KNS on, a label limit of 0, a marker of 0 and an empty address each fail in the
         // cases above. Switched off, the section is not checked.
         c.kns.enabled = false;
         c.kns.max_label_chars = 0;
         c.kns.marker_output_atoms = 0;
         c.kns.protocol_address = "";
         c.kns.protocol_name = "!";
       },
       nullptr},
      {"mur decimals", [](NodeConfig& c) { c.mur.decimals = 17; }, "MUR decimals must be 18"},
      {"mur activation 0", [](NodeConfig& c) { c.mur.activation_height = 0; },
       "MUR activation_height must be non-zero"},
      {"mur marker 0", [](NodeConfig& c) { c.mur.marker_output_atoms = 0; },
       "MUR marker_output_atoms must be non-zero"},
      {"mur supply text", [](NodeConfig& c) { c.mur.total_supply_units = "105,000,000"; },
       "invalid MUR total_supply_units: invalid digit found in string"},
      {"mur supply one above", [](NodeConfig& c) { c.mur.total_supply_units = "105000000000000000000000001"; },
       "MUR total supply must be exactly 105,000,000 MUR"},
      {"mur supply one below", [](NodeConfig& c) { c.mur.total_supply_units = "104999999999999999999999999"; },
       "MUR total supply must be exactly 105,000,000 MUR"},
      {"mur fee text", [](NodeConfig& c) { c.mur.default_fee_units = "0.001"; },
       "invalid MUR default_fee_units: invalid digit found in string"},
      {"mur fee any value", [](NodeConfig& c) { c.mur.default_fee_units = "0"; }, nullptr},
      {"mur address empty", [](NodeConfig& c) { c.mur.protocol_address = ""; },
       "invalid MUR protocol_address: address missing separator"},
      {"mur address foreign", [](NodeConfig& c) { c.mur.protocol_address = kXyzAddress; },
       "invalid MUR protocol_address: address prefix mismatch"},
      {"mur bridge blank", [](NodeConfig& c) { c.mur.bridge_name = " \t "; }, "MUR bridge_name must be set"},
      {"mur rules ignore the feature switch",
       [](NodeConfig& c) {
         // The feature flag has no effect on these rules. The `enabled` field of the [mur] section
         // is what turns them on or off, as the next case shows.
         c.features.mur_native_coin_enabled = false;
         c.mur.decimals = 0;
       },
       "MUR decimals must be 18"},
      {"mur off ignores its settings",
       [](NodeConfig& c) {
         // Several invalid values at once show that no single rule of the section still runs when
         // it is switched off.
         c.mur.enabled = false;
         c.mur.decimals = 0;
         c.mur.activation_height = 0;
         c.mur.total_supply_units = "x";
         c.mur.protocol_address = "";
         c.mur.bridge_name = "";
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so edits do not add up from one case to the next.
    NodeConfig config = base_config();
    c.edit(config);
    // Validation must leave the record as it was. This matters for the loosely written values that
    // it accepts, such as the padded address and "  KNS.dax. ": they are judged in a tidied form
    // but stay in the record as typed.
    const NodeConfig before = config;
    Status status = validate_node_config(config);
    EXPECT_EQ(config, before);
    if (c.error == nullptr) {
      EXPECT_TRUE(status.ok()) << status.error().chain();
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().chain(), c.error);
    }
  }
}

TEST(ValidateNodeConfigTest, RuleOrder) {
  // Each step below holds more than one fault, and the message shows which rule runs first. Bad
  // duty beats bad halving, and once magic is broken as well, the magic error comes ahead of both.
  NodeConfig c = base_config();
  c.mining.duty_cycle_percent = 0;
  c.consensus.subsidy_halving_interval = 0;
  EXPECT_EQ(validate_node_config(c).error().chain(), "invalid duty cycle");
  c.network.magic = "nope";
  EXPECT_EQ(validate_node_config(c).error().chain(), "invalid digit found in string");

  c = base_config();
  // The KNS rules run before the MUR rules, so the marker fault hides the wrong decimals.
  c.kns.marker_output_atoms = 0;
  c.mur.decimals = 0;
  EXPECT_EQ(validate_node_config(c).error().chain(), "kns marker_output_atoms must be non-zero");

  c = base_config();
  // Within the MUR rules the supply is judged before the address.
  c.mur.total_supply_units = "1";
  c.mur.protocol_address = "";
  EXPECT_EQ(validate_node_config(c).error().chain(), "MUR total supply must be exactly 105,000,000 MUR");

  // The lambda returns the Error by value, because the Status it is taken from ends with the call.
  // The comparison below looks at the separate messages: the outer context comes first, then the
  // cause, and chain() joins them with ": ".
  const Error two_levels = [] {
    NodeConfig d = base_config();
    d.kns.protocol_address = kXyzAddress;
    return validate_node_config(d).error();
  }();
  EXPECT_EQ(two_levels.messages(),
            (std::vector<std::string>{"invalid kns protocol_address", "address prefix mismatch"}));
}

// ---- Loading files -------------------------------------------------------

TEST(LoadNodeConfigTest, LoadsAndValidates) {
  TempDir dir;
  const std::string plain = dir.write("plain.toml", kBase);
  auto loaded = load_node_config(plain);
  ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
  EXPECT_EQ(*loaded, base_config());

  // The three bytes are the UTF-8 byte-order mark. At the very start of a file it is skipped, and
  // the record is the same as without it.
  auto with_bom = load_node_config(dir.write("bom.toml", "\xEF\xBB\xBF" + kBase));
  ASSERT_TRUE(with_bom.ok()) << with_bom.error().chain();
  EXPECT_EQ(*with_bom, base_config());

  // Texts stay as written, surrounding spaces included.
  const std::string padded = "\"  " + std::string(kAbcAddress) + "  \"";
  // The spaces pass validation, which trims them for its check, and the loaded record still
  // contains them. Code that uses the address has to expect that.
  auto spaced = load_node_config(dir.write("spaced.toml", set_value(kBase, "kns", "protocol_address", padded)));
  ASSERT_TRUE(spaced.ok()) << spaced.error().chain();
  EXPECT_EQ(spaced->kns.protocol_address, "  " + std::string(kAbcAddress) + "  ");
}

TEST(LoadNodeConfigTest, Failures) {
  TempDir dir;
  const std::string missing = (dir.path() / "missing.toml").string();
  auto r = load_node_config(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "failed to read " + missing + ": No such file or directory (os error 2)");

  // A directory exists but cannot be read as a file. It gets the same "failed to read" context as
  // a missing file, with the system's own text and number for the cause.
  r = load_node_config(dir.path().string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "failed to read " + dir.path().string() + ": Is a directory (os error 21)");

  std::string utf16 = "\xFF\xFE";
  // Writes the header as UTF-16 with the low byte first, a zero byte after each character. The
  // brace form builds a string of two characters; a C string literal would end at the zero. The
  // leading 0xFF cannot occur in valid UTF-8, so the file is refused before any TOML is parsed.
  for (char ch : std::string("[network]\n")) utf16 += std::string{ch, '\0'};
  const std::string utf16_path = dir.write("utf16.toml", utf16);
  r = load_node_config(utf16_path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().messages(),
            (std::vector<std::string>{"failed to read " + utf16_path, "stream did not contain valid UTF-8"}));

  // Syntax errors come from the TOML reader with their position and no context.
  r = load_node_config(dir.write("dup.toml", "[network]\nname = \"a\"\nname = \"b\"\n"));
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().messages().size(), 1U);
  EXPECT_NE(r.error().message().find("at line 3 column"), std::string::npos) << r.error().message();

  // A byte-order mark anywhere but the start is an ordinary character.
  r = load_node_config(dir.write("late_bom.toml", kBase + "\xEF\xBB\xBF"));
  // Here the mark follows the complete base document, so the rest of the text is valid and the
  // mark alone causes the failure.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().messages().size(), 1U);

  // An empty file is valid TOML. It therefore passes the parser and fails on the first required
  // section.
  r = load_node_config(dir.write("empty.toml", ""));
  EXPECT_EQ(r.error().chain(), "missing field `network`");

  // Loading includes validation: a value that reads well but breaks a rule fails here, and the
  // message stands without the file path.
  r = load_node_config(dir.write("duty.toml", set_value(kBase, "mining", "duty_cycle_percent", "0")));
  EXPECT_EQ(r.error().chain(), "invalid duty cycle");
}

// TOML lets a text hold a NUL; a path holding one is refused by name before
// anything is created under the part in front of it.
TEST(LoadNodeConfigTest, APathWithANulIsRefusedNamingItsField) {
  TempDir dir;
  // This is the path up to the NUL. Functions that take C strings would stop there and work on
  // this shorter path, which is why its absence is checked at the end.
  const std::string cut = (dir.path() / "dd").string();
  struct Case {
    std::string section;
    std::string key;
    std::string value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"node", "data_dir", "\"" + cut + "\\u0000zz\"", "node.data_dir contains a NUL character"},
      {"node", "data_dir", "\"\\u0000\"", "node.data_dir contains a NUL character"},
      {"p2p", "peer_file", "\"pb\\u0000.json\"", "p2p.peer_file contains a NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto r = load_node_config(dir.write("nul.toml", set_value(kBase, c.section, c.key, c.value)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(), c.expected);
  }
  // Checked once after the loop: none of the refused loads may have created the directory named by
  // the cut path.
  EXPECT_FALSE(std::filesystem::exists(cut));
}

// ---- Documents the TOML reader must not take ------------------------------

std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Keys and headers of tens of thousands of parts once overflowed the reader's
// stack; they end in a syntax error now, before any record is read.
TEST(ParseNodeConfigTextTest, KeysNestedBeyondTheCapAreRefused) {
  // Built from the constant so that these cases follow a change of the cap. The test that runs the
  // executable spells out 256 and would need editing by hand.
  const std::string too_deep = fmt::format("nest deeper than {} levels", kMaxTomlNesting);
  struct Case {
    std::string head;
    std::string expected;
  };
  // Each way of nesting is covered: dotted keys, headers, array-of-tables headers, dotted keys in
  // an inline table, arrays and inline tables. The last case goes one level over. Its header has
  // kMaxTomlNesting - 1 parts and `b.c` adds two, so with a cap of 256 this gives 255 + 2 = 257.
  const std::vector<Case> cases = {
      {"a" + repeated(".a", 35000) + " = 1\n", too_deep + " at line 1 column"},
      {"[a" + repeated(".a", 50000) + "]\n", too_deep + " at line 1 column"},
      {"[[a" + repeated(".a", 50000) + "]]\n", too_deep + " at line 1 column"},
      {"[x]\nz = { " + repeated("a.", 40000) + "a = 1 }\n", too_deep + " at line 2 column"},
      {"z = " + repeated("[", 100000) + "\n", too_deep + " at line 1 column"},
      {"z = " + repeated("{ a = ", 100000) + "\n", too_deep + " at line 1 column"},
      // The cap counts from the root: a header's parts and a dotted key's add up.
      {"[" + repeated("a.", kMaxTomlNesting - 2) + "a]\nb.c = 1\n", too_deep + " at line 2 column"},
  };
  for (const Case& c : cases) {
    // The heads run to hundreds of thousands of characters, so only the start goes into the trace.
    SCOPED_TRACE(c.head.substr(0, 40));
    auto r = parse_node_config_text(c.head + kBase);
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(r.error().messages().size(), 1U);
    EXPECT_NE(r.error().message().find(c.expected), std::string::npos) << r.error().message();
  }
}

// The reader quotes the input it stopped at; a line end or another control
// character there is written escaped, so that the error stays one line.
TEST(ParseNodeConfigTextTest, ASyntaxErrorQuotingControlCharactersIsOneLine) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The expected texts contain a backslash followed by a letter, two visible characters, where the
  // input has a real line end. With \r\n the quote stops at the carriage return, so the escape
  // shown is \r.
  const std::vector<Case> cases = {
      {"x = fals\n", "saw 'fals\\n'"},
      {"x = fals\r\n", "saw 'fals\\r'"},
      {"x = t\r\n", "\\r"},
      {"x = -in\n", "\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto r = parse_node_config_text(c.text + kBase);
    ASSERT_FALSE(r.ok());
    const std::string& message = r.error().message();
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    EXPECT_NE(message.find(" at line 1 column "), std::string::npos) << message;
    // The cast is needed where char is signed: bytes of 0x80 and above would otherwise be negative
    // and fail the comparison.
    for (const char ch : message) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << message;
  }
}

// A key or table defined twice is a syntax error, whichever of TOML's three
// ways of writing a table came first.
TEST(ParseNodeConfigTextTest, NothingIsDefinedTwice) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"node = { data_dir = \"A\" }\n" + kBase, "cannot redefine existing table 'node' at line 8 column 1"},
      {"node.data_dir = \"A\"\n" + kBase, "cannot redefine existing table 'node' at line 8 column 1"},
      {kBase + "[node]\ndata_dir = \"B\"\n", "cannot redefine existing table 'node'"},
      {"[x]\na.b = 1\n[x.a]\n" + kBase, "cannot redefine existing table 'x.a' at line 3 column 1"},
      {"[x]\na = 1\n[x.a.b]\n" + kBase, "cannot redefine existing key 'x.a.b' as a table at line 3 column 1"},
      {"x = [1]\n[[x]]\n" + kBase, "cannot redefine existing table 'x' at line 2 column 1"},
      {"[[x]]\n[x]\n" + kBase, "cannot redefine existing table 'x' at line 2 column 1"},
      {"[x.y]\n[x]\ny.z = 1\n" + kBase, "cannot redefine existing table 'y.z' by a dotted key at line 3 column 1"},
      {"x = { a = 1 }\nx.b = 2\n" + kBase, "cannot redefine existing table 'x.b' by a dotted key at line 2 column 1"},
      {"x = 1\n\"x\" = 2\n" + kBase, "cannot redefine existing key 'x' at line 2 column 1"},
      {"x = 1\n'x' = 2\n" + kBase, "cannot redefine existing key 'x' at line 2 column 1"},
      {"x = 1\n\"\\u0078\" = 2\n" + kBase, "cannot redefine existing key 'x' at line 2 column 1"},
      // Two marks: only the first one is skipped.
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + kBase, "expected a key, saw byte 0xEF at line 1 column 1"},
      // The reader's message for an hour out of range names the range of hours.
      {kBase + "when = 24:00:00\n", "expected hour between 0 and 23 (inclusive), saw 24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto r = parse_node_config_text(c.text);
    // If a document is accepted after all, the message prints data_dir, which shows which of the
    // two definitions of [node] won. The value is touched only when the check fails.
    ASSERT_FALSE(r.ok()) << "data_dir " << r.value().node.data_dir;
    ASSERT_EQ(r.error().messages().size(), 1U);
    EXPECT_NE(r.error().message().find(c.expected), std::string::npos) << r.error().message();
  }
}

// The check before the reader refuses no valid document: each of these is
// taken by the shape check and by the reader alike.
TEST(TomlShapeTest, ValidDocumentsPass) {
  // These documents sit close to what the other tests refuse: a parent table opened after its
  // child, dotted keys extended by a header, quotes right beside a closing delimiter, brackets and
  // # inside texts, and both kinds of line end. The last three reach the nesting cap exactly. With
  // a cap of 256, the final one is the key `z` plus 255 brackets.
  const std::vector<std::string> documents = {
      "[a.b.c]\n[a]\nx = 1\n",
      "[fruit]\napple.color = \"red\"\napple.taste.sweet = true\n[fruit.apple.texture]\nsmooth = true\n",
      "[[p]]\nname = \"a\"\n[p.sub]\nx = 1\n[[p]]\nname = \"b\"\n[p.sub]\nx = 2\n",
      "[[p]]\n[[p.q]]\nx = 1\n[[p.q]]\nx = 2\n",
      R"(s = """one "" two """")"
      "\n"
      R"(t = '''x '' y'''')"
      "\n"
      R"(u = """\"""")"
      "\n",
      R"(s = "[x] # not a comment" # a comment)"
      "\n"
      R"(t = 'C:\path\')"
      "\n"
      R"(u = "a \" b")"
      "\n",
      "d = 1979-05-27 07:32:00Z\nt = 07:32:00\no = 1979-05-27T00:32:00.999999-07:00\nl = 1979-05-27\n",
      "a = [\n  1, # one\n  2,\n]\nb = [[1, 2], [\"x\", 'y'], []]\n",
      "p = { x = 1, y = { z = [1, { w = 2 }] } }\nq = {}\n",
      "n = -1_000\nf = +1.5e-3\nh = 0xDEAD\no = 0o17\nb = 0b101\ni = -inf\nx = nan\nt = true\n",
      "[x]\r\na = 1\r\n\r\n[y]\r\nb = 2\r\n",
      "\"a.b\" = 1\na.b = 2\na . c = 3\n'x y' = 4\n\"\" = 5\n",
      "a.b = 1\na.c = 2\n[z]\na.b = 3\n",
      "m = \"\"\"\nline one\nline two \\\n  continued\n\"\"\"\n[after]\nx = 1\n",
      "[" + repeated("a.", kMaxTomlNesting - 1) + "a]\n",
      "[" + repeated("a.", kMaxTomlNesting - 2) + "a]\nb = 1\n",
      "z = " + repeated("[", kMaxTomlNesting - 1) + repeated("]", kMaxTomlNesting - 1) + "\n",
  };
  for (const std::string& doc : documents) {
    SCOPED_TRACE(doc.substr(0, 60));
    // Both checks run on each document. A failure of the shape check alone means it is too strict,
    // while a failure of the library as well means that the document in the list is wrong.
    Status shape = check_toml_shape(doc);
    EXPECT_TRUE(shape.ok()) << shape.error().chain();
    try {
      (void)toml::parse(doc);
    } catch (const toml::parse_error& e) {
      ADD_FAILURE() << "the reader refuses it too: " << e.description();
    }
  }
}

// ---- Shipped configuration files -----------------------------------------

NodeConfig load_shipped(const std::string& name) {
  // The path starts from the source directory, so the test does not depend on where it is run.
  auto r = load_node_config(std::string(DAX_SOURCE_DIR) + "/config/" + name);
  EXPECT_TRUE(r.ok()) << name << ": " << r.error().chain();
  // A file that fails to load is already recorded as a failure above. The empty record lets the
  // calling test go on without reading the value of a failed result.
  return r.ok() ? *r : NodeConfig{};
}

TEST(ShippedConfigTest, EveryFileLoadsAndTheNetworksAreDistinct) {
  // A set drops duplicates, so a size of 4 after four files means that no two of them share the
  // value. A size of 3 would mean that two networks had the same port or data directory.
  std::set<std::string> names, magics, prefixes, dirs;
  std::set<std::uint16_t> ports;
  std::set<std::uint32_t> genesis_times;
  for (const char* file : {"regtest.toml", "regtest-lan.toml", "testnet.toml", "mainnet.toml"}) {
    SCOPED_TRACE(file);
    const NodeConfig c = load_shipped(file);
    EXPECT_TRUE(c.kns.enabled);
    EXPECT_TRUE(c.mur.enabled && c.features.mur_native_coin_enabled);
    EXPECT_NE(c.mur.activation_height, 0U);
    names.insert(c.network.name);
    magics.insert(c.network.magic);
    prefixes.insert(c.network.address_prefix);
    dirs.insert(c.node.data_dir);
    ports.insert(c.network.default_port);
    genesis_times.insert(c.consensus.genesis_time);
  }
  EXPECT_EQ(names, (std::set<std::string>{"regtest", "regtest-lan", "testnet", "mainnet"}));
  EXPECT_EQ(magics.size(), 4U);
  EXPECT_EQ(prefixes.size(), 4U);
  EXPECT_EQ(dirs.size(), 4U);
  EXPECT_EQ(ports.size(), 4U);
  EXPECT_EQ(genesis_times.size(), 4U);

  const NodeConfig regtest = load_shipped("regtest.toml");
  EXPECT_EQ(regtest.consensus.pow_bits, "0x207fffff");
  EXPECT_EQ(regtest.node.data_dir, "data/regtest");
  // The plain regtest file listens on the loopback address, so other machines cannot reach it. The
  // LAN variant below listens on all interfaces.
  EXPECT_EQ(regtest.p2p.bind.rfind("127.0.0.1:", 0), 0U);
  EXPECT_TRUE(regtest.wallet.plaintext_keys_allowed);
  const NodeConfig lan = load_shipped("regtest-lan.toml");
  EXPECT_EQ(lan.p2p.bind.rfind("0.0.0.0:", 0), 0U);
}

// The public networks carry what the pre-launch checks demand of them.
TEST(ShippedConfigTest, PublicNetworksCarryTheLaunchValues) {
  const NodeConfig testnet = load_shipped("testnet.toml");
  const NodeConfig mainnet = load_shipped("mainnet.toml");
  // The values in this loop must hold for both public networks; what differs between them is
  // checked after it.
  for (const NodeConfig* c : {&testnet, &mainnet}) {
    SCOPED_TRACE(c->network.name);
    // This cap fits the subsidy and interval checked below. 500000000 atoms over 2100000 blocks
    // make 1050000000000000, and a subsidy that halves after each such span adds up to less than
    // twice that, 2100000000000000.
    EXPECT_EQ(c->consensus.max_money_atoms, 2100000000000000ULL);
    EXPECT_EQ(c->consensus.initial_subsidy_atoms, 500000000ULL);
    EXPECT_EQ(c->consensus.target_spacing_secs, 60U);
    EXPECT_EQ(c->consensus.subsidy_halving_interval, 2100000ULL);
    EXPECT_NE(c->consensus.difficulty_adjustment_interval, 0U);
    EXPECT_GE(c->consensus.difficulty_max_adjustment_factor, 2U);
    EXPECT_EQ(c->kns.max_label_chars, 32);
    EXPECT_EQ(c->kns.protocol_name, "kns.dax");
    EXPECT_TRUE(c->p2p.enabled);
    EXPECT_NE(c->p2p.max_inbound_peers, 0U);
    EXPECT_NE(c->p2p.max_outbound_peers, 0U);
    EXPECT_GE(c->p2p.max_message_bytes, 1048576U);
    EXPECT_EQ(c->mur.total_supply_units, "105000000000000000000000000");
    // Neither file names a bootnode, so an entry added to one of them fails here until this check
    // is changed with it.
    EXPECT_TRUE(c->p2p.bootnodes.empty());
  }
  EXPECT_EQ(testnet.network.default_port, 18444);
  EXPECT_NE(testnet.kns.activation_height, 0U);
  // The activation height is compared exactly, here and for mainnet, so moving it in the file also
  // means changing the test.
  EXPECT_EQ(testnet.mur.activation_height, 3365U);

  EXPECT_EQ(mainnet.network.default_port, 17444);
  // Mainnet is held to stricter settings than the regtest file: no plaintext wallet keys, RPC off
  // unless an operator turns it on, and a coinbase maturity of at least 100 blocks.
  EXPECT_FALSE(mainnet.wallet.plaintext_keys_allowed);
  EXPECT_GE(mainnet.consensus.coinbase_maturity, 100U);
  EXPECT_FALSE(mainnet.rpc.enabled);
  EXPECT_GE(mainnet.kns.activation_height, 500U);
  EXPECT_EQ(mainnet.mur.activation_height, 5555U);
}

}  // namespace
}  // namespace dax

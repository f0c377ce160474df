/*
 * Checks how chain records are written as JSON and read back, and pins the exact wording and
 * position of read errors. Two hand-written texts of one small block, compact and indented, are
 * the reference: the writer must produce them byte for byte, the readers must turn them back into
 * the block, and the indented one is also damaged to provoke errors. error_of runs a reader over a
 * whole document and reduces the outcome to one string, so rows of text and expected message can
 * be checked in a loop. The last test drives the same readers from an already parsed value, where
 * messages carry no position.
 */
#include <gtest/gtest.h>

#include <string>

#include "chain/chain_json.hpp"
#include "util/hex.hpp"

namespace dax {
namespace {

// The block texts below are built from this string and kAb during static initialization, which
// runs from top to bottom within a source file, so both must stay above them.
const std::string kZeros(64, '0');
const std::string kAb = [] {
  std::string s;
  for (int i = 0; i < 32; ++i) s += "ab";
  return s;
}();

// The hash whose text is kAb. With 32 equal bytes it reads the same forwards and backwards, so
// comparisons with it do not depend on byte order.
Hash256 ab_hash() {
  Hash256 h;
  h.fill(0xAB);
  return h;
}

Block small_block() {
  Block b;
  b.header.version = 1;
  b.header.merkle_root = ab_hash();
  b.header.time = 1700000000;
  b.header.bits = 486604799;
  b.header.nonce = 42;
  // Version and locktime keep their defaults, which the reference texts spell out as 1 and 0.
  Transaction tx;
  tx.inputs.push_back(TxIn{null_outpoint(), Bytes{1, 0}, 0xFFFFFFFF});
  // 5000000000 is above the 32-bit maximum of 4294967295, so a value cut to 32 bits would show.
  tx.outputs.push_back(TxOut{5000000000, Bytes{118, 169}});
  b.transactions.push_back(tx);
  return b;
}

const std::string kCompactBlock =
    R"({"header":{"version":1,"prev_block_hash":")" + kZeros + R"(","merkle_root":")" + kAb +
    R"(","time":1700000000,"bits":486604799,"nonce":42},"transactions":[{"version":1,"inputs":[)"
    R"({"previous_output":{"txid":")" +
    kZeros +
    R"(","vout":4294967295},"signature_script":[1,0],"sequence":4294967295}],)"
    R"("outputs":[{"value":5000000000,"script_pubkey":[118,169]}],"locktime":0}]})";

// Line breaks and spaces inside the raw strings are part of the expected text, so re-indenting
// them breaks the test. The text has 38 lines and no final newline, and the position test further
// down depends on that layout.
const std::string kIndentedBlock = R"({
  "header": {
    "version": 1,
    "prev_block_hash": ")" + kZeros +
                                   R"(",
    "merkle_root": ")" + kAb + R"(",
    "time": 1700000000,
    "bits": 486604799,
    "nonce": 42
  },
  "transactions": [
    {
      "version": 1,
      "inputs": [
        {
          "previous_output": {
            "txid": ")" + kZeros + R"(",
            "vout": 4294967295
          },
          "signature_script": [
            1,
            0
          ],
          "sequence": 4294967295
        }
      ],
      "outputs": [
        {
          "value": 5000000000,
          "script_pubkey": [
            118,
            169
          ]
        }
      ],
      "locktime": 0
    }
  ]
})";

// T is deduced from the reader's return type, so callers name just the reader.
template <class T>
Result<T> read_text(std::string_view text, Result<T> (*read)(json::Reader&)) {
  return json::read_document<T>(text, read);
}

// Gives "ok" on success, so a table can mix accepted and refused texts.
template <class T>
std::string error_of(std::string_view text, Result<T> (*read)(json::Reader&)) {
  auto r = read_text(text, read);
  return r.ok() ? std::string("ok") : r.error().message();
}

TEST(ChainJsonTest, WritesBothLayoutsByteForByte) {
  Block b = small_block();
  // Comparing text also pins field order and spacing, which a round trip alone would not notice.
  EXPECT_EQ(to_json_text(b, json::Layout::Compact), kCompactBlock);
  EXPECT_EQ(to_json_text(b, json::Layout::Indented), kIndentedBlock);
  EXPECT_EQ(read_text(kCompactBlock, read_block_json).value(), b);
  EXPECT_EQ(read_text(kIndentedBlock, read_block_json).value(), b);
}

TEST(ChainJsonTest, RecordsRoundTrip) {
  Block b = small_block();
  Transaction spend;
  spend.version = 2;
  spend.locktime = 0xFFFFFFFF;
  spend.inputs.push_back(TxIn{OutPoint{ab_hash(), 7}, Bytes{}, 0});
  spend.inputs.push_back(TxIn{OutPoint{Hash256{}, 0}, Bytes(107, 0xFF), 5});
  // UINT64_MAX has no exact double, so this value survives only if integers are kept as integers
  // on both ways.
  spend.outputs.push_back(TxOut{UINT64_MAX, Bytes{}});
  b.transactions.push_back(spend);
  Transaction empty;  // no inputs, no outputs
  b.transactions.push_back(empty);
  for (auto layout : {json::Layout::Compact, json::Layout::Indented}) {
    EXPECT_EQ(read_text(to_json_text(b, layout), read_block_json).value(), b);
    EXPECT_EQ(read_text(to_json_text(b.header, layout), read_block_header_json).value(), b.header);
    CoinRecord coin{TxOut{1, Bytes{0x76}}, 12, true};
    EXPECT_EQ(read_text(to_json_text(coin, layout), read_coin_record_json).value(), coin);
  }
  EXPECT_EQ(to_json_text(empty, json::Layout::Compact), R"({"version":1,"inputs":[],"outputs":[],"locktime":0})");
  // Empty arrays stay "[]" on one line even in the indented layout.
  EXPECT_EQ(to_json_text(empty, json::Layout::Indented),
            "{\n  \"version\": 1,\n  \"inputs\": [],\n  \"outputs\": [],\n  \"locktime\": 0\n}");
  EXPECT_EQ(to_json_text(CoinRecord{TxOut{0, {}}, 0, false}, json::Layout::Compact),
            R"({"tx_out":{"value":0,"script_pubkey":[]},"height":0,"is_coinbase":false})");
}

TEST(ChainJsonTest, HashTexts) {
  std::string upper(64, 'A');
  Hash256 aa;
  aa.fill(0xAA);
  EXPECT_EQ(parse_hash_hex(upper).value(), aa);
  EXPECT_EQ(parse_hash_hex(" \t" + kAb + "\u3000").value(), ab_hash());
  // Digits are counted after trimming: 62 make 31 bytes and 66 make 33, both the wrong size, while
  // 63 are reported as odd before the size matters. Positions also start after trimming, so the
  // 'g' at index 2 of " 0g" is at position 1. A non-ASCII character is reported by its first byte
  // taken as a code point: 0xC3 becomes U+00C3, which is c3 83 in UTF-8.
  const std::pair<std::string, std::string> errors[] = {
      {std::string(62, '0'), "expected 32-byte hash"},
      {std::string(66, '0'), "expected 32-byte hash"},
      {"", "expected 32-byte hash"},
      {std::string(63, '0'), "Odd number of digits"},
      {"zz" + std::string(62, '0'), "Invalid character 'z' at position 0"},
      {" 0g" + std::string(62, '0'), "Invalid character 'g' at position 1"},
      {"\xc3\xa9" + std::string(62, '0'), "Invalid character '\xc3\x83' at position 0"},
  };
  for (const auto& [text, message] : errors) EXPECT_EQ(parse_hash_hex(text).error().message(), message) << text;

  // Within a record the message takes the position where the record's end
  // leaves the reader.
  std::string outpoint = R"({"txid":")" + std::string(62, '0') + R"(","vout":1})";
  EXPECT_EQ(error_of(outpoint, read_outpoint_json), "expected 32-byte hash at line 1 column 72");
  outpoint = R"({"vout":1,"txid":" )" + std::string(63, '0') + "\"\n}";
  EXPECT_EQ(error_of(outpoint, read_outpoint_json), "Odd number of digits at line 2 column 1");
  // Read back, the upper-case and padded text is written in lower case.
  outpoint = R"({"txid":"  )" + std::string(64, 'F') + R"( ","vout":3})";
  EXPECT_EQ(to_json_text(read_text(outpoint, read_outpoint_json).value(), json::Layout::Compact),
            R"({"txid":")" + std::string(64, 'f') + R"(","vout":3})");
  EXPECT_EQ(error_of(R"({"txid":5,"vout":3})", read_outpoint_json),
            "invalid type: integer `5`, expected a string at line 1 column 9");
}

TEST(ChainJsonTest, RecordMessages) {
  const std::string txid = "\"" + kZeros + "\"";
  struct Case {
    std::string text;
    std::string error;
  };
  // The quoted txid is 66 characters, so the first text ends at column 8 + 66 + 1 = 75, where the
  // missing field is noticed. A duplicate is reported at the end of the second key, before its
  // value is read. Names are case-sensitive: "Vout" is skipped as unknown, so `vout` is missing.
  // An array in field order is accepted as a record too. A number out of range is reported at its
  // last digit.
  const Case outpoints[] = {
      {R"({"txid":)" + txid + "}", "missing field `vout` at line 1 column 75"},
      {R"({"vout":1,"vout":2,"txid":)" + txid + "}", "duplicate field `vout` at line 1 column 16"},
      {R"({"Vout":1,"txid":)" + txid + "}", "missing field `vout` at line 1 column 84"},
      {"[" + txid + ",3]", "ok"},
      {"[" + txid + "]", "invalid length 1, expected struct OutPoint with 2 elements at line 1 column 68"},
      {"[" + txid + ",3,4]", "trailing characters at line 1 column 71"},
      {"5", "invalid type: integer `5`, expected struct OutPoint at line 1 column 1"},
      {"\"" + kZeros + ":0\"",
       "invalid type: string \"" + kZeros + ":0\", expected struct OutPoint at line 1 column 68"},
      {R"({"txid":)" + txid + R"(,"vout":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 84"},
      {R"({"txid":)" + txid + R"(,"vout":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 92"},
      {R"({"txid":)" + txid + R"(,"vout":1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 85"},
  };
  for (const Case& c : outpoints) EXPECT_EQ(error_of(c.text, read_outpoint_json), c.error) << c.text;

  // An unknown field is skipped together with its nested value. 18446744073709551615 is the
  // largest u64; one more is refused with its digits intact in the message. Scripts are arrays of
  // numbers from 0 to 255, not hex strings.
  const Case outputs[] = {
      {R"({"value":1,"memo":{"a":[1,2,{"b":null}]},"script_pubkey":[]})", "ok"},
      {R"({"value":18446744073709551615,"script_pubkey":[0,255]})", "ok"},
      {R"({"value":18446744073709551616,"script_pubkey":[]})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 29"},
      {R"({"value":1,"script_pubkey":"76a9"})",
       "invalid type: string \"76a9\", expected a sequence at line 1 column 33"},
      {R"({"value":1,"script_pubkey":[256]})", "invalid value: integer `256`, expected u8 at line 1 column 31"},
      {R"({"value":1,"script_pubkey":[-1]})", "invalid value: integer `-1`, expected u8 at line 1 column 30"},
      {R"({"value":1,"script_pubkey":["1"]})", "invalid type: string \"1\", expected u8 at line 1 column 31"},
      {R"({"value":"1","script_pubkey":[]})", "invalid type: string \"1\", expected u64 at line 1 column 12"},
      {R"([1,[7]])", "ok"},
  };
  for (const Case& c : outputs) EXPECT_EQ(error_of(c.text, read_txout_json), c.error) << c.text;

  EXPECT_EQ(error_of(R"({"tx_out":[1,[]],"height":1,"is_coinbase":1})", read_coin_record_json),
            "invalid type: integer `1`, expected a boolean at line 1 column 43");
  EXPECT_EQ(error_of(R"({"tx_out":[1,[]],"height":1,"is_coinbase":"true"})", read_coin_record_json),
            "invalid type: string \"true\", expected a boolean at line 1 column 48");
  // The inner record reports its own length at its own closing bracket, column 13, not at the end
  // of the outer record.
  EXPECT_EQ(error_of(R"({"tx_out":[1],"height":1,"is_coinbase":true})", read_coin_record_json),
            "invalid length 1, expected struct TxOut with 2 elements at line 1 column 13");
  EXPECT_EQ(error_of(R"([1,2])", read_block_json),
            "invalid type: integer `1`, expected struct BlockHeader at line 1 column 2");
  EXPECT_EQ(error_of(R"({"header":null})", read_block_json),
            "invalid type: null, expected struct BlockHeader at line 1 column 14");
  // For a map or sequence of the wrong type the column is that of the character before the
  // bracket, here the colon at 22, whereas a wrong scalar is reported at its last character.
  EXPECT_EQ(error_of(R"({"version":1,"inputs":{},"outputs":[],"locktime":0})", read_transaction_json),
            "invalid type: map, expected a sequence at line 1 column 22");
  EXPECT_EQ(error_of(R"([1,[],[]])", read_transaction_json),
            "invalid length 3, expected struct Transaction with 4 elements at line 1 column 9");
  EXPECT_EQ(error_of(R"([[[],0],[],1])", read_txin_json),
            "invalid type: sequence, expected a string at line 1 column 2");
}

TEST(ChainJsonTest, ErrorPositionsInTheIndentedLayout) {
  std::string text = kIndentedBlock;
  text.replace(text.find("486604799"), 9, "\"486604799\"");
  EXPECT_EQ(error_of(text, read_block_json), "invalid type: string \"486604799\", expected u32 at line 7 column 23");
  text = kIndentedBlock;
  text.replace(text.find("\"sequence\""), 10, "\"sequence\": 1,\n          \"sequence\"");
  EXPECT_EQ(error_of(text, read_block_json), "duplicate field `sequence` at line 24 column 20");
  text = kIndentedBlock;
  text.replace(text.find(",\n      \"locktime\": 0"), 21, "");
  EXPECT_EQ(error_of(text, read_block_json), "missing field `locktime` at line 35 column 5");
  EXPECT_EQ(error_of(kIndentedBlock + "\n  x", read_block_json), "trailing characters at line 39 column 3");
  EXPECT_EQ(error_of(kIndentedBlock.substr(0, 200), read_block_json), "EOF while parsing a string at line 5 column 75");
}

TEST(ChainJsonTest, GatheredRecordsReadAlike) {
  json::Value v = json::parse(kCompactBlock).value();
  json::Reader tree(v);
  EXPECT_EQ(read_block_json(tree).value(), small_block());

  json::Value bad = json::parse(R"({"txid":")" + std::string(63, '0') + R"(","vout":1})").value();
  json::Reader bad_tree(bad);
  EXPECT_EQ(read_outpoint_json(bad_tree).error().message(), "Odd number of digits");
  // The same three elements as text stop at the third with "trailing characters"; a parsed value
  // knows its length, so the message counts them.
  json::Value extra = json::parse("[\"" + kZeros + "\",1,2]").value();
  json::Reader extra_tree(extra);
  EXPECT_EQ(read_outpoint_json(extra_tree).error().message(), "invalid length 3, expected 2 elements in sequence");
}

}  // namespace
}  // namespace dax

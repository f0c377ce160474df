/*
 * Pins the JSON form of peer messages from both sides: the text the writer produces, what the
 * reader accepts or refuses, and the words of each refusal. Sample records and their JSON texts
 * are built separately and compared, so neither writer nor reader is checked only against the
 * other. Later tests hold the fast reader of chain pages to the exact reader, which sets the
 * standard: a page the fast one takes must read the same, and other forms are left to the exact
 * one. The last test covers the escaping and bounding of peer text before it is printed.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "chain/records.hpp"
#include "p2p/wire/peer_text.hpp"
#include "p2p/wire/wire_message.hpp"
#include "support/json_edits.hpp"

namespace dax::p2p {
namespace {

// These two come before the JSON texts below because those are built from them, and
// namespace-scope strings in one source file are initialised in the order they are written.
const std::string kZeros(64, '0');
const std::string kOnes(64, '1');

// One input and one output, matching kTxText field by field. The input's sequence is not set here,
// so the 4294967295 in that text also pins the default of TxIn.
Transaction sample_tx() {
  Transaction tx;
  tx.version = 1;
  TxIn in;
  in.previous_output = null_outpoint();
  in.signature_script = {1, 2};
  tx.inputs.push_back(in);
  tx.outputs.push_back(TxOut{50, {118, 169}});
  return tx;
}

// A change to any value here needs the same change in kHeaderText. The merkle root's 32 bytes of
// 0x11 print as 64 ones, which is kOnes, and bits 0x207fffff prints in decimal as 545259519.
// prev_block_hash keeps its default, expected as kZeros.
dax::Block sample_block() {
  dax::Block b;
  b.header.version = 1;
  b.header.merkle_root.fill(0x11);
  b.header.time = 5;
  b.header.bits = 0x207fffff;
  b.header.nonce = 7;
  b.transactions.push_back(sample_tx());
  return b;
}

// Written by hand rather than by the writer, so that a mistake shared by writer and reader still
// shows. Scripts are arrays of byte numbers, while hashes are hex strings.
const std::string kTxText = R"({"version":1,"inputs":[{"previous_output":{"txid":")" + kZeros +
                            R"(","vout":4294967295},"signature_script":[1,2],"sequence":4294967295}],)"
                            R"("outputs":[{"value":50,"script_pubkey":[118,169]}],"locktime":0})";
const std::string kHeaderText = R"({"version":1,"prev_block_hash":")" + kZeros + R"(","merkle_root":")" + kOnes +
                                R"(","time":5,"bits":545259519,"nonce":7})";
// Ends with the block's own closing brace, which later tests rely on when they insert a member
// just before it.
const std::string kBlockText = R"({"header":)" + kHeaderText + R"(,"transactions":[)" + kTxText + "]}";

// Filled by position, so the order of values must follow the fields of P2PObservedPeer.
// listen_addr is left empty to show that an empty text is written as "" and not dropped.
P2PObservedPeer sample_peer() { return {"00ff", "10.1.2.3:5", "", 9, kOnes, "/ua/", "miner", "rdax1x", 1700000000}; }

// The text is the exact compact form: it is what the writer must give for the message and what the
// reader must turn back into it.
struct CatalogueCase {
  WireMessage message;
  std::string text;
};

// Entries stand in the order of the alternatives of WireMessage, since the test compares each
// entry's position with the variant's index. A new message type needs its entry at the matching
// place and a new total in that test.
std::vector<CatalogueCase> catalogue() {
  const std::string peer_text = R"({"node_id":"00ff","observed_addr":"10.1.2.3:5","listen_addr":"","height":9,)"
                                R"("tip_hash":")" +
                                kOnes +
                                R"(","user_agent":"/ua/","role":"miner","miner_address":"rdax1x",)"
                                R"("last_seen_unix":1700000000})";
  // Several entries sit at the ends of their ranges: height 4294967295 is the largest u32 and
  // nonce 18446744073709551615 the largest u64, which a reader going through a double would round.
  return {
      {wire::Version{2, "regtest", "0xdaa3c0de", "/DAX Doza:1.2.0/", 3, kOnes, "1f", kZeros, "127.0.0.1:19444",
                     "abcdef0123456789", "node", ""},
       R"({"type":"version","protocol":2,"network":"regtest","magic":"0xdaa3c0de","user_agent":"/DAX Doza:1.2.0/",)"
       R"("height":3,"tip_hash":")" +
           kOnes + R"(","work":"1f","genesis_hash":")" + kZeros +
           R"(","listen_addr":"127.0.0.1:19444","node_id":"abcdef0123456789","role":"node","miner_address":""})"},
      {wire::Inv{4294967295u, kZeros, "0"},
       R"({"type":"inv","height":4294967295,"tip_hash":")" + kZeros + R"(","work":"0"})"},
      {wire::GetHeaders{7}, R"({"type":"get_headers","from_height":7})"},
      {wire::Headers{{IndexedHeader{0, kOnes, sample_block().header}}},
       R"({"type":"headers","headers":[{"height":0,"hash":")" + kOnes + R"(","header":)" + kHeaderText + "}]}"},
      {wire::GetChain{0}, R"({"type":"get_chain","from_height":0})"},
      {wire::Chain{5, {sample_block()}}, R"({"type":"chain","start_height":5,"blocks":[)" + kBlockText + "]}"},
      {wire::Block{sample_block()}, R"({"type":"block","block":)" + kBlockText + "}"},
      {wire::Tx{sample_tx()}, R"({"type":"tx","tx":)" + kTxText + "}"},
      {wire::GetMempool{}, R"({"type":"get_mempool"})"},
      {wire::Mempool{{sample_tx(), sample_tx()}}, R"({"type":"mempool","txs":[)" + kTxText + "," + kTxText + "]}"},
      {wire::GetAddr{}, R"({"type":"get_addr"})"},
      {wire::Addr{{"198.51.100.4:17444", "[::1]:1"}}, R"({"type":"addr","addrs":["198.51.100.4:17444","[::1]:1"]})"},
      {wire::GetPeerList{}, R"({"type":"get_peer_list"})"},
      {wire::PeerList{{sample_peer()}}, R"({"type":"peer_list","peers":[)" + peer_text + "]}"},
      {wire::Ping{18446744073709551615u}, R"({"type":"ping","nonce":18446744073709551615})"},
      {wire::Pong{0}, R"({"type":"pong","nonce":0})"},
      // Control bytes are escaped, so no raw line feed can split a message;
      // "/", DEL and non-ASCII text go out as they are.
      {wire::Reject{"bad\n\"x\"\\\t\x01/\x7f\xc3\xa9"},
       "{\"type\":\"reject\",\"reason\":\"bad\\n\\\"x\\\"\\\\\\t\\u0001/\x7f\xc3\xa9\"}"},
  };
}

TEST(WireMessageTest, CatalogueWritesExactCompactTextAndReadsBack) {
  auto cases = catalogue();
  // Without this count, a missing last entry would go unnoticed, because the index check in the
  // loop covers only the entries that are present.
  ASSERT_EQ(cases.size(), 17u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.message.index(), i);
    EXPECT_EQ(write_wire_message_json(c.message), c.text);
    // The overload with an output string must add to what the string holds, not replace it; the
    // leading "x" would vanish if it cleared the string first.
    std::string appended = "x";
    write_wire_message_json(c.message, appended);
    EXPECT_EQ(appended, "x" + c.text);
    // The line ending is left on the text here, so the reader must treat a trailing CR LF as plain
    // white space.
    auto back = read_wire_message_json(c.text + "\r\n");
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back.value(), c.message);
  }
  // The 19 bytes are the braces, "type" with its quotes (6), the colon and "get_addr" with its
  // quotes (10): 2 + 6 + 1 + 10.
  EXPECT_EQ(write_wire_message_json(wire::GetAddr{}).size(), 19u);
}

TEST(WireMessageTest, ReaderIsLenientWhereTheFormAllows) {
  struct Case {
    std::string text;
    WireMessage expected;
  };
  // Differs from kHeaderText in two ways a reader must accept: hex digits in upper case and an
  // unknown member holding a nested value.
  const std::string upper_header = R"({"version":1,"prev_block_hash":")" + std::string(64, 'A') +
                                   R"(","merkle_root":")" + kOnes +
                                   R"(","time":5,"bits":545259519,"nonce":7,"extra":[{}]})";
  dax::Block upper = sample_block();
  // Each pair "AA" decodes to the byte 0xAA, so the 64 letters become 32 such bytes.
  upper.header.prev_block_hash.fill(0xAA);
  const Case cases[] = {
      // "type" anywhere, extra members of any valid value ignored at every level.
      {R"({"nonce":5,"type":"ping"})", wire::Ping{5}},
      {R"( {"type":"get_addr","x":[1,{"a":null}],"y":"z","x":2} )", wire::GetAddr{}},
      {R"({"type":"get_mempool","nonce":"not a number"})", wire::GetMempool{}},
      {R"({"type":"block","block":{"transactions":[],"header":)" + upper_header + "}}",
       wire::Block{dax::Block{upper.header, {}}}},
      // Texts that carry hashes are not decoded: upper case stays upper case.
      {R"({"type":"inv","height":1,"tip_hash":"ABC","work":"ff"})", wire::Inv{1, "ABC", "ff"}},
      // Positional forms, nested records included.
      {R"(["ping",5])", wire::Ping{5}},
      {R"(["get_addr"])", wire::GetAddr{}},
      {R"(["get_chain",4294967295])", wire::GetChain{4294967295u}},
      {R"(["block",[)" + kHeaderText + ",[]]]", wire::Block{dax::Block{sample_block().header, {}}}},
      {R"({"type":"reject","reason":"\u00e9\ud83d\ude00"})", wire::Reject{"\xc3\xa9\xf0\x9f\x98\x80"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_wire_message_json(c.text);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value(), c.expected);
  }
  // Entry 3 is the block read from upper-case hex. Header hashes are decoded to bytes, so writing
  // it again gives lower case; moving the cases about would make this look at another message.
  EXPECT_EQ(write_wire_message_json(cases[3].expected).find('A'), std::string::npos);
}

// Tags are listed in the same order as the catalogue. Two unknown-variant cases share this list,
// one for a wrong case of letters and one for an empty tag.
std::string all_tags() {
  return "one of `version`, `inv`, `get_headers`, `headers`, `get_chain`, `chain`, `block`, `tx`, `get_mempool`, "
         "`mempool`, `get_addr`, `addr`, `get_peer_list`, `peer_list`, `ping`, `pong`, `reject`";
}

TEST(WireMessageTest, ReaderMessagesAndPositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      // Faults of the JSON text carry the position.
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"GET / HTTP/1.1\r\n", "expected value at line 1 column 1"},
      {R"({"type":"get_addr"}{"type":"get_addr"})", "trailing characters at line 1 column 20"},
      {R"({"type":"ping","nonce":1)", "EOF while parsing an object at line 1 column 24"},
      {R"({"type":"ping","nonce":1,})", "trailing comma at line 1 column 26"},
      {R"({"type":"ping" "nonce":1})", "expected `,` or `}` at line 1 column 16"},
      {R"({"type":"ping",nonce:1})", "key must be a string at line 1 column 16"},
      {R"({"type":"reject","reason":"\q"})", "invalid escape at line 1 column 29"},
      {"{\"type\":\"reject\",\"reason\":\"\xff\"}", "invalid unicode code point at line 1 column 29"},
      {"{\"type\":\"reject\",\"reason\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"("ping")", "invalid type: string \"ping\", expected internally tagged enum WireMessage at line 1 column 6"},
      {"null", "invalid type: null, expected internally tagged enum WireMessage at line 1 column 4"},
      {R"({"nonce":1})", "missing field `type` at line 1 column 11"},
      {R"({"type":"ping","type":"ping","nonce":1})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":7})", "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
      {R"({"type":"Ping","nonce":1})", "unknown variant `Ping`, expected " + all_tags() + " at line 1 column 14"},
      {R"({"type":"","nonce":1})", "unknown variant ``, expected " + all_tags() + " at line 1 column 10"},
      // Faults of the variant's members carry none.
      {R"({"type":"ping"})", "missing field `nonce`"},
      {R"({"type":"ping","nonce":1,"nonce":2})", "duplicate field `nonce`"},
      {R"({"type":"get_chain","from_height":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"get_chain","from_height":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"get_chain","from_height":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"type":"get_chain","from_height":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"type":"get_chain","from_height":"5"})", "invalid type: string \"5\", expected u32"},
      {R"({"type":"ping","nonce":18446744073709551616})",
       "invalid value: integer `18446744073709551616`, expected u64"},
      {R"({"type":"reject","reason":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"addr","addrs":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"addr","addrs":["a",true]})", "invalid type: boolean `true`, expected a string"},
      {R"({"type":"block","block":1})", "invalid type: integer `1`, expected struct Block"},
      {R"({"type":"headers","headers":[null]})", "invalid type: null, expected struct IndexedHeader"},
      {R"({"type":"peer_list","peers":[{}]})", "missing field `node_id`"},
      {R"({"type":"tx","tx":{"version":1,"inputs":[],"outputs":[{"value":1,"script_pubkey":[256]}],"locktime":0}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"type":"block","block":{"header":{"version":1,"prev_block_hash":"abc","merkle_root":")" + kOnes +
           R"(","time":5,"bits":1,"nonce":7},"transactions":[]}})",
       "Odd number of digits"},
      {R"(["ping"])", "invalid length 0, expected struct variant WireMessage::Ping with 1 element"},
      {R"(["ping",5,6])", "invalid length 2, expected 1 element in sequence"},
      {R"(["version",2])", "invalid length 1, expected struct variant WireMessage::Version with 12 elements"},
      {R"(["get_addr",1])", "invalid length 1, expected 0 elements in sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_wire_message_json(c.text);
    ASSERT_FALSE(r.ok());
    // Compares the whole message, so a change of wording or of position fails as surely as a wrong
    // verdict.
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(WireMessageTest, ListsPastTheirLimitsAreReadButNotKept) {
  WireListLimits limits;
  // Headers are cut from the front and the other lists from the back: of heights 1 to 4 the last
  // two, 3 and 4, stay, whereas blocks and transactions keep their first two.
  limits.last_headers = 2;
  limits.blocks = 2;
  limits.block_txs = 2;
  dax::Block four = sample_block();
  four.transactions.assign(4, sample_tx());
  dax::Block two = four;
  two.transactions.resize(2);

  // Binding a reference to a member of the temporary block keeps the whole block alive until the
  // end of the test, so h stays valid in the uses below.
  const BlockHeader& h = sample_block().header;
  auto headers = read_wire_message_json(
      write_wire_message_json(wire::Headers{{{1, "a", h}, {2, "b", h}, {3, "c", h}, {4, "d", h}}}), limits);
  ASSERT_TRUE(headers.ok()) << headers.error().message();
  EXPECT_EQ(headers.value(), WireMessage(wire::Headers{{{3, "c", h}, {4, "d", h}}}));

  auto block = read_wire_message_json(write_wire_message_json(wire::Block{four}), limits);
  ASSERT_TRUE(block.ok()) << block.error().message();
  EXPECT_EQ(block.value(), WireMessage(wire::Block{two}));
  // Both limits act at once: three blocks of four transactions come back as two blocks of two.
  auto page = read_wire_message_json(write_wire_message_json(wire::Chain{3, {four, four, four}}), limits);
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(page.value(), WireMessage(wire::Chain{3, {two, two}}));

  // A fault past the kept entries fails the message as it does when all are kept.
  const std::string bad_tx = R"({"version":1,"inputs":[],"outputs":[{"value":1,"script_pubkey":[256]}],"locktime":0})";
  // The faulty transaction is the fourth, so with block_txs at 2 it lies beyond what is kept. Its
  // script holds 256, one more than a byte can carry.
  const std::string bad_block = R"({"header":)" + kHeaderText + ",\"transactions\":[" + kTxText + "," + kTxText + "," +
                                kTxText + "," + bad_tx + "]}";
  const std::string texts[] = {
      R"({"type":"block","block":)" + bad_block + "}",
      R"({"type":"chain","start_height":3,"blocks":[)" + kBlockText + "," + kBlockText + "," + bad_block + "]}",
      R"({"type":"chain","start_height":3,"blocks":[)" + kBlockText + "," + kBlockText + R"(,{"header":1}]})",
      R"({"type":"headers","headers":[{"height":0,"hash":"","header":5},[1,"",)" + kHeaderText + "]]}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // Reading without limits gives the reference error. Equal messages show that entries which are
    // dropped are still parsed and checked in the same order.
    auto all = read_wire_message_json(text);
    auto kept = read_wire_message_json(text, limits);
    ASSERT_FALSE(all.ok());
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error().message(), all.error().message());
  }
}

// Levels of arrays and objects, the message object counting as the first.
std::string nested_message(int levels) {
  // The message object is level 1, so levels - 1 brackets follow: 126 of them for 127 levels.
  // levels must be at least 1, as a smaller value would turn into a huge length in the cast.
  std::string inner(static_cast<std::size_t>(levels - 1), '[');
  inner += std::string(static_cast<std::size_t>(levels - 1), ']');
  return R"({"type":"get_addr","deep":)" + inner + "}";
}

TEST(WireMessageTest, NestingStopsAt127Levels) {
  EXPECT_TRUE(read_wire_message_json(nested_message(127)).ok());
  auto r = read_wire_message_json(nested_message(128));
  ASSERT_FALSE(r.ok());
  // The text before the brackets is 26 bytes long and the 127th bracket opens level 128, so the
  // fault falls at column 26 + 127 = 153.
  EXPECT_EQ(r.error().message(), "recursion limit exceeded at line 1 column 153");
  // A hostile line of brackets fails the same way, without exhausting the stack.
  auto deep = read_wire_message_json(R"({"type":"ping","x":)" + std::string(100000, '['));
  ASSERT_FALSE(deep.ok());
  // Here 19 bytes come first, giving 19 + 127 = 146: reading stops at the first bracket too deep,
  // and the rest of the 100000 are never reached.
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 146");
}

// The same outcome: the same message, or the same fault in the same words.
void expect_same_reading(const Result<WireMessage>& a, const Result<WireMessage>& b) {
  // A mismatch prints the error of whichever side failed. The assertion must come first, since the
  // branches below take both results to be of the same kind.
  ASSERT_EQ(a.ok(), b.ok()) << (a.ok() ? b.error().message() : a.error().message());
  if (a.ok()) {
    EXPECT_EQ(a.value(), b.value());
  } else {
    EXPECT_EQ(a.error().message(), b.error().message());
  }
}

// Pages with values at the edges of their ranges and scripts of every length
// a reader might gather on its stack or not.
std::vector<wire::Chain> edge_pages() {
  // The fixed seed gives the same scripts and hashes on every run, so a failure can be repeated.
  std::mt19937_64 rng(17);
  auto script = [&](std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  };
  auto hash = [&] {
    Hash256 h;
    for (auto& x : h) x = static_cast<std::uint8_t>(rng());
    return h;
  };
  constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  // The smallest page, with no blocks at all, and one at the highest start height.
  std::vector<wire::Chain> pages = {{0, {}}, {kMax32, {sample_block()}}};
  wire::Chain varied{1, {}};
  // Lengths 255, 256 and 257 straddle a power of two where a buffer of fixed size could end; 0 and
  // 700 lie well to either side.
  for (std::size_t length : {0, 1, 25, 255, 256, 257, 700}) {
    dax::Block b = sample_block();
    // Braces evaluate their elements from left to right, so the two hashes and the nonce draw from
    // the generator in a fixed order.
    b.header = BlockHeader{kMax32, hash(), hash(), 0, kMax32, static_cast<std::uint32_t>(rng())};
    Transaction tx = sample_tx();
    tx.inputs.push_back(TxIn{OutPoint{hash(), kMax32}, script(length), 0});
    tx.outputs.push_back(TxOut{std::numeric_limits<std::uint64_t>::max(), script(length)});
    tx.outputs.push_back(TxOut{0, {}});
    b.transactions = {sample_tx(), tx};
    varied.blocks.push_back(std::move(b));
  }
  pages.push_back(varied);
  pages.push_back({4000000000u, {dax::Block{sample_block().header, {}}}});
  return pages;
}

TEST(ChainPageFastTest, TakesTheWritersPagesAsTheExactReaderReadsThem) {
  for (const wire::Chain& page : edge_pages()) {
    const std::string written = write_wire_message_json(page);
    // White space around the page does not turn the fast reader away, though white space inside it
    // does, as the next test shows.
    for (const std::string& text : {written, written + "\r\n", " \t" + written + " "}) {
      SCOPED_TRACE(text.substr(0, 120));
      const auto fast = read_chain_page_fast(text);
      ASSERT_TRUE(fast.has_value());
      EXPECT_EQ(*fast, page);
      // The general entry point is compared as well, so a page must read the same whichever way it
      // is reached.
      expect_same_reading(read_wire_message_json(text), read_wire_message_json_exact(text));
    }
  }
}

// Every other form, valid or not, is the exact reader's: the same message or
// the same fault, in its words and at its position.
TEST(ChainPageFastTest, LeavesEveryOtherFormToTheExactReader) {
  // Stops just before the number, so that each text below can supply its own start height, well
  // formed or not.
  const std::string head = R"({"type":"chain","start_height":)";
  const std::string blocks = R"(,"blocks":[)" + kBlockText + "]";
  std::string upper = kBlockText;
  // The first run of ones is the merkle root, so this puts one upper-case hex digit into it. The
  // exact reader accepts that; the fast one must decline.
  upper[upper.find(kOnes)] = 'A';
  std::string escaped = kBlockText;
  escaped.replace(escaped.find(kOnes), 1, "\\u0031");
  std::string extra_in_block = kBlockText;
  // Goes in just before the block's closing brace, making an unknown member of the block rather
  // than of the message.
  extra_in_block.insert(extra_in_block.size() - 1, R"(,"hash":"x")");
  // Valid and invalid texts are mixed on purpose: members in another order are fine for the exact
  // reader, while 05 or a start height of 4294967296, one past u32, are not. In both cases the
  // fast reader gives no result instead of an error of its own.
  const std::string texts[] = {
      R"({"start_height":5,"type":"chain")" + blocks + "}",
      R"({"type":"chain","blocks":[)" + kBlockText + R"(],"start_height":5})",
      head + "5" + blocks + R"(,"note":1})",
      R"({"type": "chain","start_height":5)" + blocks + "}",
      head + " 5" + blocks + "}",
      head + "05" + blocks + "}",
      head + "-1" + blocks + "}",
      head + "5.0" + blocks + "}",
      head + "4294967296" + blocks + "}",
      head + "99999999999" + blocks + "}",
      head + "5" + R"(,"blocks":[)" + upper + "]}",
      head + "5" + R"(,"blocks":[)" + escaped + "]}",
      head + "5" + R"(,"blocks":[)" + extra_in_block + "]}",
      head + "5" + R"(,"blocks":[)" + kBlockText + "," + "]}",
      head + "5" + blocks,
      head + "5" + blocks + "}x",
      head + "5" + blocks + "}" + head + "6" + blocks + "}",
      head + "5" + R"(,"blocks":)" + kBlockText + "}",
      head + "5" + R"(,"blocks":[[]]})",
      head + "5" + R"(,"blocks":[)" + kBlockText + "] ]}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 160));
    EXPECT_FALSE(read_chain_page_fast(text).has_value());
    expect_same_reading(read_wire_message_json(text), read_wire_message_json_exact(text));
  }

  // A longer text is the exact reader's, which costs about its size.
  wire::Chain long_page{3, {}};
  while (write_wire_message_json(long_page).size() <= kFastPageBytes) long_page.blocks.push_back(sample_block());
  // The loop stops at the first page longer than kFastPageBytes, so taking one block off gives a
  // page within it. The two checks thus bracket the bound to within one block.
  EXPECT_FALSE(read_chain_page_fast(write_wire_message_json(long_page)).has_value());
  long_page.blocks.pop_back();
  EXPECT_TRUE(read_chain_page_fast(write_wire_message_json(long_page)).has_value());

  // A page past the limits keeps what the exact reader keeps.
  WireListLimits limits;
  // Each page below breaks just one of these limits: the first has two blocks of one transaction,
  // the second has one block of two.
  limits.blocks = 1;
  limits.block_txs = 1;
  dax::Block two = sample_block();
  two.transactions.push_back(sample_tx());
  for (const wire::Chain& page : {wire::Chain{3, {sample_block(), sample_block()}}, wire::Chain{3, {two}}}) {
    const std::string text = write_wire_message_json(page);
    EXPECT_FALSE(read_chain_page_fast(text, limits).has_value());
    // Taken without limits, so the refusal above is due to the limits and not to the form of the
    // text.
    EXPECT_TRUE(read_chain_page_fast(text).has_value());
    expect_same_reading(read_wire_message_json(text, limits), read_wire_message_json_exact(text, limits));
  }
}

// Mutated pages: whatever the fast reader still takes, the exact reader reads
// alike.
TEST(ChainPageFastTest, MutatedPagesTakenOnlyAsTheExactReaderReadsThem) {
  std::mt19937_64 rng(29);
  const std::vector<wire::Chain> pages = edge_pages();
  std::size_t taken = 0;
  // The 600 rounds go through the four pages in turn, 150 edits of each.
  for (int round = 0; round < 600; ++round) {
    std::string text = write_wire_message_json(pages[static_cast<std::size_t>(round) % pages.size()]);
    test::edit_json_text(text, rng);
    const auto fast = read_chain_page_fast(text);
    // A refusal proves nothing either way and is passed over. Only the dangerous direction is
    // tested: a text the fast reader takes but the exact one would refuse or read otherwise.
    if (!fast) continue;
    ++taken;
    const auto exact = read_wire_message_json_exact(text);
    ASSERT_TRUE(exact.ok()) << text;
    EXPECT_EQ(exact.value(), WireMessage(*fast)) << text;
  }
  // Some edits keep a page well formed (a digit for a digit).
  EXPECT_GT(taken, 0u);
}

}  // namespace
}  // namespace dax::p2p

namespace dax::p2p {
namespace {

TEST(PeerTextTest, PrintedPeerTextIsEscapedAndBounded) {
  // Valid UTF-8 such as \xc3\xa9 passes unchanged. Control characters become escapes, including
  // U+009B, which is two bytes in UTF-8 but a single code point; bytes that are not valid UTF-8
  // are shown one by one as \x{..}.
  const std::pair<std::string, std::string> cases[] = {
      {"plain /ua/ \xc3\xa9", "plain /ua/ \xc3\xa9"},
      {"a\nb\r\tc\\", "a\\nb\\r\\tc\\\\"},
      {"\x1b[2Jgone\x07", "\\u{1b}[2Jgone\\u{7}"},
      {"\x7f\xc2\x9b", "\\u{7f}\\u{9b}"},
      {"\xff\xc3", "\\x{ff}\\x{c3}"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(printable_peer_text(in), out);

  // The bound includes the dots: 10 characters fit in 10 as they are, while 11 are cut to 7 so
  // that "..." still ends at 10.
  EXPECT_EQ(printable_peer_text(std::string(10, 'a'), 10), std::string(10, 'a'));
  EXPECT_EQ(printable_peer_text(std::string(11, 'a'), 10), "aaaaaaa...");
  // An escape is never cut in half.
  EXPECT_EQ(printable_peer_text("aaaaaa\n", 8), "aaaaaa\\n");
  // The bound applies to the escaped text, which is 9 characters here against 8 above. Five are
  // kept and three go to the dots.
  EXPECT_EQ(printable_peer_text("aaaaaa\nb", 8), "aaaaa...");

  // A reader error quoting a hostile tag prints as one bounded line.
  auto r = read_wire_message_json("{\"type\":\"\\u001b[31m\\n" + std::string(5000, 'x') + "\"}");
  ASSERT_FALSE(r.ok());
  std::string printed = printable_peer_text(r.error().message());
  EXPECT_LE(printed.size(), kMaxPrintedPeerText);
  EXPECT_EQ(printed.find_first_of("\n\x1b"), std::string::npos);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // end of the message is left out because the bound cuts it.
  EXPECT_EQ(printed.rfind("unknown variant `\\u{1b}[31m\\nxxx", 0), 0u);
}

}  // namespace
}  // namespace dax::p2p

/*
 * Holds the fast reader of chain documents to two promises: it returns the parts a writer put in,
 * and it never accepts a text that the exact reader would read otherwise. Seeded generators make
 * documents, a helper writes them in the field order the fast reader expects, and the results are
 * compared with the source and with the exact reader. Hand-made faults and random edits then probe
 * what must be refused. The last tests repeat this with the text cut into stretches, whose result
 * must equal that of the read without a stretch. An empty optional means refusal.
 */
#include "chain/chain_document_fast.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "chain/chain_json.hpp"
#include "json/json.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/json_edits.hpp"
#include "targets.hpp"

namespace dax {
namespace {

// The document as the chain file's writer lays it out, utxos in the given order.
std::string document_of(const ChainDocumentParts& parts, json::Layout layout) {
  std::string out;
  json::Writer w(out, layout);
  // Member order is part of the form: network, blocks, utxos, mempool. The fast reader refuses the
  // same members in another order.
  w.begin_object();
  w.key("network");
  w.string(parts.network);
  w.key("blocks");
  w.begin_array();
  for (const Block& b : parts.blocks) write_json(w, b);
  w.end_array();
  w.key("utxos");
  w.begin_array();
  for (const auto& [outpoint, coin] : parts.utxos) {
    w.begin_object();
    w.key("outpoint");
    write_json(w, outpoint);
    w.key("coin");
    write_json(w, coin);
    w.end_object();
  }
  w.end_array();
  w.key("mempool");
  w.begin_array();
  for (const Transaction& tx : parts.mempool) write_json(w, tx);
  w.end_array();
  w.end_object();
  return out;
}

// The utxos are compared as a list, so their order and any duplicates count.
bool same_parts(const ChainDocumentParts& a, const ChainDocumentParts& b) {
  return a.network == b.network && a.blocks == b.blocks && a.utxos == b.utxos && a.mempool == b.mempool;
}

// Values at the edges of their ranges, scripts empty, short and longer than
// any stack buffer a reader might gather them in.
struct PartsMaker {
  // Every value is drawn from this one generator, so a seed fixes the whole run of documents and a
  // failing round comes back when the test is run again.
  std::mt19937_64 rng;

  std::uint32_t u32() {
    switch (rng() % 4) {
      case 0: return 0;
      case 1: return std::numeric_limits<std::uint32_t>::max();
      default: return static_cast<std::uint32_t>(rng());
    }
  }
  std::uint64_t u64() {
    switch (rng() % 4) {
      case 0: return 0;
      case 1: return std::numeric_limits<std::uint64_t>::max();
      // The shift by 0 to 63 bits spreads the numbers over short and long digit counts; unshifted
      // draws would nearly always have 19 or 20 digits.
      default: return rng() >> (rng() % 64);
    }
  }
  Hash256 hash() {
    Hash256 h;
    for (auto& b : h) b = static_cast<std::uint8_t>(rng());
    return h;
  }
  Bytes script() {
    // 255, 256 and 257 sit on both sides of a 256-byte limit, and 0 gives the empty array.
    static constexpr std::size_t kLengths[] = {0, 1, 25, 107, 255, 256, 257, 700};
    Bytes b(kLengths[rng() % std::size(kLengths)]);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  }
  OutPoint outpoint() { return OutPoint{hash(), u32()}; }
  TxOut txout() { return TxOut{u64(), script()}; }
  Transaction transaction() {
    Transaction tx;
    tx.version = u32();
    // The count is drawn once, in the loop's start, so each list has 0 to 3 entries; counting down
    // avoids drawing it again at each test.
    for (std::size_t k = rng() % 4; k > 0; --k) tx.inputs.push_back(TxIn{outpoint(), script(), u32()});
    for (std::size_t k = rng() % 4; k > 0; --k) tx.outputs.push_back(txout());
    tx.locktime = u32();
    return tx;
  }
  ChainDocumentParts parts(std::size_t blocks) {
    ChainDocumentParts p;
    // The second name holds two-byte UTF-8 characters, which must come through unchanged.
    p.network = rng() % 2 ? "regtest" : "mainnet \xc3\xa9t\xc3\xa9";
    for (std::size_t k = 0; k < blocks; ++k) {
      Block b;
      b.header = BlockHeader{u32(), hash(), hash(), u32(), u32(), u32()};
      for (std::size_t t = rng() % 4; t > 0; --t) b.transactions.push_back(transaction());
      p.blocks.push_back(std::move(b));
      // They are made up per block, so a document without blocks has no outputs either; nothing
      // ties them to the transactions, as only form matters here.
      for (std::size_t u = rng() % 3; u > 0; --u)
        p.utxos.emplace_back(outpoint(), CoinRecord{txout(), u32(), rng() % 2 == 0});
    }
    for (std::size_t t = rng() % 3; t > 0; --t) p.mempool.push_back(transaction());
    return p;
  }
};

TEST(ChainDocumentFast, GeneratedDocumentsReadAsWrittenAndAsTheExactReaderReadsThem) {
  PartsMaker maker{std::mt19937_64(41)};
  for (std::size_t round = 0; round < 40; ++round) {
    // Runs through 0 to 6 blocks; 0 covers a document with empty blocks and utxos arrays.
    const ChainDocumentParts parts = maker.parts(round % 7);
    for (auto layout : {json::Layout::Indented, json::Layout::Compact}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << (layout == json::Layout::Compact ? " compact" : ""));
      const std::string text = document_of(parts, layout);
      const auto fast = read_chain_document_fast(text);
      ASSERT_TRUE(fast.has_value());
      EXPECT_TRUE(same_parts(*fast, parts));
      // Checked besides the source parts, since both readers must agree on the text itself.
      EXPECT_TRUE(fuzz::agrees_with_exact_reader(text, *fast));
    }
  }
}

TEST(ChainDocumentFast, AMinedChainWithAPoolReadsAsTheStoreWroteIt) {
  const NodeConfig config = test::regtest_config();
  const test::TestKey miner = test::make_key(1);
  ChainState state = new_chain_state(config).value();
  test::mine_blocks(state, config, miner, 5);
  // Put straight into the pool's list, so no rule for accepting transactions has a say; it spends
  // the first output of block 1's first transaction.
  state.mempool.push_back(
      test::signed_tx({test::output_of(state.blocks[1].transactions[0], 0)}, {TxOut{1000, miner.script}}, miner));
  const std::string text = chain_document_text(state);
  const auto fast = read_chain_document_fast(text);
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(fast->blocks, state.blocks);
  EXPECT_EQ(fast->mempool, state.mempool);
  // The reader gives a list and the state a map. Building a map would swallow a repeated outpoint,
  // so the sizes are compared as well.
  EXPECT_EQ(UtxoMap(fast->utxos.begin(), fast->utxos.end()), state.utxos);
  EXPECT_EQ(fast->utxos.size(), state.utxos.size());
  EXPECT_TRUE(fuzz::agrees_with_exact_reader(text, *fast));
}

// The parser may read past the text's end: a text ending right before a page
// boundary and one ending well inside a page read alike.
TEST(ChainDocumentFast, ReadsTheSameWhereverTheTextEndsInItsPage) {
  PartsMaker maker{std::mt19937_64(7)};
  const ChainDocumentParts parts = maker.parts(3);
  const std::string text = document_of(parts, json::Layout::Compact);
  constexpr std::size_t kPage = 4096;
  // Room for the text, the filler and one spare page at the end. A text of 5000 bytes gives (1 +
  // 3) * 4096 = 16384. The result is a multiple of the page size, as aligned_alloc asks.
  const std::size_t span = (text.size() / kPage + 3) * kPage;
  std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::aligned_alloc(kPage, span)), &std::free);
  ASSERT_NE(buffer, nullptr);
  for (std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{1000}}) {
    SCOPED_TRACE(room);
    // The text ends `room` bytes before the last page: 0 puts its end right on the boundary. The
    // spare page keeps reads past the end inside the buffer.
    char* at = buffer.get() + span - kPage - room - text.size();
    std::memcpy(at, text.data(), text.size());
    // Digits after the end would show as trailing text if the reader took them for part of the
    // document.
    std::memset(at + text.size(), '9', room);
    const auto fast = read_chain_document_fast(std::string_view(at, text.size()));
    ASSERT_TRUE(fast.has_value());
    EXPECT_TRUE(same_parts(*fast, parts));
  }
}

constexpr const char* kHashA = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The arguments go in as raw JSON, except txid, which is put between quotes here. A case can
// therefore pass a number as the network or an object as the script.
std::string small_document(const std::string& network = "\"regtest\"", const std::string& txid = kHashA,
                           const std::string& vout = "3", const std::string& script = "[118,169]") {
  return R"({"network":)" + network + R"(,"blocks":[],"utxos":[{"outpoint":{"txid":")" + txid + R"(","vout":)" + vout +
         R"(},"coin":{"tx_out":{"value":5000000000,"script_pubkey":)" + script +
         R"(},"height":1,"is_coinbase":true}}],"mempool":[]})";
}

// White space wherever the grammar allows it, and empty arrays.
TEST(ChainDocumentFast, AcceptsWhiteSpaceAndEmptyArraysAsTheExactReaderDoes) {
  // 4294967295 is the largest 32-bit value and must still pass; the white space used is the four
  // characters JSON allows.
  const std::string cases[] = {
      small_document("\"regtest\"", kHashA, "3", "[]"),
      small_document("\"regtest\"", kHashA, "3", "[ \n\t\r]"),
      small_document("\"regtest\"", kHashA, "3", "[ 0 , 255\n,\t7 ]"),
      small_document("\"regtest\"", kHashA, "4294967295", "[0]"),
      " \n" + small_document() + "\r\n\t ",
      R"({ "network" : "regtest" , "blocks" : [ ] , "utxos" : [ ] , "mempool" : [ ] })",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const auto fast = read_chain_document_fast(text);
    ASSERT_TRUE(fast.has_value());
    EXPECT_TRUE(fuzz::agrees_with_exact_reader(text, *fast));
  }
}

// What the fast reader refuses: texts the exact reader reads (in some other
// form than the writer's) and texts it refuses with a message.
TEST(ChainDocumentFast, RefusesEveryFormButTheWritersAndEveryFault) {
  const std::string base = small_document();
  // Without this, a fault in the base text would make each refusal below pass for the wrong
  // reason.
  ASSERT_TRUE(read_chain_document_fast(base).has_value());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = base;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // Only the first match is replaced, and a pattern that is not there makes replace throw, so a
    // case cannot silently test the unchanged text.
    return s.replace(at, from.size(), to);
  };
  // `exact_reads` parts the two kinds of refusal: true for valid documents in another form, false
  // for faults that both readers turn down.
  struct Case {
    const char* name;
    std::string text;
    bool exact_reads;
  };
  const std::string upper_hash = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  const Case cases[] = {
      {"members out of order", R"({"blocks":[],"network":"regtest","utxos":[],"mempool":[]})", true},
      {"an unknown member", replaced(R"("mempool":[])", R"("mempool":[],"extra":1)"), true},
      {"a record as an array",
       replaced(R"({"txid":")" + std::string(kHashA) + R"(","vout":3})", R"([")" + std::string(kHashA) + R"(",3])"),
       true},
      {"an upper-case hash", small_document("\"regtest\"", upper_hash), true},
      {"a hash with spaces", small_document("\"regtest\"", std::string(" ") + kHashA + " "), true},
      {"an escaped network", small_document(R"("r\u0065gtest")"), true},
      {"an escaped member name", replaced(R"("vout")", R"("v\u006fut")"), true},
      {"a byte order mark", "\xef\xbb\xbf" + base, false},
      {"a missing member", replaced(R"(,"height":1)", ""), false},
      {"a repeated member", replaced(R"("height":1)", R"("height":1,"height":1)"), false},
      {"a trailing comma", replaced(R"([118,169])", R"([118,169,])"), false},
      {"a missing comma", replaced(R"([118,169])", R"([118 169])"), false},
      {"a missing colon", replaced(R"("vout":3)", R"("vout" 3)"), false},
      {"a bracket of the other kind", replaced(R"([118,169])", R"([118,169})"), false},
      {"trailing text", base + "}", false},
      {"a second document", base + "{}", false},
      {"a text cut short", base.substr(0, base.size() - 1), false},
      {"a hash too short", small_document("\"regtest\"", std::string(kHashA).substr(2)), false},
      {"a hash too long", small_document("\"regtest\"", std::string(kHashA) + "00"), false},
      {"a hash of no hex", small_document("\"regtest\"", std::string(63, '0') + "g"), false},
      {"a negative number", small_document("\"regtest\"", kHashA, "-3"), false},
      {"minus zero", small_document("\"regtest\"", kHashA, "-0"), false},
      {"a leading zero", small_document("\"regtest\"", kHashA, "03"), false},
      {"a fraction", small_document("\"regtest\"", kHashA, "3.0"), false},
      {"an exponent", small_document("\"regtest\"", kHashA, "3e0"), false},
      {"a u32 out of range", small_document("\"regtest\"", kHashA, "4294967296"), false},
      {"a u64 out of range", replaced("5000000000", "18446744073709551616"), false},
      {"a script byte out of range", small_document("\"regtest\"", kHashA, "3", "[118,256]"), false},
      {"a script of strings", small_document("\"regtest\"", kHashA, "3", R"(["v"])"), false},
      {"a script of an array", small_document("\"regtest\"", kHashA, "3", "[[1]]"), false},
      {"a script with an empty element", small_document("\"regtest\"", kHashA, "3", "[1,,2]"), false},
      {"a script opening with a comma", small_document("\"regtest\"", kHashA, "3", "[,1]"), false},
      {"a script byte with a leading zero", small_document("\"regtest\"", kHashA, "3", "[01]"), false},
      {"a script byte with a fraction", small_document("\"regtest\"", kHashA, "3", "[1.0]"), false},
      {"a script byte with an exponent", small_document("\"regtest\"", kHashA, "3", "[1e1]"), false},
      {"a negative script byte", small_document("\"regtest\"", kHashA, "3", "[-1]"), false},
      {"a script of an object", small_document("\"regtest\"", kHashA, "3", "{}"), false},
      {"a boolean misspelt", replaced("true", "truth"), false},
      {"a boolean run on", replaced("true", "true1"), false},
      {"a null for a number", small_document("\"regtest\"", kHashA, "null"), false},
      {"a control byte in the network", small_document("\"reg\x01test\""), false},
      {"invalid UTF-8 in the network", small_document("\"reg\xfftest\""), false},
      {"a number for the network", small_document("7"), false},
      {"an array for the document", "[\"regtest\",[],[],[]]", true},
      {"empty", "", false},
      {"white space", " \n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_chain_document_fast(c.text).has_value());
    NodeConfig config;
    // The base document names this network, so a mismatch of names cannot be what makes the exact
    // reader refuse.
    config.network.name = "regtest";
    EXPECT_EQ(parse_chain_document(c.text, config).ok(), c.exact_reads);
  }
}

// Mutated documents: whatever the fast reader still accepts, the exact reader
// reads alike.
TEST(ChainDocumentFast, MutatedDocumentsAcceptedOnlyAsTheExactReaderReadsThem) {
  PartsMaker maker{std::mt19937_64(3)};
  // Separate generators keep the documents the same when the way they are edited changes.
  std::mt19937_64 rng(45);
  std::size_t accepted = 0;
  for (int round = 0; round < 600; ++round) {
    std::string text =
        document_of(maker.parts(1 + round % 2), round % 2 ? json::Layout::Compact : json::Layout::Indented);
    test::edit_json_text(text, rng);
    const auto fast = read_chain_document_fast(text);
    // A refusal proves nothing either way here: the fast reader may turn down what the exact one
    // reads.
    if (!fast) continue;
    ++accepted;
    EXPECT_TRUE(fuzz::agrees_with_exact_reader(text, *fast)) << text;
  }
  // Some edits keep a document well formed (a digit for a digit).
  EXPECT_GT(accepted, 0u);
}

bool same_reads(const std::optional<ChainDocumentParts>& a, const std::optional<ChainDocumentParts>& b) {
  // Two refusals count as equal, one refusal and one result do not.
  if (!a || !b) return a.has_value() == b.has_value();
  return same_parts(*a, *b);
}

// Stretches from shorter than any element to a fifth of the text: cuts after
// every element, stretches that reach past the end of their array, arrays
// read in one stretch, empty ones. The writer's indented text of more than
// four stretches is read in stretches, not whole behind their back.
TEST(ChainDocumentFast, ReadInStretchesAsWrittenWhereverTheStretchesEnd) {
  PartsMaker maker{std::mt19937_64(19)};
  for (std::size_t round = 0; round < 24; ++round) {
    ChainDocumentParts parts = maker.parts(1 + round % 6);
    // Every fourth round leaves the utxos array empty between blocks and mempool.
    if (round % 4 == 0) parts.utxos.clear();
    for (auto layout : {json::Layout::Indented, json::Layout::Compact}) {
      const std::string text = document_of(parts, layout);
      for (std::size_t stretch : {std::size_t{1}, std::size_t{50}, std::size_t{700}, text.size() / 5}) {
        SCOPED_TRACE(::testing::Message() << "round " << round << " stretch " << stretch
                                          << (layout == json::Layout::Compact ? " compact" : ""));
        bool read_whole = false;
        const auto read = read_chain_document_fast(text, stretch, &read_whole);
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(same_parts(*read, parts));
        // Stretches are used only for indented text longer than four of them. For 1000 characters,
        // 1000 / 4 is 250: with a stretch of 200 the text is read in pieces, with one of 700 it is
        // read whole.
        EXPECT_EQ(read_whole, layout == json::Layout::Compact || text.size() / 4 <= stretch);
      }
    }
  }
}

// Faults where one stretch meets the next, and random edits: read in
// stretches, a text is accepted exactly when the whole read accepts it, and
// read alike.
TEST(ChainDocumentFast, StretchesAcceptOnlyWhatTheWholeReadAccepts) {
  PartsMaker maker{std::mt19937_64(23)};
  // Four blocks, at least three outputs and one pool transaction make sure that the seams and
  // array ends searched for below exist.
  ChainDocumentParts parts = maker.parts(4);
  while (parts.utxos.size() < 3) parts.utxos.emplace_back(maker.outpoint(), CoinRecord{maker.txout(), 1, false});
  parts.mempool.push_back(maker.transaction());
  const std::string base = document_of(parts, json::Layout::Indented);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = base;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // A missing pattern is reported above; the text is then returned unchanged, since replace
    // would throw.
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  // A brace indented by exactly four spaces belongs to an element of a top-level array, so deeper
  // objects do not match; the first hit lies between the first two blocks.
  const std::string seam = "\n    },\n    {";
  // Naming the next member picks the end of this array and not of another.
  const std::string blocks_end = "\n    }\n  ],\n  \"utxos\"";
  const std::string utxos_end = "\n    }\n  ],\n  \"mempool\"";
  const std::pair<const char*, std::string> cases[] = {
      {"as written", base},
      {"a comma after the last block", replaced(blocks_end, "\n    },\n  ],\n  \"utxos\"")},
      {"a comma after the last unspent output", replaced(utxos_end, "\n    },\n  ],\n  \"mempool\"")},
      {"two commas between blocks", replaced(seam, "\n    },,\n    {")},
      {"no comma between blocks", replaced(seam, "\n    }\n    {")},
      {"the blocks closed before a block", replaced(seam, "\n    }],\n    {")},
      {"the blocks never closed", replaced(blocks_end, "\n    },\n  \"utxos\"")},
      {"the outputs' name spaced otherwise", replaced("\"utxos\": [", "\"utxos\" : [")},
      {"the blocks' name spaced otherwise", replaced("\"blocks\": [", "\"blocks\" :[")},
      {"a member between the arrays", replaced("],\n  \"utxos\"", "],\n  \"extra\": [],\n  \"utxos\"")},
      {"trailing text", base + "}"},
      {"a text cut short", base.substr(0, base.size() - 1)},
      {"the blocks empty, theirs under another name", replaced("\"blocks\": [", "\"blocks\": [],\"x\": [")},
  };
  for (const auto& [name, text] : cases) {
    for (std::size_t stretch : {std::size_t{1}, std::size_t{64}, std::size_t{900}}) {
      SCOPED_TRACE(::testing::Message() << name << ", stretch " << stretch);
      // The read without a stretch is the measure, so the cases need no expected outcome: both may
      // refuse, but they must do so together.
      EXPECT_TRUE(same_reads(read_chain_document_fast(text, stretch), read_chain_document_fast(text)));
    }
  }
  // Starts as true, so the false below must have been set by the reader; it shows that the
  // stretched path really ran on this text.
  bool read_whole = true;
  EXPECT_TRUE(read_chain_document_fast(base, 1, &read_whole).has_value());
  EXPECT_FALSE(read_whole);

  std::mt19937_64 rng(47);
  constexpr std::size_t kStretches[] = {1, 16, 200, 2000};
  for (int round = 0; round < 400; ++round) {
    std::string text = document_of(maker.parts(2 + round % 3), json::Layout::Indented);
    test::edit_json_text(text, rng);
    // Drawn from the generator of the edits, so cuts of different lengths meet different damage.
    const std::size_t stretch = kStretches[rng() % std::size(kStretches)];
    EXPECT_TRUE(same_reads(read_chain_document_fast(text, stretch), read_chain_document_fast(text))) << text;
  }
}

}  // namespace
}  // namespace dax

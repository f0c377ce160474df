// Runs the fuzz entry over generated inputs, so that every test run (and the
// sanitizer build) exercises it without a fuzzing engine.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "chain/chain_json.hpp"
#include "targets.hpp"

namespace dax {
namespace {

// Passes the length along, so zero bytes inside an input don't cut it short.
void run(const std::string& input) {
  fuzz::json_documents(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// Mixes texts written by the project's own JSON writer with handwritten ones, so mutations start
// from both the object and the positional array forms.
std::vector<std::string> seeds() {
  Block b;
  b.header.version = 1;
  b.header.bits = 0x1d00ffff;
  b.header.merkle_root.fill(0x5a);
  Transaction coinbase;
  coinbase.inputs.push_back(TxIn{null_outpoint(), Bytes{4, 1, 0, 0, 0}, 0xFFFFFFFF});
  coinbase.outputs.push_back(TxOut{5000000000, Bytes(25, 0x76)});
  Transaction spend;
  spend.inputs.push_back(TxIn{OutPoint{b.header.merkle_root, 3}, Bytes(72, 0x30), 0});
  // The largest 64-bit value and an empty byte string take the writer and the readers to the ends
  // of their ranges.
  spend.outputs.push_back(TxOut{UINT64_MAX, Bytes{}});
  b.transactions = {coinbase, spend};
  std::string txid(64, 'a');
  return {
      to_json_text(b, json::Layout::Compact),
      to_json_text(b, json::Layout::Indented),
      to_json_text(spend, json::Layout::Compact),
      to_json_text(CoinRecord{coinbase.outputs[0], 7, true}, json::Layout::Indented),
      "[\"" + txid + "\",3]",
      "{\"txid\":\"" + txid + "\",\"vout\":1,\"x\":[1,{\"y\":\"\\uD800\"}]}",
      R"({"type":"block","block":[[1,")" + txid + R"(",")" + txid + R"(",1,2,3],[]]})",
      R"(["ping",1,{"a":[true,false,null,-0,1.5e-3,"\u00e9\ud83d\ude00"]}])",
      "{\"type\":\"get_addr\",\"pad\":\"\xc3\xa9\"}\r\n",
      // Members read in place: the tag anywhere, escaped keys, repeats,
      // positional forms with too few and too many elements.
      R"({"nonce":18446744073709551615,"pad":[[],{"k":[1,"x"]}],"\u0074ype":"ping"})",
      R"({"type":"addr","addrs":["a","\u00e9\ud83d\ude00",""],"addrs":[]})",
      R"(["addr",["a",1]])",
      R"(["ping",1,2,[3]])",
      R"(["block",[[1,")" + txid + R"(",")" + txid + R"(",1,2,3,4],[[1,[],[[5,[1,2]]],0,9]]]])",
      R"({"block":{"header":{"version":1},"transactions":[]},"type":"block"})",
  };
}

// Goes from mild to harsh: whole seeds and their prefixes, random strings, edited seeds, then
// extreme nesting and length. Each call only has to return; the single expectation is on the
// number of inputs.
TEST(JsonFuzzReplayTest, GeneratedInputsNeverBreakTheReaders) {
  std::mt19937_64 rng(20240601);
  // Gives 0 to n - 1, and n must not be 0; the callers below draw only from non-empty strings and
  // lists or with constants.
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<std::string> base = seeds();
  std::size_t count = 0;

  for (const std::string& s : base) {
    run(s);
    // The step grows with the length to keep it to 300 prefixes at most: a 200-byte seed is cut at
    // every byte, a 900-byte one at every fourth, giving 225.
    for (std::size_t cut = 0; cut < s.size(); cut += 1 + s.size() / 300, ++count) run(s.substr(0, cut));
  }

  static constexpr char kAlphabet[] = "{}[]:,\"\\ \n\t0123456789-+.eEtrufalsn\x01\x7f\xc3\xa9\xff";
  for (int k = 0; k < 1500; ++k, ++count) {
    std::string s(below(48), '\0');
    // Even rounds use any byte; odd rounds keep to characters common in JSON, plus some control
    // and non-ASCII bytes, and so get past the first character more often.
    if (k % 2 == 0) {
      for (char& c : s) c = static_cast<char>(rng());
    } else {
      // The `- 1` leaves out the terminating zero of the literal.
      for (char& c : s) c = kAlphabet[below(sizeof kAlphabet - 1)];
    }
    run(s);
  }

  for (int k = 0; k < 2500; ++k, ++count) {
    std::string s = base[below(base.size())];
    // Stops early once an erase has emptied the string, as `below(0)` would divide by zero.
    for (std::size_t edits = 1 + below(4); edits > 0 && !s.empty(); --edits) {
      std::size_t at = below(s.size());
      switch (below(4)) {
        case 0: s[at] = static_cast<char>(rng()); break;
        case 1: s.erase(at, 1 + below(8)); break;
        case 2: s.insert(at, 1, kAlphabet[below(sizeof kAlphabet - 1)]); break;
        // `substr` returns a separate string, so inserting a piece of `s` into itself is well
        // defined.
        default: s.insert(at, s.substr(below(s.size()), below(32))); break;
      }
    }
    run(s);
  }

  // A reader that recursed once per bracket without a limit could exhaust the stack here. Some
  // texts are closed and others stop while still open. The 100000 backslashes pair up as escapes,
  // so that string never ends.
  const std::string deep[] = {
      std::string(100000, '['),
      std::string(100000, '{'),
      [] {
        std::string s;
        for (int k = 0; k < 50000; ++k) s += "{\"a\":";
        return s;
      }(),
      "{\"txid\":" + std::string(100000, '['),
      "{\"memo\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
      "[\"ping\"," + std::string(100000, '['),
      std::string(127, '[') + std::string(127, ']'),
      std::string(128, '[') + std::string(128, ']'),
      std::string(1000000, ' ') + "1",
      "\"" + std::string(100000, '\\'),
  };
  for (const std::string& s : deep) run(s), ++count;
  // The two random loops count 4000 and the deep inputs 10, with the prefixes on top; the uncut
  // seeds aren't counted. Shortening a loop can therefore fail the test.
  EXPECT_GT(count, 4000u);
}

}  // namespace
}  // namespace dax

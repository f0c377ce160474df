// The explorer's pure request handler on a chain with payments, a spent
// output, a name, a second-asset transfer, odd scripts and a mempool.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chain/serialize.hpp"
#include "main/explorer/router.hpp"
#include "names/kns_name.hpp"
#include "support/addresses.hpp"
#include "support/explorer_chain.hpp"
#include "util/hex.hpp"

namespace dax::explorer {
namespace {

using nlohmann::json;

// One answer taken apart for checking. head runs through the blank line that ends the headers, and
// doc stays a JSON null when the body is empty.
struct Reply {
  std::string head;
  std::string body;
  json doc;
  // "HTTP/1.1 " is nine characters long, so the three digits from index 9 are the code: "HTTP/1.1
  // 200 OK" gives 200.
  [[nodiscard]] int status() const { return std::stoi(head.substr(9, 3)); }
};

// Cuts at the first blank line, which the response must contain. The four separator bytes stay
// with head, so body holds exactly the bytes that Content-Length counts.
Reply split_reply(const std::string& response) {
  Reply reply;
  const auto end = response.find("\r\n\r\n");
  reply.head = response.substr(0, end + 4);
  reply.body = response.substr(end + 4);
  // json::parse throws on malformed JSON or bytes that are not UTF-8, so each request made through
  // here also checks that a non-empty body is valid JSON.
  if (!reply.body.empty()) reply.doc = json::parse(reply.body);
  return reply;
}

// Block hashes and transaction ids share this spelling, so the tests use it for both.
std::string hex(const Hash256& hash) { return block_hash_hex(hash); }

// The static local is built on the first call and then shared by the tests of this process. It is
// const because a change would leak from one test into the next; tests alter their own copies
// instead.
const test::ExplorerChain& fixture() {
  static const test::ExplorerChain chain = test::build_explorer_chain();
  return chain;
}

// googletest creates a fresh object for each test, so counters start at zero and edits to config
// or state end with the test. Requests run through the real handler, with only the chain load and
// the peer survey replaced by the lambdas below.
class ExplorerDocumentsTest : public ::testing::Test {
 protected:
  Reply request(const std::string& bytes) {
    // The context is rebuilt for each request and its lambdas read the members through this. A
    // test can therefore change state, load_error or survey_fails between two requests and the
    // next one sees it.
    ExplorerContext context{
        config,
        [this](const NodeConfig&) -> Result<std::shared_ptr<const ChainState>> {
          // Counted before the error check, so failed loads show up in the total too.
          ++loads;
          if (load_error) return *load_error;
          // The handler gets its own copy of the chain, so a later edit to state cannot reach a
          // snapshot already handed out.
          return std::make_shared<const ChainState>(state);
        },
        [this](const NodeConfig&) -> Result<PeerCounts> {
          ++surveys;
          if (survey_fails) return Error("no candidates");
          // The summary test looks for these two numbers, 7 known and 3 reachable. They differ so
          // that a swap of the two would be noticed.
          return PeerCounts{7, 3};
        },
    };
    return split_reply(explorer_response(bytes, context));
  }
  // The target goes into the request line as it is, so callers write percent escapes themselves
  // wherever a byte needs one.
  Reply get(const std::string& target) { return request("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"); }
  // Checks for status 400 and returns the message for the caller to compare. The fallback text
  // makes an answer without an error member fail that comparison readably instead of matching an
  // empty string.
  std::string error_of(const std::string& target) {
    Reply r = get(target);
    EXPECT_EQ(r.status(), 400) << target;
    return r.doc.value("error", std::string("<no error member>"));
  }
  // Height doubles as the index into blocks, with genesis at 0. at() throws if a test asks for a
  // height past the tip.
  std::string block_hash(std::size_t height) const { return hex(block_header_hash(state.blocks.at(height).header)); }

  // Must stay declared ahead of config and state: members are initialised in declaration order,
  // and both copy from it.
  const test::ExplorerChain& c = fixture();
  NodeConfig config = c.config;
  ChainState state = c.state;
  // While this is empty the load succeeds; once set, each load fails with a copy of it.
  std::optional<Error> load_error;
  bool survey_fails = false;
  int loads = 0;
  int surveys = 0;
};

// Pins the whole answer byte for byte, headers included, because the other tests look only at the
// parsed document or at parts of the head.
TEST_F(ExplorerDocumentsTest, ExactBytesOfAHealthAnswer) {
  // A new chain holds just the genesis block, which is why the expected height is 0 and the best
  // hash is that of block 0.
  state = new_chain_state(config).value();
  // Written out by hand to fix the layout: keys in alphabetical order, two spaces of indent and no
  // newline at the end.
  const std::string body = "{\n  \"bestblockhash\": \"" + block_hash(0) +
                           "\",\n  \"height\": 0,\n  \"network\": \"regtest\",\n  \"ok\": true\n}";
  // Built here rather than through request() so that the survey slot can stay empty: a health
  // answer has to work without asking for peers.
  ExplorerContext context{config,
                          [this](const NodeConfig&) -> Result<std::shared_ptr<const ChainState>> {
                            return std::make_shared<const ChainState>(state);
                          },
                          {}};
  EXPECT_EQ(explorer_response("GET /health HTTP/1.1\r\n\r\n", context),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) +
                "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, OPTIONS\r\n"
                "Access-Control-Allow-Headers: Content-Type\r\nConnection: close\r\n\r\n" +
                body);
  // The short path and the versioned one are two names for the same document.
  EXPECT_EQ(split_reply(explorer_response("GET /api/v1/health", context)).body, body);
}

// With load_error set, a handler that loaded the chain before looking at the method would answer
// "cannot read chain.json" instead of the replies expected here.
TEST_F(ExplorerDocumentsTest, MethodsOtherThanGetNeverLoadTheChain) {
  load_error = Error("cannot read chain.json");
  // The path names no endpoint, yet the answer is a success: OPTIONS is settled before any
  // routing.
  const Reply options = request("OPTIONS /api/v1/anything HTTP/1.1\r\n\r\n");
  EXPECT_EQ(options.head.substr(0, 24), "HTTP/1.1 204 No Content\r");
  // This answer carries the plain content type, without the charset that a GET answer has. The
  // length 2 is that of the body "{}".
  EXPECT_NE(options.head.find("Content-Type: application/json\r\nContent-Length: 2\r\n"), std::string::npos);
  EXPECT_EQ(options.body, "{}");
  // Methods match by exact case and must stand at the very start, so "get" and a request with a
  // leading line break are refused, as are empty and binary input.
  for (const std::string bad : {"get / HTTP/1.1\r\n", "HEAD / HTTP/1.1\r\n", "\r\nGET /", "", "POST /health",
                                "\x16\x03\x01\x02\x00\x01\x00\x01\xFC\x03\x03"}) {
    const Reply r = request(bad);
    EXPECT_EQ(r.head.substr(0, 32), "HTTP/1.1 405 Method Not Allowed\r") << bad;
    EXPECT_EQ(r.body, "{\n  \"error\": \"method_not_allowed\"\n}");
  }
  EXPECT_EQ(loads, 0);
}

// Loading comes before routing, so even the unknown "/nope" reports the load failure and not an
// unknown endpoint.
TEST_F(ExplorerDocumentsTest, EveryGetLoadsAndALoadFailureAnswersItsOutermostMessage) {
  // context() wraps the first error in a second message. Only the outer one may reach the client;
  // the inner text naming the file stays out of the answer.
  load_error = Error("failed to read chain.json").context("load failed");
  for (const std::string target : {"/health", "/", "/nope", "/api/v1/summary"}) {
    EXPECT_EQ(error_of(target), "load failed") << target;
  }
  EXPECT_EQ(loads, 4);
  // "/api/v1/summary" is among the targets, so this shows that the peer survey waits for a
  // successful load.
  EXPECT_EQ(surveys, 0);
}

// The route is picked from the path as sent, after the query is cut off and trailing slashes are
// trimmed. Only the argument behind the route is percent-decoded.
TEST_F(ExplorerDocumentsTest, RoutingOnTheTrimmedUndecodedPath) {
  const Reply index = get("/");
  EXPECT_EQ(index.status(), 200);
  EXPECT_EQ(index.doc["endpoints"].size(), 10u);
  EXPECT_EQ(index.doc["endpoints"][5], "/api/v1/search?q=<height|hash|txid|address>");
  EXPECT_EQ(index.doc["service"], "Daxium Zavo Explorer API");
  EXPECT_EQ(index.doc["version"], "1.2.0");
  // What remains after trimming is empty, "/api" or "/api/v1", and each of them selects the index.
  for (const std::string same : {"//", "/api", "/api/v1/", "/api/v1///"}) EXPECT_EQ(get(same).body, index.body);
  // A request line without a target is treated like "/", not as an error.
  EXPECT_EQ(request("GET").body, index.body);
  EXPECT_EQ(request("GET\r\n").body, index.body);

  EXPECT_EQ(get("/api/v1/blocks/").body, get("/api/v1/blocks").body);
  // %31 is the digit 1. It is decoded here because it stands in the argument, while "%62locks"
  // below fails because it stands in the route name.
  EXPECT_EQ(get("/api/v1/block/%31").doc["height"], 1);
  EXPECT_EQ(get("/api/v1/health?x=1").doc["ok"], true);
  // "/api/v1/block/" trims down to a route that lacks its argument, which counts as unknown. Case
  // matters, and neither a longer word nor an extra segment matches a shorter route. The status is
  // 400, as for other errors.
  for (const std::string unknown : {"/api/v1/block/", "/api/v1/%62locks", "/api/v1/block", "/API/v1/blocks",
                                    "/api/v2/summary", "/healthz", "/api/v1/summary/x"}) {
    EXPECT_EQ(error_of(unknown), "unknown explorer endpoint") << unknown;
  }
}

TEST_F(ExplorerDocumentsTest, TransactionDocumentOfARegistration) {
  const Reply r = get("/api/v1/tx/" + hex(transaction_id(c.reg)));
  ASSERT_EQ(r.status(), 200) << r.body;
  EXPECT_EQ(r.doc["status"], "confirmed");
  EXPECT_EQ(r.doc["height"], 7);
  // Confirmations include the transaction's own block: tip 10 - height 7 + 1 = 4.
  EXPECT_EQ(r.doc["confirmations"], 4);
  EXPECT_EQ(r.doc["block_hash"], block_hash(7));
  EXPECT_EQ(r.doc["network"], "regtest");

  const json& tx = r.doc["tx"];
  // Counting the members catches an added or dropped field that the checks by name would miss.
  EXPECT_EQ(tx.size(), 15u);
  EXPECT_EQ(tx["txid"], hex(transaction_id(c.reg)));
  EXPECT_EQ(tx["raw_hex"], hex_encode(serialize_transaction(c.reg)));
  EXPECT_EQ(tx["coinbase"], false);
  EXPECT_EQ(tx["height"], 7);
  EXPECT_EQ(tx["confirmations"], 4);
  // The fee is inputs minus outputs: 5,000,000,000 - 4,999,990,000 = 10,000 atoms. At 100,000,000
  // atoms to the coin that reads "0.0001".
  EXPECT_EQ(tx["fee_atoms"], 10'000);
  EXPECT_EQ(tx["fee_dax"], "0.0001");
  EXPECT_EQ(tx["output_sum_atoms"], 5'000'000'000 - 10'000);
  EXPECT_EQ(tx["output_sum_dax"], "49.9999");

  const json& in = tx["inputs"][0];
  EXPECT_EQ(in.size(), 10u);
  // The registration is paid from the coinbase of block 2. Its facts have to be looked up in that
  // block, since an input itself stores only the outpoint.
  const std::string prev_txid = hex(transaction_id(state.blocks[2].transactions[0]));
  EXPECT_EQ(in["previous_output"], prev_txid + ":0");
  EXPECT_EQ(in["prev_txid"], prev_txid);
  EXPECT_EQ(in["prev_vout"], 0);
  EXPECT_EQ(in["prev_address"], c.alice.text);
  EXPECT_EQ(in["prev_value_atoms"], 5'000'000'000);
  EXPECT_EQ(in["prev_value_dax"], "50");
  EXPECT_EQ(in["signature_script_hex"], hex_encode(c.reg.inputs[0].signature_script));

  // Output 0 carries the name marker and belongs to no address; output 1 pays the price to the
  // treasury.
  const json& marker = tx["outputs"][0];
  EXPECT_EQ(marker.size(), 7u);
  EXPECT_EQ(marker["address"], nullptr);
  EXPECT_EQ(marker["kns_registration"], (json{{"address", c.alice.text}, {"name", "alice.dax"}}));
  EXPECT_EQ(marker["spent_by"], nullptr);
  EXPECT_EQ(tx["outputs"][1]["address"], c.treasury.text);
  EXPECT_EQ(tx["outputs"][1]["value_atoms"], c.price);
  EXPECT_EQ(tx["outputs"][2]["vout"], 2);
}

TEST_F(ExplorerDocumentsTest, SpenderAndSpentOutputPointAtEachOther) {
  const json pay = get("/api/v1/tx/" + hex(transaction_id(c.pay))).doc["tx"];
  const std::string spend_txid = hex(transaction_id(c.spend));
  // The link names the block of the spender, 9, and not block 7, where the spent output was made.
  EXPECT_EQ(pay["outputs"][0]["spent_by"], (json{{"block_hash", block_hash(9)}, {"height", 9}, {"txid", spend_txid}}));

  const json spend = get("/api/v1/tx/" + spend_txid).doc["tx"];
  EXPECT_EQ(spend["inputs"][0]["previous_output"], hex(transaction_id(c.pay)) + ":0");
  EXPECT_EQ(spend["inputs"][0]["prev_address"], c.bob.text);
  EXPECT_EQ(spend["inputs"][0]["prev_value_atoms"], c.pay.outputs[0].value);
  EXPECT_EQ(spend["fee_atoms"], 10'000);
  // A script one byte off the key-hash layout has no address; a marker that
  // does not parse is no registration.
  EXPECT_EQ(spend["outputs"][1]["address"], nullptr);
  // The raw script is still reported when no address can be read from it, so nothing is hidden
  // from the reader.
  EXPECT_EQ(spend["outputs"][1]["script_pubkey_hex"], hex_encode(test::near_p2pkh_script()));
  EXPECT_EQ(spend["outputs"][2]["kns_registration"], nullptr);
  EXPECT_EQ(spend["outputs"][3]["address"], c.bob.text);
}

TEST_F(ExplorerDocumentsTest, CoinbaseAndMempoolTransactions) {
  const Reply genesis = get("/api/v1/tx/" + hex(transaction_id(state.blocks[0].transactions[0])));
  // Tip 10 - height 0 + 1 = 11, the number of blocks in the chain.
  EXPECT_EQ(genesis.doc["confirmations"], 11);
  const json& g = genesis.doc["tx"];
  EXPECT_EQ(g["coinbase"], true);
  // A coinbase has no previous output to take a value from, so its fee is null rather than 0 or a
  // negative number.
  EXPECT_EQ(g["fee_atoms"], nullptr);
  EXPECT_EQ(g["fee_dax"], nullptr);
  EXPECT_EQ(g["confirmations"], 11);
  // Comparing the whole object shows that a coinbase input has just these four members and none of
  // the prev_ fields.
  EXPECT_EQ(g["inputs"][0],
            (json{{"coinbase", true},
                  {"sequence", 4294967295u},
                  {"signature_script_hex", hex_encode(state.blocks[0].transactions[0].inputs[0].signature_script)},
                  {"vin", 0}}));
  EXPECT_EQ(get("/api/v1/tx/" + hex(transaction_id(state.blocks[10].transactions[0]))).doc["tx"]["confirmations"], 1);

  const Reply pooled = get("/api/v1/tx/" + hex(transaction_id(c.pooled)));
  EXPECT_EQ(pooled.doc.size(), 4u);
  EXPECT_EQ(pooled.doc["status"], "mempool");
  // The outer count is 0 for a pooled transaction while the one inside tx is null. Clients may
  // rely on either, so both are pinned.
  EXPECT_EQ(pooled.doc["confirmations"], 0);
  EXPECT_EQ(pooled.doc["tx"]["height"], nullptr);
  EXPECT_EQ(pooled.doc["tx"]["confirmations"], nullptr);
  // The output it spends is in a block, so its value is known and the fee can be worked out
  // although the transaction is unconfirmed.
  EXPECT_EQ(pooled.doc["tx"]["fee_atoms"], 10'000);
  EXPECT_EQ(pooled.doc["tx"]["inputs"][0]["prev_address"], c.alice.text);
  // Spent only in the mempool: no confirmed spender.
  EXPECT_EQ(pooled.doc["tx"]["outputs"][0]["spent_by"], nullptr);

  // Previous outputs are looked up in blocks only. This input's output is in none of them, so
  // address and value are null, and the fee becomes null instead of a wrong number.
  const json chained = get("/api/v1/tx/" + hex(transaction_id(c.chained))).doc["tx"];
  EXPECT_EQ(chained["inputs"][0]["prev_address"], nullptr);
  EXPECT_EQ(chained["inputs"][0]["prev_value_atoms"], nullptr);
  EXPECT_EQ(chained["inputs"][0]["prev_value_dax"], nullptr);
  EXPECT_EQ(chained["fee_atoms"], nullptr);

  const Reply pool = get("/api/v1/mempool");
  EXPECT_EQ(pool.doc["count"], 2);
  ASSERT_EQ(pool.doc["transactions"].size(), 2u);
  // The list keeps the order of the pool, and each entry equals the tx member of the
  // single-transaction answer.
  EXPECT_EQ(pool.doc["transactions"][0], pooled.doc["tx"]);
  EXPECT_EQ(pool.doc["transactions"][1], chained);
  state.mempool.clear();
  EXPECT_EQ(get("/api/v1/mempool").doc, (json{{"count", 0}, {"network", "regtest"}, {"transactions", json::array()}}));
}

TEST_F(ExplorerDocumentsTest, TransactionLookupIsExactOnTheDecodedText) {
  const std::string txid = hex(transaction_id(c.transfer));
  std::string upper = txid;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string encoded;
  // Escapes each character, so "a" becomes "%61" and the 64 characters grow to 192. The lookup has
  // to decode them before comparing.
  for (char ch : txid) {
    encoded.push_back('%');
    encoded += hex_encode(as_bytes(std::string_view(&ch, 1)));
  }
  EXPECT_EQ(get("/api/v1/tx/" + txid + "/").doc["height"], 8);
  EXPECT_EQ(get("/api/v1/tx/" + encoded).doc["height"], 8);
  // Upper case, a trailing space and a missing first character each miss: the decoded text is
  // neither folded, trimmed nor matched in part.
  for (const std::string& miss : std::vector<std::string>{upper, txid + "%20", txid.substr(1), "%00", "zz"})
    EXPECT_EQ(error_of("/api/v1/tx/" + miss), "transaction not found") << miss;
  // Confirmed and still pooled: the block wins.
  state.mempool.push_back(c.transfer);
  EXPECT_EQ(get("/api/v1/tx/" + txid).doc["status"], "confirmed");
}

TEST_F(ExplorerDocumentsTest, ATxidInTwoBlocksKeepsTheLaterBlocksFacts) {
  // Not a valid chain, but the documents only read what they are given.
  state.blocks[9].transactions.push_back(c.pay);
  const std::string pay = hex(transaction_id(c.pay));
  EXPECT_EQ(get("/api/v1/tx/" + pay).doc["height"], 7);  // the search stops at the first
  // The address history holds one row for an output even when its transaction appears in two
  // blocks, and the row shows height 9, the later block. The lookup by id above reports 7 for the
  // same transaction.
  const json bob = get("/api/v1/address/" + c.bob.text).doc;
  int received = 0;
  for (const auto& row : bob["history"]) {
    if (row["txid"] != pay || row["kind"] != "received") continue;
    ++received;
    EXPECT_EQ(row["height"], 9);
    EXPECT_EQ(row["block_hash"], block_hash(9));
  }
  EXPECT_EQ(received, 1);
  const json spend = get("/api/v1/tx/" + hex(transaction_id(c.spend))).doc["tx"];
  EXPECT_EQ(spend["inputs"][0]["prev_value_atoms"], c.pay.outputs[0].value);
}

TEST_F(ExplorerDocumentsTest, BlocksPaging) {
  struct Case {
    std::string query;
    std::vector<int> heights;
    int limit;
    std::uint64_t offset;
  };
  // Offset counts back from the tip: of 11 blocks, offset 9 leaves heights 1 and 0. The default
  // limit is 25, a limit of 0 is raised to 1, the last of repeated parameters wins, and an offset
  // that is no number counts as 0. %2B is an escaped plus sign, accepted before a number. The
  // largest 64-bit offset must give an empty page; adding 25 to it would wrap round to 24.
  const std::vector<Case> cases = {
      {"?limit=3", {10, 9, 8}, 3, 0},
      {"?limit=3&offset=9", {1, 0}, 3, 9},
      {"?offset=11", {}, 25, 11},
      {"?offset=18446744073709551615", {}, 25, 18446744073709551615ULL},
      {"?limit=0", {10}, 1, 0},
      {"?limit=2&limit=3&offset=x", {10, 9, 8}, 3, 0},
      {"?limit=%2B2&offset=%2B8", {2, 1}, 2, 8},
  };
  for (const auto& tc : cases) {
    const json doc = get("/api/v1/blocks" + tc.query).doc;
    std::vector<int> heights;
    for (const auto& row : doc["blocks"]) heights.push_back(row["height"].get<int>());
    EXPECT_EQ(heights, tc.heights) << tc.query;
    EXPECT_EQ(doc["limit"], tc.limit) << tc.query;
    EXPECT_EQ(doc["offset"], tc.offset) << tc.query;
    // The total is that of the chain, not of the page, so it stays 11 even on empty pages.
    EXPECT_EQ(doc["total"], 11);
  }
  EXPECT_EQ(get("/api/v1/blocks?limit=1000").doc["blocks"].size(), 11u);
}

TEST_F(ExplorerDocumentsTest, BlockRowNamesOnlyTheFirstCoinbaseOutputsMiner) {
  const json rows = get("/api/v1/blocks?limit=4").doc["blocks"];
  // Rows run from the tip down, so rows[0] is block 10 and rows[3] is block 7.
  const json& odd = rows[0];
  EXPECT_EQ(odd.size(), 10u);
  // Its first coinbase output has no address to show. The second one pays Alice, as the address
  // test finds, but the miner is not taken from there.
  EXPECT_EQ(odd["miner_address"], "unknown");
  EXPECT_EQ(odd["reward_atoms"], 5'000'000'000);  // both coinbase outputs count
  EXPECT_EQ(odd["bits"], "0x207fffff");
  EXPECT_EQ(odd["hash"], block_hash(10));
  EXPECT_EQ(odd["tx_count"], 1);
  EXPECT_EQ(rows[1]["miner_address"], c.bob.text);
  // The subsidy of 5,000,000,000 plus 20,000 atoms of fees from the other two transactions in the
  // block.
  EXPECT_EQ(rows[3]["reward_atoms"], 5'000'020'000);
  EXPECT_EQ(rows[3]["reward_dax"], "50.0002");
  EXPECT_EQ(rows[3]["tx_count"], 3);
  EXPECT_EQ(rows[3]["merkle_root"], hex(state.blocks[7].header.merkle_root));
}

TEST_F(ExplorerDocumentsTest, SingleBlockByHeightOrHash) {
  const json genesis = get("/api/v1/block/0").doc;
  // prev is a link and is null where no block precedes, whereas prev_block_hash repeats the header
  // field, 64 zeros for genesis.
  EXPECT_EQ(genesis["prev"], nullptr);
  EXPECT_EQ(genesis["next"], block_hash(1));
  EXPECT_EQ(genesis["confirmations"], 11);
  EXPECT_EQ(genesis["prev_block_hash"], std::string(64, '0'));
  const json tip = get("/api/v1/block/10").doc;
  EXPECT_EQ(tip["next"], nullptr);
  EXPECT_EQ(tip["confirmations"], 1);

  const json seven = get("/api/v1/block/7").doc;
  EXPECT_EQ(seven.size(), 10u);
  EXPECT_EQ(seven["prev"], block_hash(6));
  EXPECT_EQ(seven["prev_block_hash"], block_hash(6));
  EXPECT_EQ(seven["next"], block_hash(8));
  EXPECT_EQ(seven["header"], (json{{"bits", "0x207fffff"},
                                   {"merkle_root", hex(state.blocks[7].header.merkle_root)},
                                   {"nonce", state.blocks[7].header.nonce},
                                   {"time", state.blocks[7].header.time},
                                   {"version", 1}}));
  ASSERT_EQ(seven["transactions"].size(), 3u);
  EXPECT_EQ(seven["tx_count"], 3);
  // Transactions inside a block have the same form as the tx member of the single-transaction
  // answer.
  EXPECT_EQ(seven["transactions"][2], get("/api/v1/tx/" + hex(transaction_id(c.reg))).doc["tx"]);

  const std::string two = get("/api/v1/block/2").body;
  // A bare "+" in the path decodes to a space, so "+2" must be sent as "%2B2".
  for (const std::string& same : std::vector<std::string>{"%2B2", "002", block_hash(2)})
    EXPECT_EQ(get("/api/v1/block/" + same).body, two);
  std::string upper = block_hash(2);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // 11 is one past the tip. 18446744073709551616 is 2 to the power 64 and must not wrap round to
  // block 0. A hash has to match exactly, so upper case or a leading space misses.
  for (const std::string& miss :
       std::vector<std::string>{"11", "18446744073709551616", upper, "%20" + block_hash(2), "-1", "x", "+2"})
    EXPECT_EQ(error_of("/api/v1/block/" + miss), "block not found") << miss;
}

TEST_F(ExplorerDocumentsTest, AddressSumsHistoryAndUnspentOutputs) {
  const json doc = get("/api/v1/address/" + c.alice.text).doc;
  ASSERT_EQ(doc.size(), 20u);
  const std::uint64_t subsidy = 5'000'000'000;
  // What the registration returns to Alice: one subsidy less the price, the single atom on the
  // marker output and the fee.
  const std::uint64_t change = subsidy - c.price - 1 - 10'000;
  // Eight confirmed outputs: four plain coinbases (heights 1, 2, 5 and 6), the block 7 coinbase
  // with 20,000 in fees, the change, the block 8 coinbase with 10,000, and her 1,000 short share
  // of block 10.
  const std::uint64_t received = 4 * subsidy + (subsidy + 20'000) + change + (subsidy + 10'000) + (subsidy - 1000);
  EXPECT_EQ(doc["address"], c.alice.text);
  EXPECT_EQ(doc["received_atoms"], received);
  // The coinbases of blocks 1 and 2, spent in block 7. Spending in the mempool does not count
  // here.
  EXPECT_EQ(doc["spent_atoms"], 2 * subsidy);
  EXPECT_EQ(doc["balance_atoms"], received - 2 * subsidy);
  EXPECT_EQ(doc["immature_atoms"], subsidy - 1000);  // the tip's coinbase, maturity 2
  EXPECT_EQ(doc["immature_dax"], "49.99999");
  // Balance less the immature part: (received - 2 subsidies) - (subsidy - 1000).
  EXPECT_EQ(doc["spendable_atoms"], received - 3 * subsidy + 1000);
  EXPECT_EQ(doc["height"], 10);
  EXPECT_EQ(doc["kns_names"], json::array({"alice.dax"}));
  EXPECT_EQ(doc["history_total"], 11);

  std::vector<std::string> kinds;
  // Kept as JSON values because the mempool row has a null height, which an int could not hold.
  std::vector<json> heights;
  for (const auto& row : doc["history"]) {
    kinds.push_back(row["kind"]);
    heights.push_back(row["height"]);
  }
  // Mempool rows lead, then blocks from the newest down; within block 7 the spent rows precede the
  // received ones. The pooled payment also uses an output of hers, but that adds no row.
  EXPECT_EQ(kinds, (std::vector<std::string>{"mempool_received", "received", "received", "spent", "spent", "received",
                                             "received", "received", "received", "received", "received"}));
  EXPECT_EQ(heights, (std::vector<json>{nullptr, 10, 8, 7, 7, 7, 7, 6, 5, 2, 1}));
  const json& pending = doc["history"][0];
  // A pending row has no block_hash and no coinbase member, unlike a confirmed one.
  EXPECT_EQ(pending, (json{{"height", nullptr},
                           {"kind", "mempool_received"},
                           {"txid", hex(transaction_id(c.pooled))},
                           {"value_atoms", c.pooled.outputs[1].value},
                           {"value_dax", format_coin_amount_or_atoms(c.pooled.outputs[1].value)},
                           {"vout", 1}}));
  const json& spent = doc["history"][3];
  EXPECT_EQ(spent.size(), 7u);
  // In a spent row txid names the spender, while spent_outpoint names the output that was used up.
  EXPECT_EQ(spent["spent_outpoint"], hex(transaction_id(state.blocks[1].transactions[0])) + ":0");
  EXPECT_EQ(spent["txid"], hex(transaction_id(c.pay)));
  EXPECT_EQ(spent["block_hash"], block_hash(7));
  const json& first = doc["history"][10];
  EXPECT_EQ(first["coinbase"], true);
  EXPECT_EQ(first["block_hash"], block_hash(1));
  EXPECT_EQ(first["vout"], 0);

  // The output the mempool spends is still unspent: it stays listed.
  EXPECT_EQ(doc["utxo_count"], 6);
  std::vector<json> utxo_heights;
  for (const auto& row : doc["utxos"]) utxo_heights.push_back(row["height"]);
  EXPECT_EQ(utxo_heights, (std::vector<json>{10, 8, 7, 7, 6, 5}));
  EXPECT_EQ(doc["utxos"][0]["mature"], false);
  EXPECT_EQ(doc["utxos"][0]["outpoint"], hex(transaction_id(state.blocks[10].transactions[0])) + ":1");
  EXPECT_EQ(doc["utxos"][1]["mature"], true);
  EXPECT_EQ(doc["utxos"][3]["coinbase"], false);
  // Maturity limits coinbase outputs only, so the change output counts as mature.
  EXPECT_EQ(doc["utxos"][3]["mature"], true);
}

TEST_F(ExplorerDocumentsTest, AddressPagingMatchingAndErrors) {
  const std::string path = "/api/v1/address/" + c.alice.text;
  const json all = get(path).doc;
  const json page = get(path + "?limit=2&offset=1").doc;
  EXPECT_EQ(page["history"], json::array({all["history"][1], all["history"][2]}));
  EXPECT_EQ(page["limit"], 2);
  EXPECT_EQ(page["offset"], 1);
  // A page past the end is empty but no error. Putting back history and offset makes it equal to
  // the full answer, which proves that paging leaves the sums and the totals alone.
  json past = get(path + "?offset=11").doc;
  EXPECT_EQ(past["history"], json::array());
  past["history"] = all["history"];
  past["offset"] = 0;
  EXPECT_EQ(past, all);

  // Another spelling of the same address decodes, but only the mempool
  // (matched on the script) knows it.
  const json upper = get("/api/v1/address/" + test::upper_spelling(c.alice.text)).doc;
  EXPECT_EQ(upper["history_total"], 1);
  EXPECT_EQ(upper["received_atoms"], 0);
  EXPECT_EQ(upper["utxo_count"], 0);
  EXPECT_EQ(upper["kns_names"], json::array());

  // A well-formed address that the chain has not seen gets a normal answer with zeros and empty
  // lists.
  const json idle = get("/api/v1/address/" + test::make_key(77).text).doc;
  EXPECT_EQ(idle["history"], json::array());
  EXPECT_EQ(idle["utxos"], json::array());
  EXPECT_EQ(idle["balance_dax"], "0");

  // Swaps the last character for another allowed one, so the checksum is what fails and not the
  // alphabet.
  std::string bad_checksum = c.alice.text;
  bad_checksum.back() = bad_checksum.back() == '0' ? '1' : '0';
  // Drops the five characters of "rdax1"; positions in the error messages count from here.
  const std::string body = c.alice.text.substr(5);
  // Each entry trips a different check. In the last one %C3%A9 decodes to two bytes, and the
  // first, 0xC3, is shown as the character with that number, whose UTF-8 form is C3 83. Two
  // characters are dropped from the body to keep its length.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"nodigits", "address missing separator"},
      {"rdax1abc", "invalid address format"},
      {"RDAX1" + body, "invalid address format"},
      {bad_checksum, "invalid address checksum"},
      {test::make_key(1, "tdax").text, "address prefix mismatch"},
      {"rdax1g" + body.substr(1), "Invalid character 'g' at position 0"},
      // One byte of a two-byte character: the message shows a whole character.
      {"rdax1%C3%A9" + body.substr(2), "Invalid character '\xC3\x83' at position 0"},
  };
  for (const auto& [address, message] : errors) EXPECT_EQ(error_of("/api/v1/address/" + address), message) << address;
}

TEST_F(ExplorerDocumentsTest, SearchForms) {
  struct Case {
    // Already percent-encoded, since it is pasted into the target unchanged.
    std::string q;
    json expected;
  };
  const std::string transfer = hex(transaction_id(c.transfer));
  const std::string pooled = hex(transaction_id(c.pooled));
  std::string upper = block_hash(3);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string other_network = test::make_key(1, "tdax").text;
  // A query that matches nothing is a 200 answer of type not_found, which echoes the trimmed text.
  // An address is accepted by its form alone: key 77 has no history. A bad byte comes back as
  // U+FFFD, and its literal is split because "abc" would otherwise be read as part of the hex
  // escape.
  const std::vector<Case> cases = {
      {"Alice.DAX",
       {{"address", c.alice.text},
        {"height", 7},
        {"name", "alice.dax"},
        {"txid", hex(transaction_id(c.reg))},
        {"type", "kns"}}},
      {"%20kns.dax%20",
       {{"address", config.kns.protocol_address},
        {"height", 0},
        {"name", "kns.dax"},
        {"txid", std::string(64, '0')},
        {"type", "kns"}}},
      {"nobody.dax", {{"query", "nobody.dax"}, {"type", "not_found"}}},
      {c.carol.text, {{"address", c.carol.text}, {"type", "address"}}},
      {test::make_key(77).text, {{"address", test::make_key(77).text}, {"type", "address"}}},
      {other_network, {{"query", other_network}, {"type", "not_found"}}},
      {"0", {{"hash", block_hash(0)}, {"height", 0}, {"type", "block"}}},
      {"007", {{"hash", block_hash(7)}, {"height", 7}, {"type", "block"}}},
      {"%2B7", {{"hash", block_hash(7)}, {"height", 7}, {"type", "block"}}},
      {"-1", {{"query", "-1"}, {"type", "not_found"}}},
      {"1.5", {{"query", "1.5"}, {"type", "not_found"}}},
      {"11", {{"query", "11"}, {"type", "not_found"}}},
      {block_hash(3), {{"hash", block_hash(3)}, {"height", 3}, {"type", "block"}}},
      {upper, {{"query", upper}, {"type", "not_found"}}},
      {transfer, {{"block_hash", block_hash(8)}, {"height", 8}, {"txid", transfer}, {"type", "tx"}}},
      {pooled, {{"status", "mempool"}, {"txid", pooled}, {"type", "tx"}}},
      {transfer.substr(1), {{"query", transfer.substr(1)}, {"type", "not_found"}}},
      {transfer + "0", {{"query", transfer + "0"}, {"type", "not_found"}}},
      {"%FFabc",
       {{"query",
         "\xEF\xBF\xBD"
         "abc"},
        {"type", "not_found"}}},
  };
  for (const auto& tc : cases) {
    const Reply r = get("/api/v1/search?q=" + tc.q);
    EXPECT_EQ(r.status(), 200) << tc.q;
    EXPECT_EQ(r.doc, tc.expected) << tc.q;
  }
  // Raw bytes that are not UTF-8 and control characters come out as valid JSON.
  const Reply raw = request("GET /api/v1/search?q=\xFF%00 HTTP/1.1\r\n");
  EXPECT_EQ(raw.body, "{\n  \"query\": \"\xEF\xBF\xBD\\u0000\",\n  \"type\": \"not_found\"\n}");

  // Space, tab and plus decode to blanks and are trimmed away. Unlike a query without a match, an
  // empty one is an error.
  for (const std::string empty : {"/api/v1/search", "/api/v1/search?q=", "/api/v1/search?q=%20%09+"})
    EXPECT_EQ(error_of(empty), "empty search query") << empty;
  // The ending ".dax" commits the query to being a name, so a malformed label is reported as an
  // error and not as not_found.
  EXPECT_EQ(error_of("/api/v1/search?q=.dax"), "KNS name is empty");
  EXPECT_EQ(error_of("/api/v1/search?q=bad-name.dax"), "KNS accepts only latin letters a-z and digits 0-9");
}

TEST_F(ExplorerDocumentsTest, SummaryDocument) {
  const json doc = get("/api/v1/summary").doc;
  EXPECT_EQ(doc.size(), 18u);
  EXPECT_EQ(doc["height"], 10);
  EXPECT_EQ(doc["bestblockhash"], block_hash(10));
  // The list stops at ten although the chain has 11 blocks, so genesis is left out.
  ASSERT_EQ(doc["best_blocks"].size(), 10u);
  EXPECT_EQ(doc["best_blocks"][0]["height"], 10);
  EXPECT_EQ(doc["best_blocks"][9]["height"], 1);
  EXPECT_EQ(doc["best_blocks"][2], get("/api/v1/blocks?offset=2&limit=1").doc["blocks"][0]);
  // Eleven coinbases plus the payment, the registration, the transfer and the spend.
  EXPECT_EQ(doc["confirmed_txs"], 15);
  EXPECT_EQ(doc["mempooltx"], 2);
  EXPECT_EQ(doc["utxo_count"], state.utxos.size());
  // Fees move between outputs and coinbases; only the subsidies add up.
  EXPECT_EQ(doc["supply_atoms"], 10 * 5'000'000'000ULL);
  EXPECT_EQ(doc["supply_dax"], "500");
  // The number is hexadecimal: 11 times 2 is 22, which is 0x16.
  EXPECT_EQ(doc["total_work_hex"], "16");  // 11 blocks of work 2
  EXPECT_EQ(doc["kns_count"], 2);
  EXPECT_EQ(doc["kns_protocol_name"], "kns.dax");
  EXPECT_EQ(doc["kns_protocol_address"], config.kns.protocol_address);
  EXPECT_EQ(doc["kns_activation_height"], 1);
  EXPECT_EQ(doc["halving_interval"], 150);
  EXPECT_EQ(doc["initial_subsidy_dax"], "50");
  EXPECT_EQ(doc["target_spacing_secs"], 60);
  EXPECT_EQ(doc["peer_snapshot"], (json{{"known_peers", 7}, {"reachable_peers", 3}}));
  // One survey for one summary; the block listing requested above did not ask for another.
  EXPECT_EQ(surveys, 1);

  survey_fails = true;
  // The switch goes off before the new state is made, so that even the built-in name is absent and
  // the count is 0.
  config.kns.enabled = false;
  state = new_chain_state(config).value();
  const json bare = get("/api/v1/summary").doc;
  EXPECT_EQ(bare.size(), 18u);
  // A failed survey costs only this member; the rest of the summary is still answered.
  EXPECT_EQ(bare["peer_snapshot"], nullptr);
  EXPECT_EQ(bare["kns_count"], 0);
  EXPECT_EQ(bare["best_blocks"].size(), 1u);
  EXPECT_EQ(bare["confirmed_txs"], 1);
  // The genesis output is not in the unspent set and adds nothing to the supply, though its
  // coinbase counts as a confirmed transaction.
  EXPECT_EQ(bare["utxo_count"], 0);
  EXPECT_EQ(bare["supply_atoms"], 0);
}

// Calls the real survey function in place of the lambda: it succeeds with zero counts whether p2p
// is on or off.
TEST_F(ExplorerDocumentsTest, SurveyCallSiteCountsNothingAndNeverFails) {
  for (bool enabled : {false, true}) {
    config.p2p.enabled = enabled;
    auto counts = survey_peer_counts(config);
    ASSERT_TRUE(counts.ok());
    EXPECT_EQ(counts->known_peers, 0u);
    EXPECT_EQ(counts->reachable_peers, 0u);
  }
}

TEST_F(ExplorerDocumentsTest, NamePagesAndNames) {
  const json list = get("/api/v1/kns").doc;
  EXPECT_EQ(list["total"], 2);
  EXPECT_EQ(list["activation_height"], 1);
  EXPECT_EQ(list["height"], 10);
  // The protocol's own name is listed beside registered ones, with height 0, price 0 and a txid of
  // zeros because no transaction registered it.
  EXPECT_EQ(list["names"], json::array({
                               {{"address", c.alice.text},
                                {"height", 7},
                                {"name", "alice.dax"},
                                {"price_atoms", c.price},
                                {"price_dax", format_coin_amount_or_atoms(c.price)},
                                {"txid", hex(transaction_id(c.reg))}},
                               {{"address", config.kns.protocol_address},
                                {"height", 0},
                                {"name", "kns.dax"},
                                {"price_atoms", 0},
                                {"price_dax", "0"},
                                {"txid", std::string(64, '0')}},
                           }));
  EXPECT_EQ(get("/api/v1/kns?limit=1&offset=1").doc["names"][0]["name"], "kns.dax");
  const json past = get("/api/v1/kns?offset=2").doc;
  EXPECT_EQ(past["names"], json::array());
  EXPECT_EQ(past.size(), 7u);
  EXPECT_EQ(past["total"], 2);

  // A lookup returns the list row with found added, so the two answers are built to agree.
  json found = list["names"][0];
  found["found"] = true;
  // Case, outer spaces, a trailing dot and a missing ".dax" all lead to the same name, and kns and
  // resolve answer alike.
  for (const std::string path :
       {"/api/v1/kns/Alice.DAX", "/api/v1/kns/alice", "/api/v1/resolve/%20alice%20", "/api/v1/resolve/alice.dax."})
    EXPECT_EQ(get(path).doc, found) << path;

  // A free name is a normal answer that quotes the price. It is computed through kns_price so that
  // the test does not repeat the tariff.
  const std::uint64_t bob_price = kns_price(config, "bob.dax").value();
  EXPECT_EQ(get("/api/v1/kns/bob").doc, (json{{"activation_height", 1},
                                              {"available_after_activation", true},
                                              {"found", false},
                                              {"name", "bob.dax"},
                                              {"price_atoms", bob_price},
                                              {"price_dax", format_coin_amount_or_atoms(bob_price)}}));
  // Blanks are trimmed before the check for an empty name. The 32 letters followed by "-" break
  // two rules at once, and the length message shows that length is checked before characters.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {".dax", "KNS name is empty"},
      {"%20", "KNS name is empty"},
      {std::string(33, 'a'), "KNS label too long; max 32 chars"},
      {std::string(32, 'a') + "-", "KNS label too long; max 32 chars"},
      {"a-b", "KNS accepts only latin letters a-z and digits 0-9"},
      {"caf%C3%A9", "KNS accepts only latin letters a-z and digits 0-9"},
  };
  for (const auto& [name, message] : errors) EXPECT_EQ(error_of("/api/v1/kns/" + name), message) << name;
}

TEST_F(ExplorerDocumentsTest, NamesBeforeActivationAndWithTheServiceOff) {
  // Availability is judged for the block to come, tip 10 + 1 = 11: activation at 12 is still too
  // late, while 11 is just in time.
  config.kns.activation_height = 12;  // the next block is 11
  EXPECT_EQ(get("/api/v1/kns/bob").doc["available_after_activation"], false);
  config.kns.activation_height = 11;
  EXPECT_EQ(get("/api/v1/kns/bob").doc["available_after_activation"], true);

  config.kns.enabled = false;
  const json list = get("/api/v1/kns").doc;
  EXPECT_EQ(list["total"], 0);
  EXPECT_EQ(list["names"], json::array());
  // With the service off the name is not found, although its registration is still in block 7 of
  // this chain.
  EXPECT_EQ(get("/api/v1/kns/alice").doc["found"], false);
  // The transaction document reads markers whatever the switch says.
  EXPECT_EQ(get("/api/v1/tx/" + hex(transaction_id(c.reg))).doc["tx"]["outputs"][0]["kns_registration"]["name"],
            "alice.dax");
}

}  // namespace
}  // namespace dax::explorer

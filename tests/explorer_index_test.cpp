// The explorer's chain index against a plain walk over the chain, and the
// cache that shares one index per loaded state between requests.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "main/explorer/chain_index.hpp"
#include "main/explorer/router.hpp"
#include "support/addresses.hpp"
#include "support/eventually.hpp"
#include "support/explorer_chain.hpp"

namespace dax::explorer {
namespace {

using namespace std::chrono_literals;

// Compares two ways to the same answer: lookups through ChainIndex, and slow linear walks by Walk
// over the same state. The states come from state_cases, and plain_rows and indexed_rows bring
// both address histories into one row form so that they compare directly. The cache tests then
// call index_for and explorer_response, using pointer equality to prove sharing and equal text to
// prove correct answers. The chain is built once, on the first call here, and handed out const, so
// a test copies its state before changing it.
const test::ExplorerChain& fixture() {
  static const test::ExplorerChain chain = test::build_explorer_chain();
  return chain;
}

using test::eventually;

// Two empty places count as the same and an empty one differs from a filled one, so a lookup that
// should miss is compared like one that should hit. Filled places must agree in both fields: (9,
// 1) and (9, 2) differ.
bool same_place(const std::optional<TxPlace>& a, const std::optional<TxPlace>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->height == b->height && a->position == b->position;
}

// The chain walked in order, as a reader without an index would.
struct Walk {
  // A reference, so the state given to a Walk must outlive it.
  const ChainState& state;

  template <typename Visit>
  void each_tx(Visit visit) const {
    // Heights rise and positions rise within a block. The meaning of first and last in the methods
    // below rests on this order.
    for (std::uint32_t h = 0; h < state.blocks.size(); ++h)
      for (std::uint32_t i = 0; i < state.blocks[h].transactions.size(); ++i)
        visit(TxPlace{h, i}, state.blocks[h].transactions[i]);
  }
  // The lowest height wins. In the "repeated" case the header of block 5 is also at height 11, and
  // the answer is 5.
  [[nodiscard]] std::optional<std::uint32_t> first_block(const Hash256& hash) const {
    for (std::uint32_t h = 0; h < state.blocks.size(); ++h)
      if (block_header_hash(state.blocks[h].header) == hash) return h;
    return std::nullopt;
  }
  [[nodiscard]] std::optional<TxPlace> first_tx(const Hash256& txid) const {
    std::optional<TxPlace> found;
    each_tx([&](TxPlace at, const Transaction& tx) {
      // The walk has no early exit, so the test on found is what keeps a later copy from replacing
      // the first one.
      if (!found && transaction_id(tx) == txid) found = at;
    });
    return found;
  }
  // Each match overwrites the one before it, so the last confirmation wins. A transaction at (5,
  // 0) that is repeated at (11, 0) gives (5, 0) from first_tx and (11, 0) here.
  [[nodiscard]] std::optional<TxPlace> last_tx(const Hash256& txid) const {
    std::optional<TxPlace> found;
    each_tx([&](TxPlace at, const Transaction& tx) {
      if (transaction_id(tx) == txid) found = at;
    });
    return found;
  }
  [[nodiscard]] std::optional<TxPlace> last_spender(const OutPoint& outpoint) const {
    std::optional<TxPlace> found;
    each_tx([&](TxPlace at, const Transaction& tx) {
      // A coinbase input carries the null outpoint and spends no output. Without the second
      // condition the last coinbase would count as the spender of the null outpoint.
      for (const TxIn& in : tx.inputs)
        if (in.previous_output == outpoint && outpoint != null_outpoint()) found = at;
    });
    return found;
  }
  // The result is a position in the pool, and the earlier of two equal entries wins.
  [[nodiscard]] std::optional<std::size_t> first_pooled(const Hash256& txid) const {
    for (std::size_t p = 0; p < state.mempool.size(); ++p)
      if (transaction_id(state.mempool[p]) == txid) return p;
    return std::nullopt;
  }
};

// An address document's confirmed rows: (height, is spend, outpoint), listed
// in chain order, then stably by height, highest first.
struct PlainRow {
  std::uint32_t height;
  bool is_spend;
  OutPoint outpoint;
  friend bool operator==(const PlainRow&, const PlainRow&) = default;
};

// An output created at height 3 and spent at height 8 gives the rows (8, spend) and (3, receipt).
// With unspent_only it gives none, while an output without a spender gives its receipt row in both
// modes.
std::vector<PlainRow> plain_rows(const Walk& walk, const Hash160& key_hash, bool unspent_only) {
  std::vector<PlainRow> rows;
  walk.each_tx([&](TxPlace at, const Transaction& tx) {
    const Hash256 txid = transaction_id(tx);
    // A transaction confirmed twice has the same outpoints both times. Only its last place
    // contributes rows, or each of its outputs would be listed twice.
    if (!same_place(walk.last_tx(txid), at)) return;
    for (std::uint32_t v = 0; v < tx.outputs.size(); ++v) {
      // A script without a key hash yields an empty optional, which is unequal to any hash, so
      // such outputs are skipped here too.
      if (p2pkh_key_hash(tx.outputs[v].script_pubkey) != key_hash) continue;
      const OutPoint outpoint{txid, v};
      const auto spender = walk.last_spender(outpoint);
      if (unspent_only) {
        if (!spender) rows.push_back({at.height, false, outpoint});
        continue;
      }
      // The spend goes in before the receipt. When both fall in one block their heights are equal,
      // and the stable sort below leaves the spend first.
      if (spender) rows.push_back({spender->height, true, outpoint});
      rows.push_back({at.height, false, outpoint});
    }
  });
  // Stability matters because the comparison looks at height alone: heights 8, 3, 8, 5 become 8,
  // 8, 5, 3 with the two eights still in the order they were added.
  std::stable_sort(rows.begin(), rows.end(), [](const PlainRow& a, const PlainRow& b) { return a.height > b.height; });
  return rows;
}

// Rows refer to outputs by their position in history.outputs. They are copied out in the order the
// index keeps them, without sorting, so a comparison with plain_rows checks that order as well.
std::vector<PlainRow> indexed_rows(const ChainIndex& index, const AddressHistory& history, bool unspent_only) {
  auto row_of = [&](std::uint32_t k, bool is_spend) {
    const AddressOutput& out = history.outputs[k];
    // A spend row is dated by the spending block, not the creating one, so a row marked as a spend
    // must have its spender set.
    const std::uint32_t height = is_spend ? out.spender->height : out.place.height;
    return PlainRow{height, is_spend, OutPoint{index.txid(out.place.height, out.place.position), out.vout}};
  };
  std::vector<PlainRow> rows;
  if (unspent_only) {
    for (const std::uint32_t k : history.unspent) rows.push_back(row_of(k, false));
  } else {
    for (const AddressHistory::Row& row : history.rows) rows.push_back(row_of(row.output, row.is_spend));
  }
  return rows;
}

struct StateCase {
  std::string name;
  ChainState state;
};

// The fixture, and the same with transactions confirmed twice, one pooled
// twice and a block repeated on top: not a valid chain, but the lookups must
// keep the walk's order rules.
std::vector<StateCase> state_cases() {
  const test::ExplorerChain& c = fixture();
  std::vector<StateCase> cases{{"fixture", c.state}, {"repeated", c.state}};
  // The reference stays valid because cases does not grow after this point. Only this copy is
  // changed, not the fixture.
  ChainState& repeated = cases[1].state;
  // The header is left alone, so the block keeps its hash although its transactions change.
  repeated.blocks[9].transactions.push_back(c.pay);
  repeated.blocks[10].transactions.push_back(c.spend);
  repeated.mempool.push_back(c.pooled);
  // The copy lands at height 11, above the tip at 10, which gives one block hash two heights.
  repeated.blocks.push_back(repeated.blocks[5]);
  return cases;
}

TEST(ExplorerChainIndexTest, LookupsByHashAndOutpointMatchAWalkOverTheChain) {
  const test::ExplorerChain& c = fixture();
  for (const StateCase& tc : state_cases()) {
    SCOPED_TRACE(tc.name);
    // The index receives its own copy of the state while the walk reads tc.state, so agreement is
    // by value.
    const ChainIndex index(c.config, std::make_shared<const ChainState>(tc.state));
    const Walk walk{tc.state};

    std::vector<Hash256> hashes{Hash256{}, block_header_hash(c.state.blocks[0].header)};
    std::vector<OutPoint> outpoints{null_outpoint()};
    auto note = [&](const Transaction& tx) {
      const Hash256 txid = transaction_id(tx);
      hashes.push_back(txid);
      // The bound is one past the last output on purpose. For two outputs this notes vout 0, 1 and
      // 2, and the last must be reported as missing although its txid is known.
      for (std::uint32_t v = 0; v <= tx.outputs.size(); ++v) outpoints.push_back(OutPoint{txid, v});
      // Inputs of pooled transactions are noted as well. The walk visits blocks only, so a spend
      // that is merely pooled must not show up as a spender.
      for (const TxIn& in : tx.inputs) outpoints.push_back(in.previous_output);
    };
    for (std::size_t h = 0; h < tc.state.blocks.size(); ++h) {
      EXPECT_EQ(index.block_hash(h), block_header_hash(tc.state.blocks[h].header));
      hashes.push_back(index.block_hash(h));
      for (std::size_t i = 0; i < tc.state.blocks[h].transactions.size(); ++i) {
        EXPECT_EQ(index.txid(h, i), transaction_id(tc.state.blocks[h].transactions[i]));
        note(tc.state.blocks[h].transactions[i]);
      }
    }
    for (std::size_t p = 0; p < tc.state.mempool.size(); ++p) {
      EXPECT_EQ(index.mempool_txid(p), transaction_id(tc.state.mempool[p]));
      note(tc.state.mempool[p]);
    }

    // Each hash is tried in all three lookups whatever it was taken from, so a block hash also
    // serves as a miss for the transaction lookups and the other way round.
    for (const Hash256& hash : hashes) {
      EXPECT_EQ(index.find_block(hash), walk.first_block(hash));
      EXPECT_TRUE(same_place(index.find_transaction(hash), walk.first_tx(hash)));
      EXPECT_EQ(index.find_mempool_transaction(hash), walk.first_pooled(hash));
    }
    for (const OutPoint& outpoint : outpoints) {
      const auto output = index.outpoints().find_output(outpoint);
      // Outpoints resolve to the last confirmation of a txid, whereas find_transaction above
      // answers with the first. The repeated state tells the two rules apart.
      const auto created = walk.last_tx(outpoint.txid);
      const Transaction* tx = created ? &tc.state.blocks[created->height].transactions[created->position] : nullptr;
      // The null check comes first, so an unknown txid never reads tx->outputs. As an ASSERT it
      // also ends the test before the block below could use a null tx.
      ASSERT_EQ(output.has_value(), tx != nullptr && outpoint.vout < tx->outputs.size());
      if (output) {
        EXPECT_TRUE(same_place(TxPlace{output->height, output->position}, created));
        EXPECT_EQ(output->value_atoms, tx->outputs[outpoint.vout].value);
        EXPECT_EQ(output->key_hash, p2pkh_key_hash(tx->outputs[outpoint.vout].script_pubkey));
        EXPECT_EQ(output->is_coinbase, created->position == 0);
      }
      const auto spender = walk.last_spender(outpoint);
      EXPECT_TRUE(same_place(index.outpoints().find_spender(outpoint), spender));
      const auto spend = index.outpoints().find_spend(outpoint);
      // Stops on a mismatch, because the checks below read spender whenever spend is present.
      ASSERT_EQ(spend.has_value(), spender.has_value());
      if (spend) {
        EXPECT_EQ(spend->height, spender->height);
        EXPECT_EQ(spend->txid, transaction_id(tc.state.blocks[spender->height].transactions[spender->position]));
      }
    }
  }
}

TEST(ExplorerChainIndexTest, AddressHistoriesMatchAWalkOverTheChain) {
  const test::ExplorerChain& c = fixture();
  for (const StateCase& tc : state_cases()) {
    SCOPED_TRACE(tc.name);
    const ChainIndex index(c.config, std::make_shared<const ChainState>(tc.state));
    const Walk walk{tc.state};
    // A set, since one address may be paid by many outputs and needs checking once.
    std::set<Hash160> paid;
    walk.each_tx([&](TxPlace, const Transaction& tx) {
      for (const TxOut& out : tx.outputs)
        if (auto key_hash = p2pkh_key_hash(out.script_pubkey)) paid.insert(*key_hash);
    });
    // Without a lower bound the loop below could pass by having hardly any addresses to check.
    EXPECT_GE(paid.size(), 5u);
    // A key that no output pays has no history at all: the answer is null, not an empty history.
    EXPECT_EQ(index.address_history(test::make_key(77).address.key_hash), nullptr);

    for (const Hash160& key_hash : paid) {
      const AddressHistory* history = index.address_history(key_hash);
      ASSERT_NE(history, nullptr);
      EXPECT_EQ(indexed_rows(index, *history, false), plain_rows(walk, key_hash, false));
      EXPECT_EQ(indexed_rows(index, *history, true), plain_rows(walk, key_hash, true));
      std::uint64_t received = 0;
      std::uint64_t spent = 0;
      // The totals are summed again from the listed outputs. With outputs of 30 and 20 where only
      // the 20 has a spender, received is 50, spent is 20 and unspent is 30.
      for (const AddressOutput& out : history->outputs) {
        const TxOut& created = tc.state.blocks[out.place.height].transactions[out.place.position].outputs[out.vout];
        EXPECT_EQ(out.value_atoms, created.value);
        received += out.value_atoms;
        if (out.spender) spent += out.value_atoms;
      }
      EXPECT_EQ(history->received_atoms, received);
      EXPECT_EQ(history->spent_atoms, spent);
      EXPECT_EQ(history->unspent_atoms, received - spent);
    }
  }
}

TEST(ExplorerChainIndexTest, NameRegistryIsTheOneBuiltFromTheBlocks) {
  const test::ExplorerChain& c = fixture();
  NodeConfig off = c.config;
  off.kns.enabled = false;
  NodeConfig bad_treasury = c.config;
  bad_treasury.kns.protocol_address = "nonsense";
  // Constructing the index must work for all three configurations. A registry that cannot be built
  // is kept as an error result, and is compared with what a direct build returns.
  for (const NodeConfig* config : std::vector<const NodeConfig*>{&c.config, &off, &bad_treasury}) {
    const ChainIndex index(*config, std::make_shared<const ChainState>(c.state));
    const auto built = build_kns_registry(*config, c.state.blocks);
    ASSERT_EQ(index.kns_registry().ok(), built.ok());
    if (built.ok()) {
      EXPECT_EQ(index.kns_registry().value(), built.value());
    } else {
      // The whole chain of messages is compared, so the index may not wrap or shorten the error.
      EXPECT_EQ(index.kns_registry().error().chain(), built.error().chain());
    }
  }
}

TEST(ExplorerChainIndexCacheTest, OneIndexPerStateAndConfiguration) {
  const test::ExplorerChain& c = fixture();
  ChainIndexCache cache;
  // Three states with equal content at different addresses, which lets the checks below tell
  // identity from equality.
  const auto first = std::make_shared<const ChainState>(c.state);
  const auto equal_copy = std::make_shared<const ChainState>(c.state);
  const auto third = std::make_shared<const ChainState>(c.state);

  const auto index = cache.index_for(c.config, first);
  // The index refers to the very object it was given, not to a copy.
  EXPECT_EQ(&index->state(), first.get());
  EXPECT_EQ(cache.index_for(c.config, first), index);
  // Identity, not content: another pointer is another state.
  const auto copied = cache.index_for(c.config, equal_copy);
  EXPECT_NE(copied, index);
  EXPECT_EQ(&copied->state(), equal_copy.get());
  // The one before the latest is still found.
  EXPECT_EQ(cache.index_for(c.config, first), index);
  EXPECT_EQ(cache.index_for(c.config, equal_copy), copied);

  NodeConfig other = c.config;
  other.kns.activation_height = 5;
  // The state pointer is one the cache has seen, so only the configuration can make this a
  // different index.
  const auto under_other = cache.index_for(other, first);
  EXPECT_NE(under_other, index);
  EXPECT_EQ(under_other->config(), other);

  (void)cache.index_for(c.config, third);
  // The variable copied still holds the old index, so its address cannot be reused. A different
  // pointer therefore proves a rebuild.
  EXPECT_NE(cache.index_for(c.config, equal_copy), copied);  // pushed out by two newer ones
}

// The index before the latest stays while a request may still ask for it or
// answer from it: while its state or the index itself is held outside the
// cache. Once neither is, both are let go without waiting for the next state.
TEST(ExplorerChainIndexCacheTest, TheIndexBeforeTheLatestGoesOnceNothingElseHoldsIt) {
  const test::ExplorerChain& c = fixture();
  enum class Held { Nothing, State, Index };
  const std::vector<std::pair<std::string, Held>> cases = {
      {"nothing", Held::Nothing}, {"its state", Held::State}, {"the index", Held::Index}};
  for (const auto& [name, held] : cases) {
    SCOPED_TRACE(name);
    ChainIndexCache cache;
    auto older = std::make_shared<const ChainState>(c.state);
    auto older_index = cache.index_for(c.config, older);
    // Weak pointers observe the state and the index without keeping them alive, which would defeat
    // the check at the end.
    const std::weak_ptr<const ChainState> watched_state = older;
    const std::weak_ptr<const ChainIndex> watched_index = older_index;
    // Leaves exactly the chosen handle outside the cache. In the "nothing" case both go, and only
    // the cache can still hold the index.
    if (held != Held::State) older.reset();
    if (held != Held::Index) older_index.reset();
    const auto newer = std::make_shared<const ChainState>(c.state);
    const auto newer_index = cache.index_for(c.config, newer);
    if (held == Held::State) {
      // An expired weak pointer locks to null, so this fails both when the index was dropped and
      // when it was built anew.
      EXPECT_EQ(cache.index_for(c.config, older), watched_index.lock());
      older.reset();
    }
    older_index.reset();
    // A later request for the latest lets go of what nothing holds any more.
    EXPECT_EQ(cache.index_for(c.config, newer), newer_index);
    // Polled up to a limit, so the release need not have finished by the time index_for returns.
    EXPECT_TRUE(eventually([&] { return watched_state.expired() && watched_index.expired(); }));
  }
}

TEST(ExplorerChainIndexCacheTest, ConcurrentRequestsForANewStateShareOneBuild) {
  const test::ExplorerChain& c = fixture();
  ChainIndexCache cache;
  // Each round brings a new state, so its threads start on a miss; from the second round on the
  // cache already holds an index.
  for (int round = 0; round < 3; ++round) {
    const auto state = std::make_shared<const ChainState>(c.state);
    // Sized before the threads start and not resized after, so each thread can write its own
    // element without a lock. The joins come before the first read.
    std::vector<std::shared_ptr<const ChainIndex>> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&] { slot = cache.index_for(c.config, state); });
    for (auto& t : threads) t.join();
    for (const auto& index : seen) {
      EXPECT_EQ(index, seen.front());
      EXPECT_EQ(&index->state(), state.get());
    }
  }
}

// Every answer through the shared index is the answer of a request that
// indexed its state alone, also once the loaded state changes under it.
TEST(ExplorerChainIndexCacheTest, AnswersThroughTheCacheAreThoseOfAFreshIndex) {
  const test::ExplorerChain& c = fixture();
  auto hex = [](const Hash256& hash) { return block_hash_hex(hash); };
  const std::vector<std::string> targets = {
      "/api/v1/summary",
      "/api/v1/block/7",
      "/api/v1/block/" + hex(block_header_hash(c.state.blocks[9].header)),
      "/api/v1/tx/" + hex(transaction_id(c.pay)),
      "/api/v1/tx/" + hex(transaction_id(c.pooled)),
      "/api/v1/tx/" + hex(transaction_id(c.transfer)),
      "/api/v1/mempool",
      "/api/v1/address/" + c.alice.text,
      "/api/v1/address/" + c.bob.text + "?limit=3&offset=1",
      "/api/v1/address/" + test::upper_spelling(c.bob.text),
      "/api/v1/kns",
      "/api/v1/kns/alice",
      "/api/v1/search?q=" + hex(transaction_id(c.spend)),
      "/api/v1/search?q=alice.dax",
  };
  ChainIndexCache cache;
  // The loader below captures this variable by reference, so assigning to it changes the state
  // that the next request loads.
  std::shared_ptr<const ChainState> current;
  auto respond = [&](const std::string& target, ChainIndexCache* indexes) {
    const ExplorerContext context{
        c.config,
        [&](const NodeConfig&) -> Result<std::shared_ptr<const ChainState>> { return current; },
        [](const NodeConfig&) -> Result<PeerCounts> {
          // Fixed counts keep the peer figures equal in both answers, leaving the index as the
          // only difference.
          return PeerCounts{1, 1};
        },
        indexes,
    };
    return explorer_response("GET " + target + " HTTP/1.1\r\n\r\n", context);
  };

  // The pooled payment confirmed in the tip block.
  ChainState confirmed = c.state;
  confirmed.mempool.clear();
  confirmed.blocks[10].transactions.push_back(c.pooled);
  std::vector<std::string> pooled_answers;
  for (const ChainState* state : std::vector<const ChainState*>{&c.state, &confirmed}) {
    current = std::make_shared<const ChainState>(*state);
    // The first pass meets a state new to the cache and the second finds its index there. Both
    // must equal the answer given without a cache.
    for (int pass = 0; pass < 2; ++pass)
      for (const std::string& target : targets) EXPECT_EQ(respond(target, &cache), respond(target, nullptr)) << target;
    // Position 4 in targets is the pooled payment, so entries added before it would shift this
    // index.
    pooled_answers.push_back(respond(targets[4], &cache));
  }
  // Shows that the two states really give different answers; a stale index would repeat "mempool"
  // for the second.
  EXPECT_NE(pooled_answers[0].find("\"status\": \"mempool\""), std::string::npos);
  EXPECT_NE(pooled_answers[1].find("\"status\": \"confirmed\""), std::string::npos);
}

// The summary's chain-wide figures are kept with the state's index: asked
// through the cache for one state after another, each answer has the figures
// of a plain walk over the state it was asked for.
TEST(ExplorerChainIndexCacheTest, SummaryAfterTheChainChangesIsAFreshOne) {
  const test::ExplorerChain& c = fixture();
  // Supply is the sum over the unspent coins, not over block rewards, so changing utxos alone
  // changes it.
  auto walked = [](const ChainState& state) {
    ChainTotals totals;
    for (const Block& block : state.blocks) totals.confirmed_txs += block.transactions.size();
    for (const auto& [outpoint, coin] : state.utxos) totals.supply_atoms += coin.tx_out.value;
    totals.total_work_hex = chain_work_hex(chain_work(state.blocks).value());
    return totals;
  };
  // Shorter, with fewer coins; then with a harder tip and one coin more.
  ChainState shrunk = c.state;
  // Keeps heights 0 to 5, so the summary must report height 5. Only one coin is removed; the
  // figures are plain sums and do not need the coins to match the blocks.
  shrunk.blocks.resize(6);
  shrunk.utxos.erase(shrunk.utxos.begin());
  ChainState harder = c.state;
  // Changes the tip's work while the number of blocks stays the same, so a total derived from the
  // height alone would be caught.
  harder.blocks.back().header.bits = 0x1f00ffff;
  harder.blocks.back().transactions.push_back(c.pooled);
  harder.utxos.emplace(OutPoint{transaction_id(c.pooled), 0}, CoinRecord{c.pooled.outputs[0], 10, false});

  ChainIndexCache cache;
  std::shared_ptr<const ChainState> current;
  const ExplorerContext context{
      c.config,
      [&](const NodeConfig&) -> Result<std::shared_ptr<const ChainState>> { return current; },
      [](const NodeConfig&) -> Result<PeerCounts> {
        return PeerCounts{1, 1};
      },
      &cache,
  };
  std::set<std::string> works;
  // The last entry repeats the content of the first behind a new pointer, so its figures must
  // return after two other states have passed through the cache.
  for (const ChainState* state : std::vector<const ChainState*>{&c.state, &shrunk, &harder, &c.state}) {
    current = std::make_shared<const ChainState>(*state);
    const ChainTotals expected = walked(*state);
    works.insert(expected.total_work_hex);
    for (int pass = 0; pass < 2; ++pass) {
      const std::string response = explorer_response("GET /api/v1/summary HTTP/1.1\r\n\r\n", context);
      // The body starts 4 bytes after the start of the blank line that ends the headers.
      const auto doc = nlohmann::json::parse(response.substr(response.find("\r\n\r\n") + 4));
      EXPECT_EQ(doc["confirmed_txs"], expected.confirmed_txs);
      EXPECT_EQ(doc["supply_atoms"], expected.supply_atoms);
      EXPECT_EQ(doc["total_work_hex"], expected.total_work_hex);
      EXPECT_EQ(doc["utxo_count"], state->utxos.size());
      EXPECT_EQ(doc["height"], state->blocks.size() - 1);
    }
    EXPECT_EQ(cache.index_for(c.config, current)->totals(), expected);
    EXPECT_EQ(chain_totals(*state), expected);
  }
  // Four insertions give three values, since the first and last states are equal.
  EXPECT_EQ(works.size(), 3u);  // each state has work of its own
}

}  // namespace
}  // namespace dax::explorer

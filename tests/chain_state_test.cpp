#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "asset/mur.hpp"
#include "chain/amount.hpp"
#include "chain/chain_state.hpp"
#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "consensus/block_template.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/chain_cache.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "names/kns_name.hpp"
#include "names/kns_registry.hpp"
#include "support/chain_fixture.hpp"
#include "util/u128.hpp"

namespace dax {
namespace {

using test::finish_block;
using test::make_key;
using test::mine_blocks;
using test::next_block;
using test::output_of;
using test::signed_tx;
using test::Spend;
using test::TestKey;

// Appends a block without validating it, updating the unspent outputs, so a
// test can store a chain with a fault in it.
void append_unchecked(ChainState& state, Block block) {
  UtxoMapView view(state.utxos);
  auto height = static_cast<std::uint32_t>(state.blocks.size());
  for (std::size_t i = 0; i < block.transactions.size(); ++i)
    (void)connect_transaction(block.transactions[i], view, height, i == 0);
  state.blocks.push_back(std::move(block));
}

// Replay the plain way: connect block after block, each with fresh hooks and
// signatures verified one by one.
std::string reference_replay(const ChainState& stored, const NodeConfig& config) {
  ChainState state = new_chain_state(config).value();
  if (stored.blocks.empty() || !(stored.blocks[0] == state.blocks[0])) return "genesis mismatch";
  for (std::size_t i = 1; i < stored.blocks.size(); ++i) {
    auto r = connect_block(state, stored.blocks[i], config);
    if (!r.ok()) return r.error().chain();
  }
  return state.utxos == stored.utxos ? "ok" : "UTXO mismatch after replay";
}

std::string replay(const ChainState& state, const NodeConfig& config) {
  auto r = verify_chain_replay(state, config);
  return r.ok() ? "ok" : r.error().chain();
}

std::string mur_marker(const std::string& from, const std::string& to, u128 amount, u128 fee, const char* asset) {
  return fmt::format("MUR1|transfer|{}|{}|{}|{}|{}", from, to, u128_to_string(amount), u128_to_string(fee), asset);
}

TxOut text_output(const std::string& text, std::uint64_t value) {
  return TxOut{value, Bytes(text.begin(), text.end())};
}

template <typename T>
std::string outcome_text(const Result<T>& r) {
  return r.ok() ? "ok" : r.error().chain();
}

// The registry and ledger a state carries equal the builds from its blocks.
void expect_cache_matches_builds(ChainState& state, const NodeConfig& config) {
  const ChainCache* cache = current_chain_cache(state, config);
  ASSERT_NE(cache, nullptr);
  const auto registry = build_kns_registry(config, state.blocks);
  const auto ledger = build_mur_ledger(config, state.blocks);
  ASSERT_EQ(outcome_text(cache->derived.registry), outcome_text(registry));
  if (registry.ok()) {
    EXPECT_EQ(cache->derived.registry.value(), registry.value());
  }
  ASSERT_EQ(outcome_text(cache->derived.ledger), outcome_text(ledger));
  if (ledger.ok()) {
    EXPECT_EQ(cache->derived.ledger.value(), ledger.value());
  }
}

class ChainStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config = test::regtest_config();
    state = new_chain_state(config).value();
  }

  // Spendable coinbase output of block `height`.
  Spend coinbase_coin(std::uint32_t height) const { return output_of(state.blocks[height].transactions[0], 0); }

  void connect(const std::vector<Transaction>& txs, std::uint64_t fees, const TestKey& payee) {
    auto r = connect_block(state, next_block(state, config, payee, txs, fees), config);
    ASSERT_TRUE(r.ok()) << r.error().chain();
  }

  // A chain with payments, a name registration and second-asset transfers.
  void build_busy_chain() {
    mine_blocks(state, config, alice, 2);
    mine_blocks(state, config, protocol, 2);  // blocks 3 and 4 pay the MUR treasury key
    mine_blocks(state, config, alice, 2);     // height 6
    // A payment and a name registration.
    Spend a1 = coinbase_coin(1);
    Transaction pay = signed_tx({a1}, {TxOut{a1.coin.value - 10'000, bob.script}}, alice);
    std::uint64_t price = kns_price(config, "alice.dax").value();
    Spend a2 = coinbase_coin(2);
    TestKey treasury = make_key(9001);
    Bytes marker = kns_marker_script("alice.dax", alice.text);
    Transaction reg = signed_tx(
        {a2},
        {TxOut{1, marker}, TxOut{price, treasury.script}, TxOut{a2.coin.value - price - 1 - 10'000, alice.script}},
        alice);
    connect({pay, reg}, 20'000, alice);
    // MUR from the treasury to bob, fee paid in MUR to the miner.
    Spend p3 = coinbase_coin(3);
    Transaction transfer = signed_tx({p3},
                                     {text_output(mur_marker(protocol.text, bob.text, kUnitsPerMur * 5, 7, "MUR"), 1),
                                      TxOut{p3.coin.value - 1 - 10'000, protocol.script}},
                                     protocol);
    connect({transfer}, 10'000, alice);
    mine_blocks(state, config, alice, 1);
  }

  NodeConfig config;
  ChainState state;
  TestKey alice = make_key(1);
  TestKey bob = make_key(2);
  TestKey protocol = make_key(9002);
};

TEST_F(ChainStateTest, GenesisDependsOnTheNetworkName) {
  Block genesis = build_genesis_block(config).value();
  ASSERT_EQ(genesis.transactions.size(), 1u);
  EXPECT_EQ(as_text(genesis.transactions[0].inputs[0].signature_script), "DAX genesis:regtest");
  EXPECT_TRUE(genesis.transactions[0].outputs.empty());
  EXPECT_EQ(genesis.header.merkle_root, transaction_id(genesis.transactions[0]));
  NodeConfig other = config;
  other.network.name = "regtest2";
  EXPECT_NE(block_header_hash(build_genesis_block(other).value().header), block_header_hash(genesis.header));
  other.consensus.genesis_bits = "zz";
  EXPECT_EQ(new_chain_state(other).error().message(), "invalid digit found in string");
}

TEST_F(ChainStateTest, BusyChainReplaysLikeBlockByBlockConnection) {
  build_busy_chain();
  ASSERT_EQ(state.blocks.size(), 10u);
  EXPECT_EQ(replay(state, config), "ok");
  EXPECT_EQ(reference_replay(state, config), "ok");
  MurLedger ledger = build_mur_ledger(config, state.blocks).value();
  EXPECT_EQ(ledger[bob.text], kUnitsPerMur * 5);
  EXPECT_EQ(ledger[alice.text], 7u);  // the MUR fee went to block 8's payee
  EXPECT_TRUE(resolve_kns_name(config, state.blocks, "Alice").value().has_value());
}

TEST_F(ChainStateTest, CarriedRegistryAndLedgerEqualFullBuildsOnEveryPrefix) {
  build_busy_chain();
  // The supply appears after the block's transfers are checked, so they fail.
  NodeConfig transfer_activates = config;
  transfer_activates.mur.activation_height = 8;
  NodeConfig from_zero = config;
  from_zero.mur.activation_height = 0;
  NodeConfig transfer_too_early = config;
  transfer_too_early.mur.activation_height = 9;
  NodeConfig no_reserved_name = config;
  no_reserved_name.kns.protocol_name = "";
  NodeConfig price_overflow = config;
  price_overflow.kns.base_registration_atoms = UINT64_MAX;
  price_overflow.kns.price_coefficient_atoms = UINT64_MAX;
  struct Case {
    const char* name;
    NodeConfig config;
    std::size_t connected;  // blocks above genesis that connect
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"busy", config, 9, "ok"},
      {"transfer at activation", transfer_activates, 7, "insufficient MUR balance"},
      {"activation at genesis", from_zero, 9, "ok"},
      {"transfer before activation", transfer_too_early, 7, "MUR activates at block #9"},
      {"registration price overflows", price_overflow, 6, "KNS price overflow"},
      {"registry error from the start", no_reserved_name, 0, "KNS name is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainState replayed = new_chain_state(c.config).value();
    std::string refusal = "ok";
    for (std::size_t i = 1; i < state.blocks.size() && refusal == "ok"; ++i) {
      refusal = outcome_text(connect_block(replayed, state.blocks[i], c.config));
      expect_cache_matches_builds(replayed, c.config);
    }
    EXPECT_EQ(replayed.blocks.size(), c.connected + 1);
    EXPECT_EQ(refusal, c.refusal);
  }
}

TEST_F(ChainStateTest, RefusedBlockLeavesTheCarriedLedgerAsItWas) {
  build_busy_chain();
  expect_cache_matches_builds(state, config);
  // Bob's first transfer applies before the second one fails the block.
  TestKey carol = make_key(3);
  Spend bob_coin = output_of(state.blocks[7].transactions[1], 0);
  Transaction two = signed_tx({bob_coin},
                              {text_output(mur_marker(bob.text, carol.text, 1, 0, "DAX"), 1),
                               text_output(mur_marker(bob.text, carol.text, MUR_SUPPLY_UNITS, 0, "DAX"), 1),
                               TxOut{bob_coin.coin.value - 2 - 10'000, bob.script}},
                              bob);
  const ChainState before = state;
  EXPECT_EQ(outcome_text(connect_block(state, next_block(state, config, alice, {two}, 10'000), config)),
            "insufficient MUR balance");
  EXPECT_EQ(state, before);
  expect_cache_matches_builds(state, config);
  // The same transfer alone connects, onto the unchanged ledger.
  Transaction one = signed_tx({bob_coin},
                              {text_output(mur_marker(bob.text, carol.text, 1, 0, "DAX"), 1),
                               TxOut{bob_coin.coin.value - 1 - 10'000, bob.script}},
                              bob);
  connect({one}, 10'000, alice);
  expect_cache_matches_builds(state, config);
  EXPECT_EQ(current_chain_cache(state, config)->derived.ledger.value().at(carol.text), 1u);
}

TEST_F(ChainStateTest, StateChangedBehindItsCacheGetsAFreshOne) {
  build_busy_chain();
  ChainState edited = state;
  edited.blocks.pop_back();
  EXPECT_EQ(current_chain_cache(edited, config), nullptr);
  // Connecting after the edit sees the registry and ledger of the blocks kept.
  mine_blocks(edited, config, bob, 1);
  expect_cache_matches_builds(edited, config);
  NodeConfig other = config;
  other.mur.activation_height = 8;
  EXPECT_EQ(current_chain_cache(state, other), nullptr);
  EXPECT_NE(current_chain_cache(state, config), nullptr);
}

TEST_F(ChainStateTest, AdmissionSeesPendingTransfersAsARebuildDoes) {
  build_busy_chain();                  // bob holds 5 MUR
  mine_blocks(state, config, bob, 3);  // blocks 10 to 12 pay bob; 10 and 11 are spendable at 13
  TestKey carol = make_key(3);
  const u128 all = kUnitsPerMur * 5;
  auto transfer = [&](const Spend& coin, u128 units, std::uint64_t fee) {
    return signed_tx({coin},
                     {text_output(mur_marker(bob.text, carol.text, units, 0, "DAX"), 1),
                      TxOut{coin.coin.value - 1 - fee, bob.script}},
                     bob);
  };
  const Spend a = output_of(state.blocks[7].transactions[1], 0);
  const Spend b = coinbase_coin(10);
  const Spend c = coinbase_coin(11);
  struct Case {
    const char* name;
    Transaction tx;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"first transfer", transfer(a, 3, 10'000), "ok"},
      {"more than is left", transfer(b, all - 2, 10'000), "insufficient MUR balance"},
      // Refused after its transfer was checked: the transfer must not stay.
      {"low fee", transfer(b, all - 3, 999), "fee below min relay fee"},
      {"the rest", transfer(b, all - 3, 10'000), "ok"},
      {"nothing left", transfer(c, 1, 10'000), "insufficient MUR balance"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto rebuilt = check_mur_mempool_tx(k.tx, state, 13, config);
    const std::string outcome = outcome_text(accept_to_mempool(state, k.tx, config));
    EXPECT_EQ(outcome, k.outcome);
    if (!rebuilt.ok()) {
      EXPECT_EQ(outcome, rebuilt.error().chain());
    }
  }
  EXPECT_EQ(state.mempool.size(), 2u);
  EXPECT_EQ(mur_balance_with_pending(config, state, carol.text).value(), all);
}

TEST_F(ChainStateTest, StoredFaultsAreReportedInOrderAsTheReferenceDoes) {
  build_busy_chain();
  const ChainState good = state;

  struct Case {
    const char* name;
    std::function<void(ChainState&)> edit;
    std::string error;
  };
  auto bad_signature_block = [&](ChainState& s, std::size_t keep) {
    // Rebuild from block `keep` on with a payment whose signature is broken.
    s.blocks.resize(keep);
    s.utxos.clear();
    ChainState rebuilt = new_chain_state(config).value();
    for (std::size_t i = 1; i < keep; ++i) append_unchecked(rebuilt, s.blocks[i]);
    s = rebuilt;
    Spend coin = output_of(s.blocks[5].transactions[0], 0);
    Transaction tx = signed_tx({coin}, {TxOut{coin.coin.value - 10'000, bob.script}}, alice);
    tx.inputs[0].signature_script.back() ^= 1;
    append_unchecked(s, next_block(s, config, alice, {tx}, 10'000));
  };
  std::vector<Case> cases = {
      {"genesis nonce", [](ChainState& s) { s.blocks[0].header.nonce += 1; }, "genesis mismatch"},
      {"no blocks", [](ChainState& s) { s.blocks.clear(); }, "genesis mismatch"},
      {"missing utxo", [](ChainState& s) { s.utxos.erase(s.utxos.begin()); }, "UTXO mismatch after replay"},
      {"extra utxo",
       [](ChainState& s) {
         s.utxos.emplace(OutPoint{Hash256{}, 3}, CoinRecord{TxOut{1, {}}, 1, false});
       },
       "UTXO mismatch after replay"},
      {"changed value", [](ChainState& s) { s.utxos.begin()->second.tx_out.value += 1; }, "UTXO mismatch after replay"},
      {"bad signature", [&](ChainState& s) { bad_signature_block(s, 9); }, "signature verification failed"},
      {"bad signature before a bad block",
       [&](ChainState& s) {
         bad_signature_block(s, 9);
         Block later = next_block(s, config, alice);
         later.header.prev_block_hash[0] ^= 1;
         finish_block(later);
         append_unchecked(s, later);
       },
       "signature verification failed"},
      {"bad block before a bad signature",
       [&](ChainState& s) {
         Block early = next_block(s, config, alice);
         early.transactions[0].outputs[0].value += 1;
         finish_block(early);
         append_unchecked(s, early);
         Spend coin = output_of(s.blocks[6].transactions[0], 0);
         Transaction tx = signed_tx({coin}, {TxOut{coin.coin.value - 10'000, bob.script}}, alice);
         tx.inputs[0].signature_script.back() ^= 1;
         append_unchecked(s, next_block(s, config, alice, {tx}, 10'000));
       },
       "coinbase overclaim"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainState s = good;
    c.edit(s);
    EXPECT_EQ(replay(s, config), c.error);
    EXPECT_EQ(reference_replay(s, config), c.error);
  }
}

TEST_F(ChainStateTest, ReplayChecksTheClock) {
  mine_blocks(state, config, alice, 2);
  FixedClock past(config.consensus.genesis_time);  // block 2 lies 120 s ahead
  EXPECT_TRUE(verify_chain_replay(state, config, past).ok());
  FixedClock earlier(config.consensus.genesis_time - config.consensus.max_future_time_secs);
  EXPECT_EQ(verify_chain_replay(state, config, earlier).error().message(), "future timestamp");
}

TEST_F(ChainStateTest, AdoptionComparesWorkHeightThenTip) {
  mine_blocks(state, config, alice, 3);
  ChainState same = state;
  EXPECT_FALSE(try_adopt_chain(state, same.blocks, config, true).value());

  ChainState longer = state;
  mine_blocks(longer, config, bob, 1);
  ChainState shorter = state;
  EXPECT_TRUE(try_adopt_chain(shorter, longer.blocks, config, false).value());
  EXPECT_EQ(shorter.blocks, longer.blocks);
  EXPECT_EQ(shorter.utxos, longer.utxos);
  EXPECT_FALSE(try_adopt_chain(longer, state.blocks, config, true).value());

  // Two branches of one height: the smaller tip text wins unless the flag is set.
  ChainState left = state;
  ChainState right = state;
  mine_blocks(left, config, alice, 1);
  mine_blocks(right, config, bob, 1);
  bool left_smaller = tip_hash(left) < tip_hash(right);
  ChainState& small = left_smaller ? left : right;
  ChainState& big = left_smaller ? right : left;
  ChainState keep = small;
  EXPECT_FALSE(try_adopt_chain(keep, big.blocks, config, false).value());
  EXPECT_TRUE(try_adopt_chain(keep, big.blocks, config, true).value());
  ChainState take = big;
  EXPECT_TRUE(try_adopt_chain(take, small.blocks, config, false).value());
}

TEST_F(ChainStateTest, AdoptionFailuresLeaveTheState) {
  mine_blocks(state, config, alice, 2);
  ChainState before = state;
  EXPECT_EQ(try_adopt_chain(state, {}, config, false).error().message(), "empty candidate chain");
  std::vector<Block> bad = state.blocks;
  bad[1].header.version = 9;
  EXPECT_EQ(try_adopt_chain(state, bad, config, false).error().message(), "bad block version");
  EXPECT_EQ(state, before);
}

TEST_F(ChainStateTest, AdoptionCarriesTheStillValidMempool) {
  mine_blocks(state, config, alice, 4);
  // In the pool: a payment the candidate confirms and one still valid.
  Spend c1 = coinbase_coin(1);
  Spend c2 = coinbase_coin(2);
  Transaction confirmed = signed_tx({c1}, {TxOut{c1.coin.value - 10'000, bob.script}}, alice);
  Transaction pending = signed_tx({c2}, {TxOut{c2.coin.value - 10'000, bob.script}}, alice);
  ASSERT_TRUE(accept_to_mempool(state, confirmed, config).ok());
  ASSERT_TRUE(accept_to_mempool(state, pending, config).ok());

  ChainState candidate = new_chain_state(config).value();
  for (std::size_t i = 1; i < state.blocks.size(); ++i)
    ASSERT_TRUE(connect_block(candidate, state.blocks[i], config).ok());
  auto r = connect_block(candidate, next_block(candidate, config, bob, {confirmed}, 10'000), config);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  mine_blocks(candidate, config, bob, 1);

  ASSERT_TRUE(try_adopt_chain(state, candidate.blocks, config, false).value());
  ASSERT_EQ(state.mempool.size(), 1u);
  EXPECT_EQ(state.mempool[0], pending);
}

std::vector<Block> prefix_of_state(const ChainState& state, std::size_t n) {
  return {state.blocks.begin(), state.blocks.begin() + static_cast<std::ptrdiff_t>(n)};
}

// The pool refilled the plain way: each offered transaction's inputs and name
// checked against the chain alone with fresh builds, then the survivors
// admitted one by one, their transfers behind those admitted before them.
void reference_refill(ChainState& chain, const std::vector<Transaction>& offered, const NodeConfig& config) {
  chain.mempool.clear();
  const auto height = static_cast<std::uint32_t>(chain.blocks.size());
  std::vector<Transaction> kept;
  for (const Transaction& tx : offered) {
    ConstUtxoMapView view(chain.utxos);
    if (check_transaction_inputs(tx, view, height, config.consensus.max_money_atoms, config.consensus.coinbase_maturity)
            .ok() &&
        check_kns_mempool_tx(tx, chain.blocks, height, config).ok())
      kept.push_back(tx);
  }
  for (const Transaction& tx : kept) (void)accept_to_mempool(chain, tx, config);
}

// Adoption the plain way: the candidate replayed from genesis, the payments of
// the abandoned blocks and then the old pool refilled against it.
std::string reference_adoption(ChainState& current, std::vector<Block> candidate_blocks, const NodeConfig& config,
                               bool prefer, const Clock& clock) {
  auto built = build_candidate_chain(std::move(candidate_blocks), config, clock);
  if (!built.ok()) return built.error().chain();
  ChainState candidate = std::move(built).value();
  const ChainWork work_candidate = chain_work(candidate.blocks).value();
  const ChainWork work_current = chain_work(current.blocks).value();
  bool adopt = work_candidate > work_current;
  if (work_candidate == work_current) {
    if (tip_height(candidate) != tip_height(current)) adopt = tip_height(candidate) > tip_height(current);
    else if (tip_hash(candidate) != tip_hash(current)) adopt = prefer || tip_hash(candidate) < tip_hash(current);
  }
  if (!adopt) return "kept";
  std::size_t fork = 0;
  const std::size_t common = std::min(current.blocks.size(), candidate.blocks.size());
  while (fork < common && current.blocks[fork] == candidate.blocks[fork]) ++fork;
  std::vector<Transaction> offered;
  for (std::size_t h = std::max<std::size_t>(fork, 1); h < current.blocks.size(); ++h)
    offered.insert(offered.end(), current.blocks[h].transactions.begin() + 1, current.blocks[h].transactions.end());
  offered.insert(offered.end(), current.mempool.begin(), current.mempool.end());
  reference_refill(candidate, offered, config);
  current = std::move(candidate);
  return "adopted";
}

// Pays the name's price to the treasury from `coin` and claims `name` for `owner`.
Transaction registration(const NodeConfig& config, const Spend& coin, const std::string& name, const std::string& owner,
                         const TestKey& signer) {
  const std::uint64_t price = kns_price(config, name).value();
  return signed_tx({coin},
                   {TxOut{1, kns_marker_script(name, owner)}, TxOut{price, make_key(9001).script},
                    TxOut{coin.coin.value - price - 1 - 10'000, signer.script}},
                   signer);
}

TEST_F(ChainStateTest, ConnectedBlockLeavesOnlyWhatCanStillBeMinedInThePool) {
  build_busy_chain();                  // alice owns alice.dax, bob holds 5 MUR
  mine_blocks(state, config, bob, 3);  // blocks 10 to 12 pay bob; 12 ripens at 14
  TestKey carol = make_key(3);
  const Spend c5 = coinbase_coin(5);
  const Spend c6 = coinbase_coin(6);
  const Spend bob_paid = output_of(state.blocks[7].transactions[1], 0);
  auto pay = [&](const Spend& coin, const TestKey& from, const TestKey& to, std::uint64_t fee) {
    return signed_tx({coin}, {TxOut{coin.coin.value - fee, to.script}}, from);
  };
  auto all_mur_to_carol = [&](const Spend& coin) {
    return signed_tx({coin},
                     {text_output(mur_marker(bob.text, carol.text, kUnitsPerMur * 5, 0, "DAX"), 1),
                      TxOut{coin.coin.value - 1 - 10'000, bob.script}},
                     bob);
  };
  auto five_mur = [&](const Spend& coin, const TestKey& from, const TestKey& to) {
    return signed_tx({coin},
                     {text_output(mur_marker(from.text, to.text, kUnitsPerMur * 5, 0, "DAX"), 1),
                      TxOut{coin.coin.value - 1 - 10'000, from.script}},
                     from);
  };
  Transaction bad_signature = pay(c6, alice, carol, 20'000);
  bad_signature.inputs[0].signature_script.back() ^= 1;
  const Transaction payment = pay(c5, alice, bob, 10'000);
  const Transaction unripe = pay(coinbase_coin(12), bob, carol, 10'000);
  // Alice's 7 units cannot pay the second without the first's pending MUR.
  const Transaction mur_to_alice = five_mur(bob_paid, bob, alice);
  const Transaction mur_on_to_carol = five_mur(coinbase_coin(7), alice, carol);

  struct Case {
    const char* name;
    std::vector<Transaction> pool;  // admitted where admission takes them, else stored as a file could hold them
    std::vector<Transaction> block;
    std::uint64_t fees;
    std::vector<Transaction> left;
  };
  const std::vector<Case> cases = {
      {"the block spends the pooled coin another way", {payment}, {pay(c5, alice, carol, 20'000)}, 20'000, {}},
      {"the block holds the pooled payment itself", {payment}, {payment}, 10'000, {}},
      {"an unrelated payment stays", {payment}, {pay(c6, alice, carol, 20'000)}, 20'000, {payment}},
      {"the block registers the pooled name first",
       {registration(config, c6, "carol.dax", carol.text, alice)},
       {registration(config, coinbase_coin(10), "carol.dax", bob.text, bob)},
       10'000,
       {}},
      {"the block moves the pooled MUR away",
       {all_mur_to_carol(bob_paid)},
       {all_mur_to_carol(coinbase_coin(11))},
       10'000,
       {}},
      {"a pooled transfer stays behind the one it draws on",
       {mur_to_alice, mur_on_to_carol},
       {},
       0,
       {mur_to_alice, mur_on_to_carol}},
      {"a stored spend ripens with the block", {unripe}, {}, 0, {unripe}},
      {"a stored broken signature leaves", {bad_signature, payment}, {}, 0, {payment}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainState s = state;
    for (const Transaction& tx : c.pool)
      if (!accept_to_mempool(s, tx, config).ok()) s.mempool.push_back(tx);
    ChainState expected = s;
    const std::vector<Transaction> old_pool = std::move(expected.mempool);
    expected.mempool.clear();
    Block block = next_block(s, config, alice, c.block, c.fees);
    ASSERT_TRUE(connect_block(expected, block, config).ok());
    reference_refill(expected, old_pool, config);

    auto r = connect_block(s, block, config);
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(s.mempool, c.left);
    EXPECT_EQ(s.mempool, expected.mempool);
    // Admission goes on from the refilled pool as from a fresh one.
    const Transaction later = pay(coinbase_coin(9), alice, carol, 10'000);
    EXPECT_EQ(outcome_text(accept_to_mempool(s, later, config)),
              outcome_text(accept_to_mempool(expected, later, config)));
    EXPECT_EQ(s.mempool, expected.mempool);
  }
}

TEST_F(ChainStateTest, AdoptionGivesTheAbandonedPaymentsBackToThePool) {
  mine_blocks(state, config, alice, 6);
  const std::vector<Block> shared(state.blocks.begin(), state.blocks.end());
  auto pay = [&](std::uint32_t height, const TestKey& to, std::uint64_t fee) {
    Spend c = coinbase_coin(height);
    return signed_tx({c}, {TxOut{c.coin.value - fee, to.script}}, alice);
  };
  // The branch that loses: a payment, a spend the winner settles another way
  // and a name the winner registers first; then the old pool, with a second
  // spend of the payment's coin as a file could hold it.
  const Transaction payment = pay(1, bob, 10'000);
  const Transaction double_spent = pay(2, bob, 10'000);
  const Transaction late_claim = registration(config, coinbase_coin(3), "dave.dax", alice.text, alice);
  connect({payment, double_spent, late_claim}, 30'000, alice);
  mine_blocks(state, config, alice, 1);
  const Transaction pooled = pay(5, bob, 10'000);
  ASSERT_TRUE(accept_to_mempool(state, pooled, config).ok());
  const Transaction payment_again = pay(1, alice, 30'000);
  state.mempool.push_back(payment_again);

  ChainState winner = new_chain_state(config).value();
  for (std::size_t i = 1; i < shared.size(); ++i) ASSERT_TRUE(connect_block(winner, shared[i], config).ok());
  const Transaction settled = pay(2, alice, 20'000);
  const Transaction first_claim = registration(config, coinbase_coin(4), "dave.dax", bob.text, alice);
  auto r = connect_block(winner, next_block(winner, config, bob, {settled, first_claim}, 30'000), config);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  mine_blocks(winner, config, bob, 2);

  ChainState expected = state;
  ASSERT_EQ(reference_adoption(expected, winner.blocks, config, false, system_clock()), "adopted");
  ASSERT_TRUE(try_adopt_chain(state, winner.blocks, config, false).value());
  EXPECT_EQ(state.blocks, winner.blocks);
  EXPECT_EQ(state.mempool, (std::vector<Transaction>{payment, pooled}));
  EXPECT_EQ(state, expected);
  EXPECT_EQ(outcome_text(accept_to_mempool(state, double_spent, config)),
            fmt::format("missing UTXO {}", outpoint_text(coinbase_coin(2).outpoint)));

  // The next block confirms the payment, and the pool is left with the rest.
  Block next = build_block_template(state, config, bob.address, 0).value();
  finish_block(next);
  ASSERT_TRUE(connect_block(state, next, config).ok());
  EXPECT_EQ(next.transactions.size(), 3u);
  EXPECT_EQ(next.transactions[1], payment);
  EXPECT_TRUE(state.mempool.empty());
}

// A switch of branch: the losing branch's blocks and pool, the payments of
// the winning branch (none: it holds coinbases alone), and the pool the
// switch must leave.
struct ReturningCase {
  const char* name;
  std::vector<std::vector<Transaction>> losing_blocks;
  std::vector<Transaction> losing_pool;
  std::vector<Transaction> winning_block;
  std::vector<Transaction> pool_after;
};

// Payments in a chain: each spends the change of the one before it.
class PaymentChainTest : public ChainStateTest {
 protected:
  void SetUp() override {
    ChainStateTest::SetUp();
    mine_blocks(state, config, alice, 6);
    shared = state.blocks;
  }

  // Pays one DAX to `to` from `coin`, the change back to alice.
  Transaction pay(const Spend& coin, const TestKey& to) const {
    return signed_tx(
        {coin}, {TxOut{kAtomsPerDax, to.script}, TxOut{coin.coin.value - kAtomsPerDax - 10'000, alice.script}}, alice);
  }

  // A branch on the shared blocks: `blocks` of the given payments, then
  // `empty` blocks more.
  ChainState branch(const std::vector<std::vector<Transaction>>& blocks, int empty, const TestKey& miner) const {
    ChainState s = new_chain_state(config).value();
    for (std::size_t i = 1; i < shared.size(); ++i) EXPECT_TRUE(connect_block(s, shared[i], config).ok());
    for (const auto& txs : blocks) {
      auto r = connect_block(s, next_block(s, config, miner, txs, 10'000 * txs.size()), config);
      EXPECT_TRUE(r.ok()) << r.error().chain();
    }
    mine_blocks(s, config, miner, empty);
    return s;
  }

  // The DAX the chain's unspent outputs pay to `key`.
  static std::uint64_t paid_to(const ChainState& s, const TestKey& key) {
    std::uint64_t total = 0;
    for (const auto& [outpoint, coin] : s.utxos)
      if (coin.tx_out.script_pubkey == key.script && !coin.is_coinbase) total += coin.tx_out.value;
    return total;
  }

  std::vector<Block> shared;
  TestKey carol = make_key(3);
};

TEST_F(PaymentChainTest, AnAbandonedChainOfPaymentsComesBackWholeAndIsMinedInOrder) {
  const Transaction p1 = pay(coinbase_coin(1), bob);
  const Transaction p2 = pay(output_of(p1, 1), carol);
  const Transaction p3 = pay(output_of(p2, 1), bob);
  const ChainState winner = branch({}, 4, bob);
  // Whichever way adoption runs: from the fork point or by a whole replay.
  const std::vector<std::pair<const char*, std::function<Result<bool>(ChainState&)>>> ways = {
      {"from the fork", [&](ChainState& s) { return try_adopt_chain(s, winner.blocks, config, false); }},
      {"by a replay", [&](ChainState& s) { return try_adopt_chain_above(s, 0, winner.blocks, config, false); }},
  };
  for (const auto& [way, adopt] : ways) {
    SCOPED_TRACE(way);
    ChainState s = branch({{p1}, {p2}, {p3}}, 0, alice);
    ASSERT_TRUE(adopt(s).value());
    EXPECT_EQ(s.blocks, winner.blocks);
    EXPECT_EQ(s.mempool, (std::vector<Transaction>{p1, p2, p3}));
    // Payments from peers or commands still spend only the chain's outputs.
    const Spend bobs = output_of(p1, 0);
    EXPECT_EQ(outcome_text(accept_to_mempool(s, signed_tx({bobs}, {TxOut{bobs.coin.value - 10'000, carol.script}}, bob),
                                             config)),
              fmt::format("missing UTXO {}", outpoint_text(bobs.outpoint)));

    // A block of somebody else's leaves the chain of payments waiting whole;
    // one confirming the first leaves the other two.
    mine_blocks(s, config, carol, 1);
    EXPECT_EQ(s.mempool, (std::vector<Transaction>{p1, p2, p3}));
    ASSERT_TRUE(connect_block(s, next_block(s, config, carol, {p1}, 10'000), config).ok());
    EXPECT_EQ(s.mempool, (std::vector<Transaction>{p2, p3}));

    // The next template takes both, parent first, and the block confirms them.
    Block next = build_block_template(s, config, carol.address, 0).value();
    finish_block(next);
    ASSERT_TRUE(connect_block(s, next, config).ok());
    EXPECT_EQ(next.transactions, (std::vector<Transaction>{next.transactions[0], p2, p3}));
    EXPECT_TRUE(s.mempool.empty());
    EXPECT_EQ(paid_to(s, bob), 2 * kAtomsPerDax);
    EXPECT_EQ(paid_to(s, carol), kAtomsPerDax);
    EXPECT_EQ(paid_to(s, alice), coinbase_coin(1).coin.value - 3 * kAtomsPerDax - 30'000);
  }
}

TEST_F(PaymentChainTest, APaymentBehindOneGivenBackFollowsItOrStaysOut) {
  const Spend c1 = coinbase_coin(1);
  const Transaction p1 = pay(c1, bob);
  const Transaction child = pay(output_of(p1, 1), carol);
  const Transaction settled = signed_tx({c1}, {TxOut{c1.coin.value - 10'000, carol.script}}, alice);
  using Case = ReturningCase;
  const std::vector<Case> cases = {
      {"a pooled payment behind a confirmed one", {{p1}}, {child}, {}, {p1, child}},
      {"a parent the winner double-spent", {{p1}, {child}}, {}, {settled}, {}},
      {"a pooled child of a parent the winner double-spent", {{p1}}, {child}, {settled}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainState s = new_chain_state(config).value();
    for (std::size_t i = 1; i < shared.size(); ++i) ASSERT_TRUE(connect_block(s, shared[i], config).ok());
    for (const auto& txs : c.losing_blocks)
      ASSERT_TRUE(connect_block(s, next_block(s, config, alice, txs, 10'000), config).ok());
    for (const Transaction& tx : c.losing_pool) ASSERT_TRUE(accept_to_mempool(s, tx, config).ok());
    const ChainState winner = branch(c.winning_block.empty() ? std::vector<std::vector<Transaction>>{}
                                                             : std::vector<std::vector<Transaction>>{c.winning_block},
                                     3, bob);
    ASSERT_TRUE(try_adopt_chain(s, winner.blocks, config, false).value());
    EXPECT_EQ(s.mempool, c.pool_after);
    if (!c.winning_block.empty()) {
      // The coin the winner spent stays settled.
      EXPECT_EQ(s.utxos.count(c1.outpoint), 0u);
      EXPECT_EQ(s.utxos.count(output_of(settled, 0).outpoint), 1u);
      EXPECT_EQ(outcome_text(accept_to_mempool(s, p1, config)),
                fmt::format("missing UTXO {}", outpoint_text(c1.outpoint)));
      EXPECT_EQ(outcome_text(accept_to_mempool(s, child, config)),
                fmt::format("missing UTXO {}", outpoint_text(output_of(p1, 1).outpoint)));
    }
  }

  // Only a parent admitted before it lets a payment in: offered the other
  // way round, as a file could hold them, the child stays out.
  ChainState s = state;
  refill_mempool(s, {child, p1}, config);
  EXPECT_EQ(s.mempool, (std::vector<Transaction>{p1}));
}

// Second-asset transfers in a chain: each spends MUR the one before it
// credited, which the chain alone does not hold.
class TransferChainTest : public ChainStateTest {
 protected:
  void SetUp() override {
    ChainStateTest::SetUp();
    build_busy_chain();                    // bob holds 5 MUR, alice 7 units
    mine_blocks(state, config, bob, 1);    // height 10
    mine_blocks(state, config, carol, 2);  // heights 11 and 12
  }

  // Moves `units` of MUR from `from` to `to`, authorised by `coin`; the DAX
  // fee is paid and the change goes back to `from`, after any `extra` outputs.
  Transaction transfer(const Spend& coin, const TestKey& from, const TestKey& to, u128 units,
                       std::vector<TxOut> extra = {}) const {
    std::vector<TxOut> outputs{text_output(mur_marker(from.text, to.text, units, 0, "DAX"), 1)};
    std::uint64_t change = coin.coin.value - 1 - 10'000;
    for (TxOut& out : extra) {
      change -= out.value;
      outputs.push_back(std::move(out));
    }
    outputs.push_back(TxOut{change, from.script});
    return signed_tx({coin}, outputs, from);
  }

  // The shared blocks, then one block for each list of `blocks`, then
  // `empty` blocks more.
  ChainState branch(const std::vector<std::vector<Transaction>>& blocks, int empty, const TestKey& miner) const {
    ChainState s = state;
    for (const auto& txs : blocks) {
      auto r = connect_block(s, next_block(s, config, miner, txs, 10'000 * txs.size()), config);
      EXPECT_TRUE(r.ok()) << r.error().chain();
    }
    mine_blocks(s, config, miner, empty);
    return s;
  }

  TestKey carol = make_key(3);
};

TEST_F(TransferChainTest, TransfersOfAbandonedBlocksComeBackBehindTheCreditTheyRelyOn) {
  const Spend carols = coinbase_coin(11);
  // Bob's MUR to carol (with a DAX coin for her), carol's to alice, and the
  // credit on to bob again: each needs the one before it.
  const Transaction to_carol = transfer(output_of(state.blocks[7].transactions[1], 0), bob, carol, kUnitsPerMur * 5,
                                        {TxOut{kAtomsPerDax, carol.script}});
  const Transaction to_alice = transfer(carols, carol, alice, kUnitsPerMur * 3);
  const Transaction to_alice_behind = transfer(output_of(to_carol, 1), carol, alice, kUnitsPerMur * 3);
  const Transaction back_to_bob = transfer(coinbase_coin(5), alice, bob, kUnitsPerMur * 3);
  // What the winner may settle first.
  const Transaction mur_away = transfer(coinbase_coin(10), bob, protocol, kUnitsPerMur * 5);
  const Transaction carols_coin_spent = signed_tx({carols}, {TxOut{carols.coin.value - 10'000, alice.script}}, carol);

  using Case = ReturningCase;
  const std::vector<Case> cases = {
      {"each in a block of its own",
       {{to_carol}, {to_alice}, {back_to_bob}},
       {},
       {},
       {to_carol, to_alice, back_to_bob}},
      {"all in one block", {{to_carol, to_alice, back_to_bob}}, {}, {}, {to_carol, to_alice, back_to_bob}},
      {"the last one still pooled", {{to_carol}, {to_alice}}, {back_to_bob}, {}, {to_carol, to_alice, back_to_bob}},
      {"spending a DAX coin of the first as well",
       {{to_carol}, {to_alice_behind}, {back_to_bob}},
       {},
       {},
       {to_carol, to_alice_behind, back_to_bob}},
      {"the winner moved the first one's MUR away", {{to_carol}, {to_alice}, {back_to_bob}}, {}, {mur_away}, {}},
      {"the winner spent the second one's coin",
       {{to_carol}, {to_alice}, {back_to_bob}},
       {},
       {carols_coin_spent},
       {to_carol}},
  };
  // Whichever way adoption runs: from the fork point or by a whole replay.
  const std::vector<std::pair<const char*, std::function<Result<bool>(ChainState&, const ChainState&)>>> ways = {
      {"from the fork",
       [&](ChainState& s, const ChainState& w) { return try_adopt_chain(s, w.blocks, config, false); }},
      {"by a replay",
       [&](ChainState& s, const ChainState& w) { return try_adopt_chain_above(s, 0, w.blocks, config, false); }},
  };
  for (const Case& c : cases) {
    for (const auto& [way, adopt] : ways) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, way));
      ChainState s = branch(c.losing_blocks, 0, alice);
      for (const Transaction& tx : c.losing_pool) ASSERT_TRUE(accept_to_mempool(s, tx, config).ok());
      const ChainState winner = branch(c.winning_block.empty() ? std::vector<std::vector<Transaction>>{}
                                                               : std::vector<std::vector<Transaction>>{c.winning_block},
                                       c.winning_block.empty() ? 4 : 3, bob);
      ASSERT_TRUE(adopt(s, winner).value());
      EXPECT_EQ(s.blocks, winner.blocks);
      EXPECT_EQ(s.mempool, c.pool_after);
      if (c.pool_after.size() < 3) continue;  // the rest where all three came back

      // Admission counts the credit given back as pending: carol has 2 MUR
      // left to send, not 5.
      const Spend carols_other = coinbase_coin(12);
      EXPECT_EQ(outcome_text(accept_to_mempool(s, transfer(carols_other, carol, bob, kUnitsPerMur * 3), config)),
                "insufficient MUR balance");
      EXPECT_EQ(mur_balance_with_pending(config, s, carol.text).value(), kUnitsPerMur * 2);

      // The next template takes all three in order, and the block confirms them.
      Block next = build_block_template(s, config, carol.address, 0).value();
      finish_block(next);
      ASSERT_TRUE(connect_block(s, next, config).ok());
      EXPECT_EQ(next.transactions.size(), 4u);
      EXPECT_EQ(std::vector<Transaction>(next.transactions.begin() + 1, next.transactions.end()), c.pool_after);
      EXPECT_TRUE(s.mempool.empty());
      MurLedger ledger = build_mur_ledger(config, s.blocks).value();
      EXPECT_EQ(ledger[bob.text], kUnitsPerMur * 3);
      EXPECT_EQ(ledger[carol.text], kUnitsPerMur * 2);
      EXPECT_EQ(ledger[alice.text], 7u);
    }
  }
}

// Fork-point adoption gives what a replay from genesis gives.
class ForkAdoptionTest : public ChainStateTest {
 protected:
  void SetUp() override {
    ChainStateTest::SetUp();
    build_busy_chain();  // heights 0 to 9
    mine_blocks(state, config, alice, 2);
    clock.set(config.consensus.genesis_time + 100'000);
  }

  // The first `n` blocks of the current chain.
  std::vector<Block> prefix(std::size_t n) const {
    return {state.blocks.begin(), state.blocks.begin() + static_cast<std::ptrdiff_t>(n)};
  }

  // `blocks` continued by `count` blocks paying `payee`, each holding `txs`
  // only in the first.
  std::vector<Block> extended(std::vector<Block> blocks, int count, const TestKey& payee,
                              const std::vector<Transaction>& txs = {}, std::uint64_t fees = 0) const {
    ChainState s;
    s.blocks = std::move(blocks);
    for (int i = 0; i < count; ++i) {
      Block b = next_block(s, config, payee, i == 0 ? txs : std::vector<Transaction>{}, i == 0 ? fees : 0);
      s.blocks.push_back(std::move(b));
    }
    return s.blocks;
  }

  FixedClock clock{0};
};

TEST_F(ForkAdoptionTest, OutcomeAndErrorsMatchAReplayFromGenesis) {
  // A pool the adoption carries over: one payment the candidate also holds.
  Spend c5 = coinbase_coin(5);
  Spend c6 = coinbase_coin(6);
  Transaction pooled = signed_tx({c5}, {TxOut{c5.coin.value - 10'000, bob.script}}, alice);
  Transaction in_both = signed_tx({c6}, {TxOut{c6.coin.value - 10'000, bob.script}}, alice);
  ASSERT_TRUE(accept_to_mempool(state, pooled, config).ok());
  ASSERT_TRUE(accept_to_mempool(state, in_both, config).ok());
  // Spends the coin block 11's removal gives back (it spent it the other way).
  ASSERT_TRUE(connect_block(state,
                            next_block(state, config, alice,
                                       {signed_tx({coinbase_coin(9)}, {TxOut{1'000'000, alice.script}}, alice)},
                                       coinbase_coin(9).coin.value - 1'000'000),
                            config)
                  .ok());  // height 12
  Transaction respend = signed_tx({coinbase_coin(9)}, {TxOut{2'000'000, bob.script}}, alice);

  // Bob registers the name alice held and gets the MUR of a transfer that
  // the reorganisation takes off; both need the derived state at the fork.
  std::uint64_t price = kns_price(config, "alice.dax").value();
  TestKey treasury = make_key(9001);
  Spend p4 = coinbase_coin(4);  // pays the protocol key
  Transaction rename = signed_tx({coinbase_coin(2)},
                                 {TxOut{1, kns_marker_script("alice.dax", bob.text)}, TxOut{price, treasury.script},
                                  TxOut{coinbase_coin(2).coin.value - price - 1 - 10'000, alice.script}},
                                 alice);
  Transaction other_transfer =
      signed_tx({p4},
                {text_output(mur_marker(protocol.text, alice.text, kUnitsPerMur * 9, 0, "DAX"), 1),
                 TxOut{p4.coin.value - 1 - 10'000, protocol.script}},
                protocol);

  Block bad_version = next_block(ChainState{"", prefix(12), {}, {}}, config, bob);
  bad_version.header.version = 9;
  finish_block(bad_version);
  Spend c10 = coinbase_coin(10);
  Transaction bad_signature = signed_tx({c10}, {TxOut{c10.coin.value - 10'000, bob.script}}, alice);
  bad_signature.inputs[0].signature_script.back() ^= 1;

  struct Case {
    const char* name;
    std::vector<Block> candidate;
    bool prefer = false;
    std::int64_t clock_shift = 0;  // against `clock`
  };
  auto with_bad_tail = [&](std::vector<Block> blocks, int good, Block bad, int after) {
    blocks = extended(std::move(blocks), good, bob);
    ChainState s;
    s.blocks = std::move(blocks);
    bad.header.prev_block_hash = tip_hash(s);
    bad.header.bits = next_block_bits(config, s.blocks, s.blocks.size(), tip_height(s) + 1).value();
    finish_block(bad);
    s.blocks.push_back(bad);
    return extended(std::move(s.blocks), after, bob);
  };
  Block overclaim = next_block(state, config, bob);
  overclaim.transactions[0].outputs[0].value += 1;
  Block bad_sig_block = next_block(state, config, bob, {bad_signature}, 10'000);
  std::vector<Block> other_genesis = extended(prefix(1), 3, bob);
  other_genesis[0].header.nonce += 1;

  const std::vector<Case> cases = {
      {"one block longer", extended(prefix(13), 1, bob)},
      {"tip replaced by two", extended(prefix(12), 2, bob, {in_both, respend}, 20'000)},
      {"deep reorganisation over the name and the transfer",
       extended(prefix(7), 7, bob, {rename, other_transfer}, 20'000)},
      {"bad block right after the fork", with_bad_tail(prefix(12), 0, bad_version, 2)},
      {"bad block deep in the tail", with_bad_tail(prefix(8), 4, overclaim, 3)},
      {"bad signature before a bad block",
       [&] {
         auto blocks = with_bad_tail(prefix(12), 0, bad_sig_block, 0);
         return with_bad_tail(std::move(blocks), 1, overclaim, 1);
       }()},
      {"spends a coin the kept tip spent", extended(prefix(13), 1, bob, {respend}, 1'000'000)},
      {"sharing nothing", other_genesis},
      {"equal chains", prefix(13)},
      {"shorter", prefix(10)},
      {"same height, another tip", extended(prefix(12), 1, bob)},
      {"same height, another tip, preferred on a tie", extended(prefix(12), 1, bob), true},
      {"same height, another tip, other payee", extended(prefix(12), 1, protocol)},
      {"clock stepped back below a shared block", extended(prefix(13), 1, bob), false, -100'000 - 7200 + 600},
      {"clock stepped back, only the tail ahead", extended(prefix(13), 1, bob), false, -100'000 - 7200 + 730},
  };
  ASSERT_TRUE(current_chain_cache(state, config)->has_undo());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedClock at(clock.unix_seconds() + c.clock_shift);
    ChainState expected = state;
    const std::string reference = reference_adoption(expected, c.candidate, config, c.prefer, at);

    ChainState whole = state;
    auto by_vector = try_adopt_chain(whole, c.candidate, config, c.prefer, at);
    EXPECT_EQ(by_vector.ok() ? (by_vector.value() ? "adopted" : "kept") : by_vector.error().chain(), reference);
    EXPECT_EQ(whole, expected);

    // The same candidate given as the shared part and the blocks above it.
    std::size_t shared = 0;
    while (shared < c.candidate.size() && shared < state.blocks.size() && c.candidate[shared] == state.blocks[shared])
      ++shared;
    ChainState above = state;
    auto by_fork = try_adopt_chain_above(above, shared,
                                         {c.candidate.begin() + static_cast<std::ptrdiff_t>(shared), c.candidate.end()},
                                         config, c.prefer, at);
    EXPECT_EQ(by_fork.ok() ? (by_fork.value() ? "adopted" : "kept") : by_fork.error().chain(), reference);
    EXPECT_EQ(above, expected);
    // The state goes on from there as a replayed one would.
    expect_cache_matches_builds(above, config);
    EXPECT_EQ(replay(above, config), "ok");
    mine_blocks(above, config, bob, 1);
    mine_blocks(expected, config, bob, 1);
    EXPECT_EQ(above, expected);
  }
}

TEST_F(ForkAdoptionTest, ShorterChainWithMoreWorkIsAdopted) {
  NodeConfig retarget = config;
  retarget.consensus.difficulty_adjustment_interval = 2;
  ChainState current = new_chain_state(retarget).value();
  mine_blocks(current, retarget, alice, 6);
  // Blocks a second apart after the shared block 1: each retarget makes them harder.
  ChainState faster;
  faster.blocks = prefix_of_state(current, 2);
  for (std::uint32_t h = 2; h <= 5; ++h) {
    Block b = next_block(faster, retarget, bob);
    b.header.time = retarget.consensus.genesis_time + 60 + h;
    finish_block(b);
    faster.blocks.push_back(b);
  }
  ASSERT_GT(chain_work(faster.blocks).value(), chain_work(current.blocks).value());
  ChainState expected = current;
  ASSERT_EQ(reference_adoption(expected, faster.blocks, retarget, false, clock), "adopted");
  ASSERT_TRUE(
      try_adopt_chain_above(current, 2, {faster.blocks.begin() + 2, faster.blocks.end()}, retarget, false, clock)
          .value());
  EXPECT_EQ(current, expected);
  // And the longer, easier chain is not taken back.
  ChainState easier = new_chain_state(retarget).value();
  mine_blocks(easier, retarget, alice, 6);
  EXPECT_FALSE(try_adopt_chain(current, easier.blocks, retarget, false, clock).value());
}

TEST_F(ForkAdoptionTest, ChainWithoutRecordedUndoIsReplayedOnceThenForkedFrom) {
  // A state as a parser builds it: blocks and outputs, nothing derived.
  ChainState parsed{state.network, state.blocks, state.utxos, {}};
  ASSERT_EQ(parsed.cache.get(), nullptr);
  const std::vector<Block> candidate = extended(prefix(10), 3, bob);
  ChainState expected = parsed;
  ASSERT_EQ(reference_adoption(expected, candidate, config, false, clock), "adopted");
  ASSERT_TRUE(try_adopt_chain(parsed, candidate, config, false, clock).value());
  EXPECT_EQ(parsed, expected);
  ASSERT_TRUE(current_chain_cache(parsed, config)->has_undo());

  // A chain that does not replay is never forked from: the candidate is
  // replayed whole, with the replay's outcome.
  ChainState broken{state.network, state.blocks, state.utxos, {}};
  broken.utxos.erase(broken.utxos.begin());
  ChainState broken_expected = broken;
  const std::string reference = reference_adoption(broken_expected, extended(prefix(12), 1, bob), config, true, clock);
  auto adopted = try_adopt_chain(broken, extended(prefix(12), 1, bob), config, true, clock);
  EXPECT_EQ(adopted.ok() && adopted.value() ? "adopted" : "kept", reference);
  EXPECT_EQ(broken, broken_expected);
}

class MempoolTest : public ChainStateTest {
 protected:
  void SetUp() override {
    ChainStateTest::SetUp();
    mine_blocks(state, config, alice, 4);
  }
  Transaction pay(std::uint32_t height, std::uint64_t fee, const TestKey& to) {
    Spend c = coinbase_coin(height);
    return signed_tx({c}, {TxOut{c.coin.value - fee, to.script}}, alice);
  }
  std::string accept(Transaction tx) {
    auto r = accept_to_mempool(state, std::move(tx), config);
    return r.ok() ? "ok" : r.error().chain();
  }
};

TEST_F(MempoolTest, AdmissionChecksInOrder) {
  EXPECT_EQ(accept(pay(1, 1000, bob)), "ok");  // exactly the minimum fee
  EXPECT_EQ(accept(pay(1, 1000, bob)), "duplicate mempool tx");
  EXPECT_EQ(accept(pay(1, 2000, bob)), "mempool double spend");
  EXPECT_EQ(accept(pay(2, 999, bob)), "fee below min relay fee");
  EXPECT_EQ(accept(pay(4, 1000, bob)), "premature coinbase spend");  // spend height 5, block 4
  Transaction chained = signed_tx({output_of(state.mempool[0], 0)}, {TxOut{1000, alice.script}}, bob);
  EXPECT_EQ(accept(chained), fmt::format("missing UTXO {}:0", block_hash_hex(transaction_id(state.mempool[0]))));
  config.mempool.max_transactions = 1;
  EXPECT_EQ(accept(pay(2, 5000, bob)), "mempool full");
}

TEST_F(MempoolTest, PoolFullOfDeadEntriesTakesAPaymentAfterTheNextBlock) {
  config.mempool.max_transactions = 2;
  ASSERT_EQ(accept(pay(1, 3000, bob)), "ok");
  ASSERT_EQ(accept(pay(2, 3000, bob)), "ok");
  EXPECT_EQ(accept(pay(3, 3000, bob)), "mempool full");
  // The pooled payments' coins go elsewhere in the next block.
  connect({pay(1, 5000, alice), pay(2, 5000, alice)}, 10'000, alice);
  EXPECT_TRUE(state.mempool.empty());
  EXPECT_EQ(accept(pay(3, 3000, bob)), "ok");
}

TEST_F(MempoolTest, CoinbaseShapedTransactionsStayOut) {
  Transaction coinbase = state.blocks[2].transactions[0];
  coinbase.outputs.clear();
  EXPECT_EQ(accept(coinbase), "fee below min relay fee");
  config.mempool.min_relay_fee_atoms = 0;
  EXPECT_EQ(accept(coinbase), "coinbase transaction not allowed in mempool");
  EXPECT_TRUE(state.mempool.empty());
}

TEST_F(MempoolTest, TemplateTakesWhatFitsAndPaysTheFees) {
  Address payee = make_key(5).address;
  Block empty = build_block_template(state, config, payee, 0).value();
  ASSERT_EQ(empty.transactions.size(), 1u);
  EXPECT_EQ(empty.transactions[0].outputs[0].value, block_subsidy(5, config));
  Bytes expected_script = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  append(expected_script, as_bytes("/DAX Doza v1.0.3/"));
  EXPECT_EQ(empty.transactions[0].inputs[0].signature_script, expected_script);
  EXPECT_EQ(empty.header.nonce, 0u);
  EXPECT_EQ(empty.header.prev_block_hash, tip_hash(state));

  ASSERT_EQ(accept(pay(1, 3000, bob)), "ok");
  ASSERT_EQ(accept(pay(2, 4000, bob)), "ok");
  config.consensus.max_block_transactions = 2;
  EXPECT_EQ(build_block_template(state, config, payee, 0).value().transactions.size(), 2u);
  config.consensus.max_block_transactions = 1;
  EXPECT_EQ(build_block_template(state, config, payee, 0).value().transactions.size(), 1u);
  config.consensus.max_block_transactions = 1000;
  Block full = build_block_template(state, config, payee, 7).value();
  ASSERT_EQ(full.transactions.size(), 3u);
  EXPECT_EQ(full.transactions[0].outputs[0].value, block_subsidy(5, config) + 7000);
  finish_block(full);
  auto r = connect_block(state, full, config);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_TRUE(state.mempool.empty());
}

TEST_F(MempoolTest, TemplateSkipsStaleAndConflictingTransactions) {
  Transaction stale = pay(1, 3000, bob);
  Transaction fresh = pay(2, 3000, bob);
  // A block spends block 1's coin another way; a file may still hold the
  // payment, which the template skips.
  Transaction other = pay(1, 5000, alice);
  connect({other}, 5000, alice);
  state.mempool = {stale, fresh};
  Block block = build_block_template(state, config, alice.address, 0).value();
  ASSERT_EQ(block.transactions.size(), 2u);
  EXPECT_EQ(block.transactions[1], state.mempool[1]);
}

TEST_F(MempoolTest, TemplateDropsPartialTransfersOfASkippedTransaction) {
  // Treasury coins, then a pool where the first transaction's second transfer
  // fails; its first transfer must not fund the second transaction.
  mine_blocks(state, config, protocol, 1);  // block 5
  mine_blocks(state, config, bob, 2);       // blocks 6 and 7 pay bob
  TestKey carol = make_key(3);
  Spend treasury = coinbase_coin(5);
  Transaction half = signed_tx({treasury},
                               {text_output(mur_marker(protocol.text, bob.text, 100, 0, "DAX"), 1),
                                text_output(mur_marker(bob.text, carol.text, MUR_SUPPLY_UNITS, 0, "DAX"), 1),
                                TxOut{treasury.coin.value - 2 - 10'000, protocol.script}},
                               protocol);
  Spend bob_coin = coinbase_coin(6);
  Transaction spend_bob = signed_tx({bob_coin},
                                    {text_output(mur_marker(bob.text, carol.text, 50, 0, "DAX"), 1),
                                     TxOut{bob_coin.coin.value - 1 - 10'000, bob.script}},
                                    bob);
  state.mempool = {half, spend_bob};  // as a file could hold them
  Block block = build_block_template(state, config, alice.address, 0).value();
  EXPECT_EQ(block.transactions.size(), 1u);
  finish_block(block);
  EXPECT_TRUE(connect_block(state, block, config).ok());
}

TEST(CoinbaseTest, RewardCap) {
  Address payee = make_key(1).address;
  EXPECT_TRUE(build_coinbase_transaction(1, DAX_CAP_ATOMS, payee, 0).ok());
  EXPECT_EQ(build_coinbase_transaction(1, DAX_CAP_ATOMS + 1, payee, 0).error().message(), "amount exceeds MAX_MONEY");
}

}  // namespace
}  // namespace dax

/*
 * Tests the rules under which a block or transaction may join a chain, mostly by building a block
 * that is right except for one fault and comparing the exact error text. The fixture mines a short
 * chain to alice and keeps one mature coinbase output as spending money. Tests turn that coin into
 * signed transactions, wrap them with next_block, and pass the result to connect_error, which runs
 * connect_block and leaves the chain ready for the next try. Two smaller groups call block_subsidy
 * and connect_transaction directly, with no chain behind them.
 */
#include <gtest/gtest.h>

#include <functional>

#include "chain/amount.hpp"
#include "chain/chain_state.hpp"
#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "consensus/block_template.hpp"
#include "consensus/validation.hpp"
#include "support/chain_fixture.hpp"

namespace dax {
namespace {

using test::finish_block;
using test::make_key;
using test::next_block;
using test::output_of;
using test::signed_tx;
using test::Spend;
using test::TestKey;

class BlockRulesTest : public ::testing::Test {
 protected:
  // After this the chain holds block 0 and three mined blocks, so the next block has height 4.
  // Alice mines them, which is why her key signs for the coin.
  void SetUp() override {
    config = test::regtest_config();
    state = new_chain_state(config).value();
    test::mine_blocks(state, config, alice, 3);
    // Block 1's coinbase is mature at height 4 (maturity 2).
    coin = output_of(state.blocks[1].transactions[0], 0);
  }

  // A payment of the mature coin to bob, paying `fee`.
  Transaction payment(std::uint64_t fee = 10'000) const {
    // The fee is whatever the outputs leave over, so a caller that wants the block to claim it
    // passes the same figure to next_block.
    return signed_tx({coin}, {TxOut{coin.coin.value - fee, bob.script}}, alice);
  }

  // Tries a block and returns "ok" or the full error text. A block that connects is rolled back
  // from the copy, so several rival blocks can be tried in turn on the same tip. After a failure
  // nothing is restored; the state is only compared with the copy.
  std::string connect_error(Block block) {
    ChainState before = state;
    auto r = connect_block(state, std::move(block), config);
    if (r.ok()) {
      state = before;
      return "ok";
    }
    EXPECT_TRUE(state == before) << "a failed connect must leave the state as it was";
    return r.error().chain();
  }

  // Tests change limits in this copy, and the change holds for later calls in the same test.
  NodeConfig config;
  ChainState state;
  TestKey alice = make_key(1);
  TestKey bob = make_key(2);
  Spend coin;
};

TEST_F(BlockRulesTest, ValidBlockWithPaymentConnects) {
  Transaction tx = payment();
  // Queued here so that the test can see connect_block take a confirmed transaction out of the
  // mempool.
  state.mempool.push_back(tx);
  Block block = next_block(state, config, alice, {tx}, 10'000);
  auto r = connect_block(state, block, config);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r.value(), block_header_hash(block.header));
  EXPECT_EQ(state.blocks.size(), 5u);
  EXPECT_TRUE(state.mempool.empty());
  // The spent coin must leave the UTXO set and the payment's first output must enter it.
  EXPECT_EQ(state.utxos.count(coin.outpoint), 0u);
  EXPECT_EQ(state.utxos.count(OutPoint{transaction_id(tx), 0}), 1u);
}

TEST_F(BlockRulesTest, EachBlockRuleHasItsMessage) {
  struct Case {
    const char* name;
    std::function<void(Block&)> edit;
    std::string error;
    // When false, finish_block is not called after the edit, so the altered header field reaches
    // connect_block as it stands.
    bool refinish = true;
  };
  // The id comes from a separate block built on the same state, so the text matches only while
  // next_block produces the same coinbase each time.
  const std::string missing_own_coinbase = [&] {
    Block b = next_block(state, config, alice);
    return fmt::format("missing UTXO {}:0", block_hash_hex(transaction_id(b.transactions[0])));
  }();
  std::vector<Case> cases = {
      {"no transactions", [](Block& b) { b.transactions.clear(); }, "empty block"},
      {"version", [](Block& b) { b.header.version = 2; }, "bad block version"},
      {"prev hash", [](Block& b) { b.header.prev_block_hash[0] ^= 1; }, "bad prev hash"},
      {"bits", [](Block& b) { b.header.bits = 0x1d00ffff; }, "bad bits: expected 0x207fffff, got 0x1d00ffff", false},
      {"merkle", [](Block& b) { b.header.merkle_root[5] ^= 1; }, "merkle mismatch", false},
      {"pow",
       [](Block& b) {
         while (check_proof_of_work(b.header).value()) ++b.header.nonce;
       },
       "insufficient PoW", false},
      {"future", [](Block& b) { b.header.time = 4'000'000'000u; }, "future timestamp"},
      {"no coinbase", [&](Block& b) { b.transactions[0] = payment(); }, "missing coinbase"},
      {"extra coinbase",
       [](Block& b) {
         b.transactions.push_back(b.transactions[0]);
         // A different locktime keeps the copy from being identical to the first coinbase, so the
         // case is about the second coinbase and not about a repeated id.
         b.transactions[1].locktime = 1;
       },
       "extra coinbase"},
      {"duplicate txid",
       [&](Block& b) {
         // Both calls must yield the same id, so the case relies on payment() being repeatable.
         b.transactions.push_back(payment());
         b.transactions.push_back(payment());
       },
       "duplicate txid"},
      {"spends own coinbase",
       [&](Block& b) {
         Spend own = output_of(b.transactions[0], 0);
         b.transactions.push_back(signed_tx({own}, {TxOut{1000, bob.script}}, alice));
       },
       missing_own_coinbase},
      {"overclaim", [](Block& b) { b.transactions[0].outputs[0].value += 1; }, "coinbase overclaim"},
      {"coinbase without outputs is sane", [](Block& b) { b.transactions[0].outputs.clear(); }, "ok"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block block = next_block(state, config, alice);
    c.edit(block);
    if (c.refinish) finish_block(block);
    // Covers the path connect_error does not restore: should a refused block alter the state, the
    // cases after it still start from the same chain.
    ChainState saved = state;
    EXPECT_EQ(connect_error(block), c.error);
    state = saved;
  }
}

// The block carries a coinbase and one payment, two transactions in all, so a limit of 1 refuses
// it and a limit of 2 lets it through.
TEST_F(BlockRulesTest, TransactionLimitCountsTheCoinbase) {
  config.consensus.max_block_transactions = 1;
  Block block = next_block(state, config, alice, {payment()}, 10'000);
  EXPECT_EQ(connect_error(block), "too many block transactions");
  config.consensus.max_block_transactions = 2;
  EXPECT_EQ(connect_error(block), "ok");
}

TEST_F(BlockRulesTest, FutureLimitIsInclusive) {
  FixedClock clock(1'800'000'000);
  Block block = next_block(state, config, alice);
  block.header.time = 1'800'000'000 + config.consensus.max_future_time_secs;
  finish_block(block);
  // The first block goes onto a copy. Connected to state itself, it would move the tip, and the
  // second block would no longer extend it.
  ChainState copy = state;
  EXPECT_TRUE(connect_block(copy, block, config, clock).ok());
  block.header.time += 1;
  // The new time changes the header, so the block has to be finished again before its time can be
  // the only fault.
  finish_block(block);
  EXPECT_EQ(connect_block(state, block, config, clock).error().message(), "future timestamp");
}

TEST_F(BlockRulesTest, InputRulesHaveTheirMessages) {
  Transaction good = payment();
  auto with_script = [&](Bytes script) {
    Transaction tx = good;
    tx.inputs[0].signature_script = std::move(script);
    return tx;
  };
  Bytes sig_script = good.inputs[0].signature_script;
  Bytes extra_byte = sig_script;
  extra_byte.push_back(0);
  // The first byte gives the key length, here 255, far more than the four bytes present.
  Bytes bad_key_len = {0xFF, 0x00, 0x01, 0x02};
  Bytes other_key = sig_script;
  const TestKey carol = make_key(3);
  // The key starts at offset 2. Overwriting it in place keeps the lengths intact, so the script
  // still parses and fails on the key hash.
  std::copy(carol.public_key.begin(), carol.public_key.end(), other_key.begin() + 2);
  Bytes flipped_sig = sig_script;
  // The last byte belongs to the signature, so lengths and key stay valid and only the
  // verification can fail.
  flipped_sig.back() ^= 0x01;

  Transaction marker_spend;
  {
    // An output whose script is not pay-to-key-hash can never be spent.
    Spend other = output_of(state.blocks[2].transactions[0], 0);
    // The outputs total 10,000 less than the input, which is the fee given to next_block below.
    // Connecting that block moves the tip to height 4 for the rest of this test.
    Transaction maker =
        signed_tx({other}, {TxOut{other.coin.value - 20'000, alice.script}, TxOut{10'000, {0x51}}}, alice);
    Block b = next_block(state, config, alice, {maker}, 10'000);
    ASSERT_TRUE(connect_block(state, b, config).ok());
    marker_spend = signed_tx({output_of(maker, 1)}, {TxOut{5'000, bob.script}}, alice);
  }

  Transaction dup_input = good;
  // Inputs here, and outputs in no_outputs, change after signing; the expected messages are those
  // of the shape rules, not of the signature.
  dup_input.inputs.push_back(dup_input.inputs[0]);
  Transaction zero_value = signed_tx({coin}, {TxOut{0, bob.script}}, alice);
  // Each amount is within range alone; only the sum passes the cap, by one atom.
  Transaction over_total = signed_tx({coin}, {TxOut{DAX_CAP_ATOMS, bob.script}, TxOut{1, bob.script}}, alice);
  Transaction no_outputs = good;
  no_outputs.outputs.clear();
  Transaction overspend = signed_tx({coin}, {TxOut{coin.coin.value + 1, bob.script}}, alice);

  // Taken after the extra block, so this is block 4's coinbase. By the same count that frees block
  // 3's at height 5, it is spendable at 6, one past the block being tried.
  Spend immature = output_of(state.blocks.back().transactions[0], 0);
  Transaction premature = signed_tx({immature}, {TxOut{1000, bob.script}}, alice);

  struct Case {
    const char* name;
    Transaction tx;
    std::string error;
  };
  std::vector<Case> cases = {
      {"duplicate input", dup_input, "duplicate input"},
      {"zero output", zero_value, "amount out of range"},
      {"total above max", over_total, "output total exceeds max money"},
      {"no outputs", no_outputs, "tx must have inputs and outputs"},
      {"premature", premature, "premature coinbase spend"},
      {"marker script", marker_spend, "unsupported script_pubkey"},
      {"short script", with_script({1, 0, 0}), "signature script too short"},
      {"key length", with_script(bad_key_len), "bad public key length"},
      {"extra byte", with_script(extra_byte), "bad signature length"},
      {"other key", with_script(other_key), "pubkey hash mismatch"},
      {"bad signature", with_script(flipped_sig), "signature verification failed"},
      {"overspend", overspend, "insufficient input value"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block block = next_block(state, config, alice, {c.tx});
    EXPECT_EQ(connect_error(block), c.error);
  }
}

TEST_F(BlockRulesTest, HighSSignatureIsRefused) {
  Transaction tx = payment();
  // Replace s by n - s: the same signature in its upper-S form.
  Bytes& script = tx.inputs[0].signature_script;
  std::size_t key_len = script[0];
  // The DER signature follows the key and four bytes of lengths. Inside it r starts at offset 4,
  // so with a 32-byte r the length of s is at 37 and s itself at 38.
  Bytes der(script.begin() + 4 + static_cast<long>(key_len), script.end());
  std::size_t r_len = der[3];
  std::size_t s_off = 4 + r_len + 2;
  std::size_t s_len = der[4 + r_len + 1];
  Bytes s(der.begin() + static_cast<long>(s_off), der.begin() + static_cast<long>(s_off + s_len));
  while (s.size() > 32) s.erase(s.begin());
  static const std::uint8_t n[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                     0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
  // DER drops leading zeros, so a 31-byte s gets one back here to line up with n byte by byte.
  Bytes padded(32 - s.size(), 0);
  padded.insert(padded.end(), s.begin(), s.end());
  Bytes high(32);
  int borrow = 0;
  // Subtracts from the last byte up, carrying a borrow. If the last byte of s is 0x50, then 0x41 -
  // 0x50 is -15, stored as 241 with a borrow of 1.
  for (int i = 31; i >= 0; --i) {
    int d = n[i] - padded[static_cast<std::size_t>(i)] - borrow;
    borrow = d < 0 ? 1 : 0;
    high[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
  }
  Bytes s_der = high;
  // DER integers are signed, so a set top bit needs a zero byte in front to keep the number
  // positive.
  if (s_der[0] & 0x80) s_der.insert(s_der.begin(), 0);
  Bytes new_der = {0x30, 0, 0x02, static_cast<std::uint8_t>(r_len)};
  new_der.insert(new_der.end(), der.begin() + 4, der.begin() + 4 + static_cast<long>(r_len));
  new_der.push_back(0x02);
  new_der.push_back(static_cast<std::uint8_t>(s_der.size()));
  new_der.insert(new_der.end(), s_der.begin(), s_der.end());
  // Fills the length left as 0 above, not counting the tag and the length byte: a 32-byte r and a
  // 33-byte s make 71 bytes, so 69 is written.
  new_der[1] = static_cast<std::uint8_t>(new_der.size() - 2);
  script = build_signature_script(make_key(1).public_key, new_der).value();
  Block block = next_block(state, config, alice, {tx}, 10'000);
  EXPECT_EQ(connect_error(block), "signature verification failed");
}

TEST_F(BlockRulesTest, SpendsWithinABlock) {
  Transaction first = payment();
  Transaction second = signed_tx({output_of(first, 0)}, {TxOut{first.outputs[0].value - 10'000, alice.script}}, bob);
  // Transactions connect in block order, so a spend placed before the transaction that creates its
  // coin finds nothing.
  EXPECT_EQ(connect_error(next_block(state, config, alice, {second, first}, 20'000)),
            fmt::format("missing UTXO {}:0", block_hash_hex(transaction_id(first))));
  Transaction conflict = signed_tx({coin}, {TxOut{coin.coin.value - 5'000, bob.script}}, alice);
  // The first payment has already consumed the coin, so the conflicting one reports it as missing.
  // The claimed 15,000 is the sum of both fees.
  EXPECT_EQ(connect_error(next_block(state, config, alice, {first, conflict}, 15'000)),
            fmt::format("missing UTXO {}:0", block_hash_hex(coin.outpoint.txid)));
  EXPECT_EQ(connect_error(next_block(state, config, alice, {first, second}, 20'000)), "ok");
}

TEST_F(BlockRulesTest, MaturityBoundary) {
  // Block 3's coinbase is spendable at height 5, not at height 4.
  Spend young = output_of(state.blocks[3].transactions[0], 0);
  Transaction tx = signed_tx({young}, {TxOut{young.coin.value - 10'000, bob.script}}, alice);
  EXPECT_EQ(connect_error(next_block(state, config, alice, {tx}, 10'000)), "premature coinbase spend");
  // Moves the next height from 4 to 5; the same transaction is then accepted.
  test::mine_blocks(state, config, alice, 1);
  EXPECT_EQ(connect_error(next_block(state, config, alice, {tx}, 10'000)), "ok");
}

TEST_F(BlockRulesTest, DuplicateCoinbaseOutpointIsRefusedAtConnect) {
  // The same coinbase again: every rule of the block holds, but its output
  // already exists.
  Block block = next_block(state, config, alice);
  // Block 3's coinbase is still unspent, which is what makes its outpoint collide.
  block.transactions[0] = state.blocks[3].transactions[0];
  finish_block(block);
  EXPECT_EQ(connect_error(block), "duplicate created outpoint");
}

// Heights 1 to 10 form the first interval and 11 opens the second, while height 0 earns nothing.
TEST(BlockSubsidyTest, HalvesAfterTheInterval) {
  NodeConfig config = test::regtest_config();
  config.consensus.subsidy_halving_interval = 10;
  config.consensus.initial_subsidy_atoms = 800;
  EXPECT_EQ(block_subsidy(0, config), 0u);
  EXPECT_EQ(block_subsidy(1, config), 800u);
  EXPECT_EQ(block_subsidy(10, config), 800u);
  EXPECT_EQ(block_subsidy(11, config), 400u);
  config.consensus.subsidy_halving_interval = 1;
  config.consensus.initial_subsidy_atoms = std::uint64_t{1} << 63;
  EXPECT_EQ(block_subsidy(64, config), 1u);
  // Height 64 follows 63 halvings, taking 2^63 down to 1. Height 65 needs a 64th, and shifting a
  // 64-bit value by 64 is undefined in C++, so this edge must give 0 by other means.
  EXPECT_EQ(block_subsidy(65, config), 0u);
}

TEST(ConnectTransactionTest, MissingAndDuplicateOutpoints) {
  UtxoMap map;
  UtxoMapView view(map);
  Transaction tx;
  tx.inputs.push_back(TxIn{OutPoint{Hash256{}, 7}, {}, 0});
  tx.outputs.push_back(TxOut{5, {}});
  EXPECT_EQ(connect_transaction(tx, view, 1, false).error().message(), "missing UTXO during connect");
  // With the last argument true the absent input is no error. Success also shows that the failed
  // call before it recorded no output, while the repeat below meets the one recorded here.
  ASSERT_TRUE(connect_transaction(tx, view, 1, true).ok());
  EXPECT_EQ(connect_transaction(tx, view, 1, true).error().message(), "duplicate created outpoint");
}

}  // namespace
}  // namespace dax

/*
 * Checks how a wallet payment is built on an in-memory chain: which coins count as spendable, the
 * order they are taken in, how change and errors are handled, and how inputs are signed. Most
 * tests mine coins to fixed keys, build a transaction from the wallet and the chain state, and
 * often pass it to mempool admission to see that consensus agrees. Building changes nothing in the
 * state, so a payment has to be admitted before the next one will choose other coins. Small
 * hand-made states cover sums that no mined chain would reach.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "chain/amount.hpp"
#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "support/chain_fixture.hpp"
#include "support/wallet_fixture.hpp"
#include "util/hex.hpp"
#include "wallet/address.hpp"
#include "wallet/payment.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {
namespace {

using test::error_of;
using test::make_key;
using test::mine_blocks;
using test::mine_mempool;
using test::output_of;
using test::signed_tx;
using test::split_coinbase;
using test::TestKey;
using test::wallet_key;
using test::wallet_of;

// What one coinbase pays under the test config, in atoms: 50 DAX.
constexpr std::uint64_t kSubsidy = 5'000'000'000;
constexpr std::uint64_t kFee = 1'000;
// Used as a need that the coins of a mined chain cannot reach, so that selection walks through
// every spendable coin. Selection returns what it found in that case; refusing a shortfall is left
// to the payment builder.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

const TestKey alice = make_key(1);
const TestKey bob = make_key(2);
const TestKey carol = make_key(3);
// Blocks paid to this key move the tip forward without adding to a wallet's balance.
const TestKey miner = make_key(99);  // never in a wallet

// Keeps the order of selection and repeats a height for each coin from it, so tests can check the
// walk itself.
std::vector<std::uint32_t> heights_of(const CoinSelection& selection) {
  std::vector<std::uint32_t> heights;
  for (const SelectedCoin& c : selection.coins) heights.push_back(c.coin.height);
  return heights;
}

std::vector<OutPoint> inputs_of(const Transaction& tx) {
  std::vector<OutPoint> out;
  for (const TxIn& in : tx.inputs) out.push_back(in.previous_output);
  return out;
}

class PaymentTest : public ::testing::Test {
 protected:
  // Each test starts from a chain with only its genesis block. With a maturity of 2, a coinbase of
  // height 1 becomes spendable for the wallet at tip 3.
  void SetUp() override {
    config = test::regtest_config();  // coinbase maturity 2
    state = new_chain_state(config).value();
  }

  // Builds against the current state and leaves it unchanged; two calls in a row would choose the
  // same coins.
  Result<Transaction> pay(const WalletFile& wallet, std::uint64_t amount, std::uint64_t fee = kFee,
                          const Address& to = carol.address) const {
    return build_payment_transaction(wallet, state, config, to, amount, fee);
  }

  NodeConfig config;
  ChainState state;
};

// The wallet measures a coinbase's age from the tip, consensus from the block that would spend it.
// At tip 9 the coin of height 5 has age 4 for the wallet but 10 - 5 = 5 for the next block.
TEST_F(PaymentTest, WalletMaturityIsOneBlockLaterThanConsensus) {
  config.consensus.coinbase_maturity = 5;
  const std::vector<WalletKey> keys = wallet_of({alice}).keys;

  // The genesis coinbase pays nothing: every balance starts at 0.
  EXPECT_EQ(wallet_balances(keys, state, 5, true).value(), 0u);
  EXPECT_TRUE(select_wallet_coins(state, keys, 5, 0).value().coins.empty());

  mine_blocks(state, config, alice, 9);                                     // heights 1..9, tip 9
  EXPECT_EQ(wallet_balances(keys, state, 5, false).value(), 4 * kSubsidy);  // 9 - 4 = 5 counts
  EXPECT_EQ(wallet_balances(keys, state, 5, true).value(), 9 * kSubsidy);
  const CoinSelection all = select_wallet_coins(state, keys, 5, kU64Max).value();
  EXPECT_EQ(heights_of(all), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(all.total, 4 * kSubsidy);

  // Consensus already lets the next block spend the coin of height 5 ...
  ChainState probe = state;
  // Blocks are indexed by height because genesis is at index 0. The spend goes into a copy of the
  // state, so that the coin is not marked as pooled for the payments built afterwards.
  const Transaction spend5 =
      signed_tx({output_of(state.blocks[5].transactions[0], 0)}, {TxOut{kSubsidy - kFee, bob.script}}, alice);
  EXPECT_TRUE(accept_to_mempool(probe, spend5, config).ok());
  // ... yet no builder spends it: a payment needing it falls short.
  EXPECT_EQ(error_of(pay(wallet_of({alice}), 4 * kSubsidy)), "insufficient spendable balance");

  // One block later it counts and is spent.
  mine_blocks(state, config, miner, 1);
  // The tip is now 10 and 10 - 5 = 5 meets the maturity. The new coin lets the payment cover its
  // fee on top of four full subsidies.
  EXPECT_EQ(wallet_balances(keys, state, 5, false).value(), 5 * kSubsidy);
  EXPECT_TRUE(pay(wallet_of({alice}), 4 * kSubsidy).ok());
}

TEST(WalletSpendableTest, Boundaries) {
  struct Case {
    bool coinbase;
    std::uint32_t coin_height, tip, maturity;
    bool spendable;
  };
  // Age is the tip less the coin's height and must reach the maturity: 9 - 4 = 5 passes, 9 - 5 = 4
  // does not. A coin above the tip would wrap to a huge age in unsigned arithmetic, which the case
  // with maturity 1 would catch. Coins that are not coinbases ignore maturity.
  const Case cases[] = {
      {true, 4, 9, 5, true},   {true, 5, 9, 5, false},
      {true, 9, 9, 0, true},   {true, 10, 9, 0, true},  // coin above the tip: age 0
      {true, 10, 9, 1, false}, {false, 9, 9, 100, true},
  };
  for (const Case& c : cases) {
    CoinRecord coin{TxOut{1, alice.script}, c.coin_height, c.coinbase};
    EXPECT_EQ(wallet_coin_spendable(coin, c.tip, c.maturity), c.spendable)
        << c.coinbase << " " << c.coin_height << " " << c.tip << " " << c.maturity;
  }
}

TEST_F(PaymentTest, BalancesCountEachScriptOnceAndOnlyTheWallets) {
  mine_blocks(state, config, alice, 2);  // heights 1, 2
  mine_blocks(state, config, bob, 1);    // height 3
  // Height 4 moves alice's first coin into three plain coins for bob.
  split_coinbase(state, config, 1, alice, bob, {100, 200, 300}, miner);
  // Tip 4: alice's height-2 coin is mature, bob's height-3 coinbase is not;
  // plain coins are spendable at once.
  std::vector<WalletKey> keys = wallet_of({alice, bob, alice}).keys;
  // Alice is listed twice in the keys but her coin of height 2 counts once; the 600 are bob's
  // three plain coins.
  EXPECT_EQ(wallet_balances(keys, state, 2, false).value(), kSubsidy + 600);
  EXPECT_EQ(wallet_balances(keys, state, 2, true).value(), 2 * kSubsidy + 600);

  ScriptSet none;
  EXPECT_EQ(script_set_balance(state, none, 2, true), 0u);
  ScriptSet miner_only{miner.script};
  // The block of height 4 pays the miner a subsidy plus the fee of the split, which is all of
  // alice's coin but 600 atoms.
  EXPECT_EQ(script_set_balance(state, miner_only, 2, true), 2 * kSubsidy - 600);

  // A key whose address text does not decode fails the whole balance.
  keys[2].address.back() = keys[2].address.back() == '0' ? '1' : '0';
  EXPECT_EQ(error_of(wallet_balances(keys, state, 2, false)), "invalid address checksum");
}

// One walk gives both balances as the two walks of script_set_balance give
// them, for every wallet and maturity, and clamps each sum on its own.
TEST_F(PaymentTest, BothBalancesInOneWalkAreTheTwoWalksBalances) {
  mine_blocks(state, config, alice, 2);  // heights 1, 2
  mine_blocks(state, config, bob, 2);    // heights 3, 4
  split_coinbase(state, config, 1, alice, bob, {100, 200, 300}, miner);
  mine_blocks(state, config, alice, 1);  // tip 6
  const ScriptSet wallets[] = {
      {}, {alice.script}, {bob.script}, {alice.script, bob.script}, {miner.script}, {carol.script}};
  for (const ScriptSet& scripts : wallets) {
    // At tip 6 the unspent coinbases that pay anything have ages from 0 to 4. Maturity 0 counts
    // all of them, 5 and 100 count none, and the values between split them.
    for (const std::uint32_t maturity : {0u, 1u, 2u, 3u, 5u, 100u}) {
      const ScriptSetBalances both = script_set_balances(state, scripts, maturity);
      EXPECT_EQ(both.spendable, script_set_balance(state, scripts, maturity, false))
          << scripts.size() << " scripts, maturity " << maturity;
      EXPECT_EQ(both.total, script_set_balance(state, scripts, maturity, true))
          << scripts.size() << " scripts, maturity " << maturity;
    }
  }

  // Coins no valid chain holds: the immature pair alone passes the limit.
  ChainState odd = state;
  // Only the unspent outputs are replaced; the blocks stay, so the tip is still 6.
  odd.utxos.clear();
  const std::uint32_t tip = tip_height(odd);
  // The number makes each outpoint distinct. A mature coin gets height 0 and thus age 6, an
  // immature one the tip's height and age 0.
  auto coin = [&](std::uint8_t n, std::uint64_t value, bool mature) {
    OutPoint outpoint{};
    outpoint.txid[0] = n;
    odd.utxos.emplace(outpoint, CoinRecord{TxOut{value, alice.script}, mature ? 0 : tip, true});
  };
  coin(1, kU64Max - 5, false);
  coin(2, 10, false);
  coin(3, 7, true);
  // The two immature coins would wrap around to 4, so the total stays at the maximum. The
  // spendable sum sees only the third coin and must remain 7.
  const ScriptSetBalances clamped = script_set_balances(odd, {alice.script}, 2);
  EXPECT_EQ(clamped.spendable, 7u);
  EXPECT_EQ(clamped.total, kU64Max);
  EXPECT_EQ(clamped.total, script_set_balance(odd, {alice.script}, 2, true));
}

TEST_F(PaymentTest, WalkOrderIsKeyThenHeightThenOutpoint) {
  mine_blocks(state, config, alice, 2);                                                            // 1, 2
  mine_blocks(state, config, bob, 1);                                                              // 3
  mine_blocks(state, config, miner, 2);                                                            // 4, 5
  // The values are deliberately not sorted: an order by amount would differ from the order by
  // output index checked below.
  const Transaction split = split_coinbase(state, config, 4, miner, bob, {700, 500, 900}, miner);  // 6
  mine_blocks(state, config, miner, 1);                                                            // tip 7

  const std::vector<WalletKey> keys = wallet_of({bob, alice}).keys;
  const CoinSelection all = select_wallet_coins(state, keys, 2, kU64Max).value();
  ASSERT_EQ(all.coins.size(), 6u);
  // Bob's coins first (his key comes first), oldest first, outputs in order.
  EXPECT_EQ(heights_of(all), (std::vector<std::uint32_t>{3, 6, 6, 6, 1, 2}));
  const Hash256 split_id = transaction_id(split);
  for (std::uint32_t v = 0; v < 3; ++v) EXPECT_EQ(all.coins[1 + v].outpoint, (OutPoint{split_id, v}));
  EXPECT_EQ(all.coins[0].key, keys[0]);
  EXPECT_EQ(all.coins[5].key, keys[1]);
  EXPECT_EQ(all.total, 3 * kSubsidy + 2100);

  // The walk stops at the coin that reaches the need; a need of 0 still
  // takes one coin.
  EXPECT_EQ(select_wallet_coins(state, keys, 2, kSubsidy + 1).value().coins.size(), 2u);
  // Bob's first coin is one atom short of the need before this, so his first split coin joined it.
  // Here the need is met from the start, yet one coin is taken because a transaction needs an
  // input.
  EXPECT_EQ(select_wallet_coins(state, keys, 2, 0).value().coins.size(), 1u);

  // A preferred script goes before key order.
  const CoinSelection alice_first = select_wallet_coins(state, keys, 2, kU64Max, alice.script).value();
  // Only the key order changes; within each key the coins still go from oldest to newest.
  EXPECT_EQ(heights_of(alice_first), (std::vector<std::uint32_t>{1, 2, 3, 6, 6, 6}));
}

TEST_F(PaymentTest, SameChainAndWalletBuildTheSameTransaction) {
  mine_blocks(state, config, alice, 3);
  mine_blocks(state, config, bob, 3);
  // Alice's three coinbases become six plain coins worth 9,012 atoms together, two at each height.
  // The payment has to use them all and then one of bob's, so ties in height are put to the test.
  for (std::uint32_t h = 1; h <= 3; ++h) split_coinbase(state, config, h, alice, alice, {1000 + h, 2000 + h}, miner);
  const WalletFile wallet = wallet_of({alice, bob});
  const Transaction first = pay(wallet, kSubsidy / 2).value();

  // The same unspent outputs in a map of another layout, filled in another order.
  ChainState shuffled = state;
  std::vector<std::pair<OutPoint, CoinRecord>> entries(state.utxos.begin(), state.utxos.end());
  std::ranges::reverse(entries);
  // Another bucket count and the reversed insertion order can change how the map iterates. The
  // builder must not let that order reach the transaction, which is compared as a whole.
  shuffled.utxos = UtxoMap(entries.size() * 7 + 3);
  for (auto& [outpoint, coin] : entries) shuffled.utxos.emplace(outpoint, coin);
  EXPECT_EQ(build_payment_transaction(wallet, shuffled, config, carol.address, kSubsidy / 2, kFee).value(), first);
}

// Walks a wallet of four mature coins down to nothing, admitting each payment before building the
// next.
TEST_F(PaymentTest, PooledSpendsAreSkippedSoASecondPaymentUsesFreshCoins) {
  mine_blocks(state, config, alice, 3);
  mine_blocks(state, config, bob, 1);
  mine_blocks(state, config, miner, 2);  // tip 6: alice's 1..3 and bob's 4 are mature
  const WalletFile wallet = wallet_of({alice, bob});

  const Transaction first = pay(wallet, kSubsidy / 2).value();
  ASSERT_TRUE(accept_to_mempool(state, first, config).ok());
  const Transaction second = pay(wallet, kSubsidy / 2).value();
  ASSERT_TRUE(accept_to_mempool(state, second, config).ok());
  // Without the admission of the first payment, the second would have picked the same coin.
  EXPECT_NE(inputs_of(first), inputs_of(second));

  // Alice's last fresh coin goes before Bob's, then Bob's; the coins the pool
  // already spends are never reached.
  const Transaction third = pay(wallet, 2 * kSubsidy - kFee).value();
  // Amount and fee add up to exactly two coins, so this payment uses the last two and leaves no
  // change.
  ASSERT_EQ(third.inputs.size(), 2u);
  ASSERT_TRUE(accept_to_mempool(state, third, config).ok());
  // Nothing fresh is left: the balance message, not the pool's refusal.
  EXPECT_EQ(error_of(pay(wallet, kSubsidy / 3)), "insufficient spendable balance");
  // The change of the first two payments exists only in the pool, so it does not count as a coin
  // yet.
  EXPECT_TRUE(select_wallet_coins(state, wallet.keys, 2, 0).value().coins.empty());

  mine_mempool(state, config, miner);
  // The coinbase and the three payments. Carol then holds two halves and the third amount,
  // spendable at once since they are not coinbases.
  EXPECT_EQ(state.blocks.back().transactions.size(), 4u);
  EXPECT_EQ(wallet_balances(wallet_of({carol}).keys, state, 2, false).value(), kSubsidy + 2 * kSubsidy - kFee);
}

TEST_F(PaymentTest, SpendsSeveralKeysAndReturnsChangeToTheDefaultKey) {
  mine_blocks(state, config, alice, 1);
  mine_blocks(state, config, bob, 1);
  mine_blocks(state, config, miner, 2);
  // Index 2 makes carol the default key. She owns no coin, so change sent back to a spending key
  // would show up as an error.
  const WalletFile wallet = wallet_of({alice, bob, carol}, 2);
  const std::uint64_t amount = kSubsidy + kSubsidy / 4;

  const Transaction tx = pay(wallet, amount, kFee, miner.address).value();
  EXPECT_EQ(tx.version, 1u);
  EXPECT_EQ(tx.locktime, 0u);
  ASSERT_EQ(tx.inputs.size(), 2u);
  for (const TxIn& in : tx.inputs) EXPECT_EQ(in.sequence, 0xFFFFFFFFu);
  ASSERT_EQ(tx.outputs.size(), 2u);
  EXPECT_EQ(tx.outputs[0], (TxOut{amount, miner.script}));
  // 10,000,000,000 in, less 6,250,000,000 paid and 1,000 in fees, returns 3,749,999,000 atoms.
  EXPECT_EQ(tx.outputs[1], (TxOut{2 * kSubsidy - amount - kFee, carol.script}));
  EXPECT_EQ(test::fee_of(tx, state), kFee);

  ASSERT_TRUE(accept_to_mempool(state, tx, config).ok());
  mine_mempool(state, config, miner);
  EXPECT_EQ(wallet_balances(wallet.keys, state, 2, false).value(), 2 * kSubsidy - amount - kFee);
}

TEST_F(PaymentTest, ErrorsInStepOrder) {
  mine_blocks(state, config, alice, 3);  // tip 3: only the coin of height 1 is spendable
  const WalletFile good = wallet_of({alice});

  WalletKey odd_public_key = wallet_key(bob);
  odd_public_key.public_key_hex = "abc";
  // The malformed key sits before alice here and after her in the next wallet. Keys are decoded in
  // order until the coin's owner is found, so only the first position fails.
  WalletFile odd_first = good;
  odd_first.keys.insert(odd_first.keys.begin(), odd_public_key);
  WalletFile odd_last = good;
  odd_last.keys.push_back(odd_public_key);

  WalletFile no_default = good;
  no_default.default_index.reset();
  WalletFile default_past_end = good;
  default_past_end.default_index = 1;
  WalletFile foreign_change = good;
  foreign_change.keys[0].address = make_key(1, "tdax").text;
  WalletFile corrupt_change = good;
  corrupt_change.keys[0].address.back() = corrupt_change.keys[0].address.back() == '0' ? '1' : '0';
  WalletFile bad_secret = good;
  // Valid hex, but two bytes long: it passes decoding and fails on length.
  bad_secret.keys[0].secret_key_hex = "00ff";

  const Address foreign = make_key(2, "tdax").address;
  struct Case {
    const char* what;
    // A reference, so the wallets above have to outlive the table.
    const WalletFile& wallet;
    Address to;
    std::uint64_t amount, fee;
    std::string expected;
  };
  // The rows follow the order of the steps: recipient, sum, cap, coins, keys, change, signing. The
  // cap applies to amount plus fee: the cap with a fee of 1 is over it, while cap - 5 with a fee
  // of 5 is just allowed and fails on the balance instead. A missing default key matters only when
  // there is change to return.
  const Case cases[] = {
      {"foreign recipient, before any coin", odd_first, foreign, 1, 1, "recipient network mismatch"},
      {"sum wraps", good, carol.address, kU64Max, 1, "amount overflow"},
      {"fee wraps", good, carol.address, 1, kU64Max, "amount overflow"},
      {"one atom past the cap", good, carol.address, DAX_CAP_ATOMS, 1, "amount exceeds MAX_MONEY"},
      {"the cap itself", good, carol.address, DAX_CAP_ATOMS - 5, 5, "insufficient spendable balance"},
      {"short by one atom", good, carol.address, kSubsidy, 1, "insufficient spendable balance"},
      {"malformed key before the owner", odd_first, carol.address, 1, kFee, "Odd number of digits"},
      {"malformed key after the owner", odd_last, carol.address, 1, kFee, "ok"},
      {"change, no default", no_default, carol.address, 1, kFee, "wallet empty"},
      {"change, default past the keys", default_past_end, carol.address, 1, kFee, "wallet empty"},
      {"exact, no default", no_default, carol.address, kSubsidy - kFee, kFee, "ok"},
      {"change to another network", foreign_change, carol.address, 1, kFee, "address prefix mismatch"},
      {"change address corrupt", corrupt_change, carol.address, 1, kFee, "invalid address checksum"},
      {"secret key text", bad_secret, carol.address, 1, kFee, "secret key must be 32 bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(build_payment_transaction(c.wallet, state, config, c.to, c.amount, c.fee)), c.expected)
        << c.what;
  }

  // Only alice's one mature coin, with the exact amount: a single output.
  const Transaction exact = pay(no_default, kSubsidy - kFee).value();
  EXPECT_EQ(exact.outputs.size(), 1u);
  EXPECT_TRUE(accept_to_mempool(state, exact, config).ok());
}

// The builder signs with the stored secret without comparing it to the public key, so a successful
// build does not prove that the transaction is valid. Admission is what finds the mismatch.
TEST_F(PaymentTest, MismatchedKeyPairSignsButAdmissionRefusesIt) {
  mine_blocks(state, config, alice, 3);
  WalletFile wallet = wallet_of({alice});
  wallet.keys[0].secret_key_hex = hex_encode(bob.secret);
  const Transaction tx = pay(wallet, kSubsidy / 2).value();
  EXPECT_EQ(error_of(accept_to_mempool(state, tx, config)), "signature verification failed");
}

TEST(SignWalletInputsTest, PublicKeyTextErrors) {
  const TestKey key = make_key(1);
  SelectedCoin coin{OutPoint{Hash256{}, 0}, CoinRecord{TxOut{10, key.script}, 1, false}, wallet_key(key)};
  Transaction tx;
  // Signing fills in the scripts of inputs that already exist, so they are made from the same
  // coins first.
  tx.inputs = unsigned_inputs_from_coins(std::vector<SelectedCoin>{coin});
  tx.outputs.push_back(TxOut{5, key.script});

  // Text that is not hex fails in decoding with the decoder's own message; text that decodes to
  // the wrong number of bytes fails as a key.
  const struct {
    const char* public_key_hex;
    std::string expected;
  } cases[] = {
      {"", "malformed public key"},
      {"02ab", "malformed public key"},
      {" 02 ", "Invalid character ' ' at position 0"},  // not trimmed
      {"0", "Odd number of digits"},
  };
  for (const auto& c : cases) {
    SelectedCoin bad = coin;
    bad.key.public_key_hex = c.public_key_hex;
    // Signing works in place, so each case gets a copy and the original stays unsigned for the
    // check at the end.
    Transaction copy = tx;
    EXPECT_EQ(error_of(sign_wallet_inputs(copy, std::vector<SelectedCoin>{bad})), c.expected) << c.public_key_hex;
  }
  // The stored key may be uncompressed: the script carries its compressed form.
  SelectedCoin uncompressed = coin;
  uncompressed.key.public_key_hex =
      "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
      "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
  ASSERT_TRUE(sign_wallet_inputs(tx, std::vector<SelectedCoin>{uncompressed}).ok());
  const auto parts = parse_signature_script(tx.inputs[0].signature_script);
  ASSERT_TRUE(parts.has_value());
  // The compressed form keeps the first coordinate and replaces the second with a prefix, 02 when
  // it is even.
  EXPECT_EQ(hex_encode(parts->public_key), "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
}

TEST(SelectWalletCoinsTest, SelectionOverflow) {
  const TestKey key = make_key(1);
  ChainState chain;
  chain.blocks.resize(1);
  // Two coins of this value add up to 2^64, one more than 64 bits can hold.
  const std::uint64_t half = std::uint64_t{1} << 63;
  chain.utxos.emplace(OutPoint{Hash256{1}, 0}, CoinRecord{TxOut{half, key.script}, 0, false});
  chain.utxos.emplace(OutPoint{Hash256{2}, 0}, CoinRecord{TxOut{half, key.script}, 0, false});
  const std::vector<WalletKey> keys{wallet_key(key)};
  // The first coin does not reach the need, so the walk goes on and the second addition overflows.
  // In the next check the first coin is enough and the sum is not attempted.
  EXPECT_EQ(error_of(select_wallet_coins(chain, keys, 0, kU64Max)), "selection overflow");
  EXPECT_EQ(select_wallet_coins(chain, keys, 0, half).value().total, half);
}

}  // namespace
}  // namespace dax

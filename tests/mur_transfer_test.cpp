/*
 * Checks that MUR transfers are built with the right marker, coins and errors, and that the
 * mempool and mined blocks move the balances to match. SetUp grows one regtest chain on which
 * alice holds 100 MUR and several keys own DAX coins. Tests build a transfer with send(), pass it
 * to accept_to_mempool, and mine it when they need settled balances. Building leaves the chain
 * untouched, so a transfer counts against later ones only once it is pooled.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "asset/mur.hpp"
#include "asset/mur_transfer.hpp"
#include "chain/amount.hpp"
#include "chain/chain_state.hpp"
#include "consensus/mempool.hpp"
#include "support/chain_fixture.hpp"
#include "support/wallet_fixture.hpp"
#include "util/u128.hpp"
#include "wallet/address.hpp"
#include "wallet/payment.hpp"

namespace dax {
namespace {

using test::error_of;
using test::fee_of;
using test::make_key;
using test::mine_blocks;
using test::mine_mempool;
using test::split_coinbase;
using test::TestKey;
using test::wallet_key;
using test::wallet_of;

constexpr std::uint64_t kFee = 1'000;

const TestKey alice = make_key(1);
const TestKey bob = make_key(2);
const TestKey carol = make_key(3);
const TestKey dave = make_key(4);
const TestKey miner = make_key(99);
const TestKey protocol = make_key(9002);  // the fixture's mur.protocol_address

std::string text_of(const TxOut& out) { return std::string(as_text(out.script_pubkey)); }

// GoogleTest constructs a new fixture for each test, so a test may change config or extend state
// without affecting the others.
class MurTransferTest : public ::testing::Test {
 protected:
  // Blocks 1-4 pay the protocol key (the asset is live from height 3); block
  // 5 moves 100 units from the protocol address to alice; alice's coinbases
  // 5-8 and bob's 9-10 are spendable at tip 12.
  void SetUp() override {
    config = test::regtest_config();
    state = new_chain_state(config).value();
    mine_blocks(state, config, protocol, 4);
    // Snapshot at height 4, taken before the first transfer. The coin which that transfer spends
    // is still unspent here, so its fee can be computed later, and the protocol key still holds
    // the full supply.
    before_transfers = state;
    first = send(wallet_of({protocol}), alice.address, 100).value();
    ASSERT_TRUE(accept_to_mempool(state, first, config).ok());
    mine_mempool(state, config, alice);
    mine_blocks(state, config, alice, 3);
    mine_blocks(state, config, bob, 2);
    mine_blocks(state, config, miner, 2);
  }

  // Only builds against the current state and config and never submits. A test must pool the
  // result itself before the next call can see it as pending.
  Result<Transaction> send(const WalletFile& wallet, const Address& to, u128 amount, std::uint64_t dax_fee = kFee,
                           u128 mur_fee = 0, std::string_view asset = "DAX") const {
    return build_mur_transfer_tx(wallet, state, config, to, amount, dax_fee, mur_fee, asset);
  }

  // Includes transfers still waiting in the mempool, so the result can change before a block is
  // mined.
  u128 mur_of(const TestKey& key) const { return mur_balance_with_pending(config, state, key.text).value(); }

  NodeConfig config;
  ChainState state;
  ChainState before_transfers;
  Transaction first;
};

TEST_F(MurTransferTest, TransferCarriesTheMarkerAndMovesMur) {
  ASSERT_EQ(first.outputs.size(), 2u);
  // The marker output carries 1 atom of DAX; the 100 MUR appear only in its text, as the amount
  // field before the fee and the fee asset.
  EXPECT_EQ(first.outputs[0].value, 1u);
  EXPECT_EQ(text_of(first.outputs[0]), "MUR1|transfer|" + protocol.text + "|" + alice.text + "|100|0|DAX");
  EXPECT_EQ(first.outputs[1].script_pubkey, protocol.script);  // change to the source
  EXPECT_EQ(fee_of(first, before_transfers), kFee);
  EXPECT_EQ(mur_of(alice), 100u);
  EXPECT_EQ(mur_of(protocol), MUR_SUPPLY_UNITS - 100);
}

TEST_F(MurTransferTest, FeeInMurPaysNoDaxFee) {
  config.mur.allow_fee_in_mur = true;
  const WalletFile wallet = wallet_of({alice});
  // The DAX fee argument is ignored when the fee is paid in MUR.
  const Transaction tx = send(wallet, carol.address, 10, 5'000, 7, " mur ").value();
  // The asset was passed as " mur " but the marker holds "MUR": it is trimmed and upper-cased
  // before being written.
  EXPECT_EQ(text_of(tx.outputs[0]), "MUR1|transfer|" + alice.text + "|" + carol.text + "|10|7|MUR");
  EXPECT_EQ(fee_of(tx, state), 0u);

  // Nothing paid at all: admission wants its relay fee.
  const Transaction unpaid = send(wallet, carol.address, 10, 5'000, 0, "MUR").value();
  EXPECT_EQ(error_of(accept_to_mempool(state, unpaid, config)), "fee below min relay fee");

  ASSERT_TRUE(accept_to_mempool(state, tx, config).ok());  // the MUR fee waives the relay fee
  mine_mempool(state, config, miner);
  // 100 - 10 sent - 7 fee = 83. The rejected unpaid transfer never entered the mempool, so it
  // takes nothing.
  EXPECT_EQ(mur_of(alice), 83u);
  EXPECT_EQ(mur_of(carol), 10u);
  EXPECT_EQ(mur_of(miner), 7u);  // the block's coinbase payee
}

TEST_F(MurTransferTest, DefaultKeysCoinsAreWalkedFirst) {
  // Bob's key comes first, but only alice's coin authorises her transfer.
  const WalletFile wallet = wallet_of({bob, alice}, 1);
  // Kept as a Result so that a failed build reports its error text before value() is called.
  auto built = send(wallet, carol.address, 5);
  ASSERT_EQ(error_of(built), "ok");
  const Transaction tx = built.value();
  ASSERT_EQ(tx.inputs.size(), 1u);
  EXPECT_EQ(state.utxos.at(tx.inputs[0].previous_output).tx_out.script_pubkey, alice.script);
  EXPECT_TRUE(accept_to_mempool(state, tx, config).ok());

  // Carol holds MUR but no coin: bob's coins pay, and the check refuses them.
  ASSERT_TRUE(accept_to_mempool(state, send(wallet_of({alice}), carol.address, 20).value(), config).ok());
  const WalletFile carol_default = wallet_of({bob, carol}, 1);
  // Carol's 5 and 20 MUR are still pending but already count, so the balance check passes and the
  // missing input from her address is what fails.
  EXPECT_EQ(error_of(send(carol_default, alice.address, 1)),
            "MUR transfer is not authorized by a DAX input from the source address");
}

TEST_F(MurTransferTest, PendingTransfersCountAndPooledCoinsGoLast) {
  const WalletFile wallet = wallet_of({bob, alice}, 1);
  // 60 here and 40 below use up alice's 100 exactly, which is why a further transfer of 1 must
  // fail before anything is mined.
  const Transaction a = send(wallet, carol.address, 60).value();
  ASSERT_TRUE(accept_to_mempool(state, a, config).ok());
  // Alice's fresh coins come before her pooled one and before bob's.
  const Transaction b = send(wallet, carol.address, 40).value();
  // Reusing the input of the pooled transfer would make the two conflict, so the second must pick
  // another coin.
  EXPECT_NE(a.inputs[0].previous_output, b.inputs[0].previous_output);
  EXPECT_EQ(state.utxos.at(b.inputs[0].previous_output).tx_out.script_pubkey, alice.script);
  ASSERT_TRUE(accept_to_mempool(state, b, config).ok());
  // The whole balance is pending now.
  EXPECT_EQ(error_of(send(wallet, carol.address, 1)), "insufficient MUR balance");

  mine_mempool(state, config, miner);
  EXPECT_EQ(mur_of(alice), 0u);
  EXPECT_EQ(mur_of(carol), 100u);
}

TEST_F(MurTransferTest, ExactCoinsGiveTheMarkerAlone) {
  ASSERT_TRUE(accept_to_mempool(state, send(wallet_of({alice}), dave.address, 3).value(), config).ok());
  mine_mempool(state, config, miner);
  // Gives dave a coin of 1 + 1000 = 1001 atoms, exactly the marker plus the fee. Nothing remains,
  // so no change output is expected.
  split_coinbase(state, config, 11, miner, dave, {1 + kFee}, miner);
  const Transaction tx = send(wallet_of({dave}), carol.address, 3).value();
  EXPECT_EQ(tx.outputs.size(), 1u);
  EXPECT_TRUE(accept_to_mempool(state, tx, config).ok());
}

// Several rows break two rules at once, and the expected message shows which check runs first. A
// foreign recipient with an empty wallet, for example, must report the network mismatch.
TEST_F(MurTransferTest, ErrorsInStepOrder) {
  const WalletFile good = wallet_of({alice});
  const WalletFile no_keys = wallet_of({});
  WalletFile foreign_default = good;
  // The same key as alice's under another network prefix, so only the prefix is at fault.
  foreign_default.keys[0].address = make_key(1, "tdax").text;
  WalletFile corrupt_default = good;
  // Picks a replacement that always differs from the last character, so the checksum cannot match
  // by chance.
  corrupt_default.keys[0].address.back() = corrupt_default.keys[0].address.back() == '0' ? '1' : '0';
  WalletFile odd_first = good;
  WalletKey odd = wallet_key(bob);
  odd.public_key_hex = "abc";
  odd_first.keys.insert(odd_first.keys.begin(), odd);
  // The insertion moved alice to index 1, so she stays the default key and the error must come
  // from the other, malformed key.
  odd_first.default_index = 1;
  const WalletFile no_coins = wallet_of({carol});  // carol holds MUR below, no coin
  // Leaves alice 80 MUR to spend: in the table 81 fails, 80 plus a MUR fee of 1 fails, and 80
  // alone passes.
  ASSERT_TRUE(accept_to_mempool(state, send(good, carol.address, 20).value(), config).ok());

  // Spending the protocol key's supply from a chain without transfers, with a
  // coin worth more than all DAX (walked first, being oldest), reaches the cap checks.
  ChainState rich = before_transfers;
  // After the 1-atom marker and the fee, the change would be 3 * DAX_CAP_ATOMS - 1001, still above
  // the cap. The coin also covers a marker of DAX_CAP_ATOMS + 1.
  rich.utxos.emplace(OutPoint{Hash256{7}, 0}, CoinRecord{TxOut{3 * DAX_CAP_ATOMS, protocol.script}, 0, false});
  const WalletFile treasury = wallet_of({protocol});

  const Address foreign = make_key(3, "tdax").address;
  const u128 u128_max = kU128Max;
  const std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
  auto none = [](NodeConfig&) {};
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*adjust)(NodeConfig&);
    // The chain and wallet are references, so rows must name locals that outlive the loop, not
    // temporaries.
    const ChainState& chain;
    const WalletFile& wallet;
    Address to;
    u128 amount;
    std::uint64_t dax_fee;
    u128 mur_fee;
    const char* asset;
    std::string expected;
  };
  // The tip is 12, so the next block is 13 and an activation height of 14 is still ahead. The
  // wrapping rows add 1 to the largest value of the type: a MUR fee of 1 to the amount, or the
  // 1-atom marker to the DAX fee.
  const Case cases[] = {
      {"asset off", [](NodeConfig& c) { c.mur.enabled = false; }, state, good, carol.address, 1, kFee, 0, "DAX",
       "MUR activates at block #3"},
      {"feature off", [](NodeConfig& c) { c.features.mur_native_coin_enabled = false; }, state, good, carol.address, 1,
       kFee, 0, "DAX", "MUR activates at block #3"},
      {"next block below activation", [](NodeConfig& c) { c.mur.activation_height = 14; }, state, good, carol.address,
       1, kFee, 0, "DAX", "MUR activates at block #14"},
      {"foreign recipient", none, state, no_keys, foreign, 1, kFee, 0, "DAX", "recipient network mismatch"},
      {"no keys", none, state, no_keys, carol.address, 1, kFee, 0, "DAX", "wallet empty"},
      {"default on another network", none, state, foreign_default, carol.address, 1, kFee, 0, "DAX",
       "address prefix mismatch"},
      {"default address corrupt", none, state, corrupt_default, carol.address, 1, kFee, 0, "DAX",
       "invalid address checksum"},
      {"MUR need wraps", none, state, good, carol.address, u128_max, kFee, 1, "MUR", "MUR amount overflow"},
      {"pending spend counted", none, state, good, carol.address, 81, kFee, 0, "DAX", "insufficient MUR balance"},
      {"MUR fee counted", none, state, good, carol.address, 80, kFee, 1, "MUR", "insufficient MUR balance"},
      {"DAX need wraps", none, state, good, carol.address, 1, u64_max, 0, "DAX", "DAX fee overflow"},
      {"malformed key", none, state, odd_first, carol.address, 1, kFee, 0, "DAX", "Odd number of digits"},
      {"DAX short", none, state, good, carol.address, 1, 300 * kAtomsPerDax, 0, "DAX",
       "insufficient DAX balance for MUR transaction marker/fee"},
      {"zero, no coins", none, state, no_coins, alice.address, 0, kFee, 0, "DAX",
       "insufficient DAX balance for MUR transaction marker/fee"},
      {"zero", none, state, good, carol.address, 0, kFee, 0, "DAX", "MUR amount must be non-zero"},
      {"zero before the asset", none, state, good, carol.address, 0, kFee, 0, "EUR", "MUR amount must be non-zero"},
      {"unknown asset, DAX short ignored", none, state, good, carol.address, 1, 300 * kAtomsPerDax, 0, "EUR",
       "MUR fee asset must be DAX or MUR"},
      {"MUR fee not allowed", none, state, good, carol.address, 1, 0, 1, "mur",
       "MUR fee payment is disabled on this network"},
      {"marker past the cap", [](NodeConfig& c) { c.mur.marker_output_atoms = DAX_CAP_ATOMS + 1; }, rich, treasury,
       carol.address, 1, kFee, 0, "DAX", "amount exceeds MAX_MONEY"},
      {"change past the cap", none, rich, treasury, carol.address, 1, kFee, 0, "DAX", "amount exceeds MAX_MONEY"},
      {"allowed", none, state, good, carol.address, 80, kFee, 0, " dax", "ok"},
  };
  for (const Case& c : cases) {
    // Each row adjusts its own copy, so a disabled feature or raised marker does not reach the
    // next row.
    NodeConfig adjusted = config;
    c.adjust(adjusted);
    EXPECT_EQ(
        error_of(build_mur_transfer_tx(c.wallet, c.chain, adjusted, c.to, c.amount, c.dax_fee, c.mur_fee, c.asset)),
        c.expected)
        << c.what;
  }
}

TEST_F(MurTransferTest, ActivationBlockSeesAnEmptyLedger) {
  // Next block 3 is the activation height: the asset is on, its supply not yet.
  ChainState early = new_chain_state(config).value();
  // With two blocks the next is 3, so the activation check passes and the balance check fails,
  // although the protocol key will own the supply later.
  mine_blocks(early, config, protocol, 2);
  EXPECT_EQ(error_of(build_mur_transfer_tx(wallet_of({protocol}), early, config, alice.address, 1, kFee, 0, "DAX")),
            "insufficient MUR balance");
  ChainState too_early = new_chain_state(config).value();
  // One block fewer makes the next block 2, below the activation height, so the error changes to
  // the activation message.
  mine_blocks(too_early, config, protocol, 1);
  EXPECT_EQ(error_of(build_mur_transfer_tx(wallet_of({protocol}), too_early, config, alice.address, 1, kFee, 0, "DAX")),
            "MUR activates at block #3");
}

}  // namespace
}  // namespace dax

/*
 * Checks the wallet side of a name claim: a registration transaction is built from wallet coins
 * and the chain state, offered to the mempool, mined, and looked up again. The fixture starts each
 * test with a fresh chain, and the tests then mine coins to chosen keys, because what the builder
 * may spend depends on the height of the tip. The builder refuses names that are registered in
 * blocks but does not look at claims waiting in the pool. Block building must then leave out a
 * claim that has lost the race.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "chain/amount.hpp"
#include "chain/chain_state.hpp"
#include "consensus/block_template.hpp"
#include "consensus/chain_cache.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "names/kns_name.hpp"
#include "names/kns_registration.hpp"
#include "names/kns_registry.hpp"
#include "support/chain_fixture.hpp"
#include "support/wallet_fixture.hpp"
#include "wallet/address.hpp"
#include "wallet/payment.hpp"

namespace dax {
namespace {

using test::error_of;
using test::make_key;
using test::mine_blocks;
using test::mine_mempool;
using test::split_coinbase;
using test::TestKey;
using test::wallet_key;
using test::wallet_of;

// Fee used unless a test passes its own; it is paid on top of the price and the marker's one atom.
constexpr std::uint64_t kFee = 1'000;
// "alice.dax" with the fixture's pricing: 100,000,000 + 1,000,000 * (32 - 5 + 1)^2.
constexpr std::uint64_t kAlicePrice = 884'000'000;

const TestKey alice = make_key(1);
const TestKey bob = make_key(2);
const TestKey carol = make_key(3);
const TestKey miner = make_key(99);
const TestKey treasury = make_key(9001);  // the fixture's kns.protocol_address

std::string text_of(const TxOut& out) { return std::string(as_text(out.script_pubkey)); }

// Holds one configuration and one chain per test. The helpers change the state in place, so the
// order of mining and building decides which coins are mature and which names are taken.
class KnsRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config = test::regtest_config();  // names from height 1, maturity 2
    // Needs the configuration set on the line before, since the chain is created from it.
    state = new_chain_state(config).value();
  }

  // Builds against the state as it is at the call, so the same name can succeed before a block and
  // fail after it.
  Result<Transaction> reg(const WalletFile& wallet, std::string_view name, std::uint64_t fee = kFee,
                          const Address& target = bob.address) const {
    return build_kns_registration_tx(wallet, state, config, name, target, fee);
  }

  NodeConfig config;
  ChainState state;
};

TEST_F(KnsRegistrationTest, BuildsAdmitsAndConnects) {
  mine_blocks(state, config, alice, 1);
  mine_blocks(state, config, carol, 1);
  mine_blocks(state, config, miner, 2);
  // Alice's and Carol's coins are at heights 1 and 2, both mature at tip 4. The default index 2
  // picks Bob, who owns no coin yet.
  const WalletFile wallet = wallet_of({alice, carol, bob}, 2);

  const Transaction tx = reg(wallet, "  Alice.DAX ").value();
  EXPECT_EQ(tx.version, 1u);
  EXPECT_EQ(tx.locktime, 0u);
  // One coin of 50 DAX is enough: 5,000,000,000 - 884,000,000 - 1 - 1,000 leaves 4,115,998,999
  // atoms for the change output.
  ASSERT_EQ(tx.inputs.size(), 1u);
  ASSERT_EQ(tx.outputs.size(), 3u);
  EXPECT_EQ(tx.outputs[0], (TxOut{kAlicePrice, treasury.script}));
  EXPECT_EQ(tx.outputs[1].value, 1u);
  EXPECT_EQ(text_of(tx.outputs[1]), "KNS1|alice.dax|" + bob.text);
  // Change to the default key, whichever key's coin paid.
  EXPECT_EQ(tx.outputs[2].script_pubkey, bob.script);
  EXPECT_EQ(test::fee_of(tx, state), kFee);

  ASSERT_TRUE(accept_to_mempool(state, tx, config).ok());
  mine_mempool(state, config, miner);
  const auto record = resolve_kns_name(config, state.blocks, "alice.dax").value();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->owner, bob.text);
  EXPECT_EQ(record->height, 5u);

  // The name is normalised before the lookup, so capitals do not get round the earlier claim.
  EXPECT_EQ(error_of(reg(wallet, "ALICE")), "KNS name already registered");
  // A fee of 0 builds; admission judges it.
  const Transaction free = reg(wallet, "free", 0).value();
  EXPECT_EQ(error_of(accept_to_mempool(state, free, config)), "fee below min relay fee");
}

// The builder compares a name with the blocks only, and so does admission. Two claims of one name
// can therefore wait together, provided they spend different coins; that is why two mature coins
// are mined first.
TEST_F(KnsRegistrationTest, PendingClaimDoesNotStopASecondOne) {
  mine_blocks(state, config, alice, 4);  // tip 4: heights 1 and 2 are mature
  const WalletFile wallet = wallet_of({alice});
  const Transaction first = reg(wallet, "race").value();
  ASSERT_TRUE(accept_to_mempool(state, first, config).ok());
  // The pooled coin goes last, so the second claim spends the other coin.
  const Transaction second = reg(wallet, "race", 2 * kFee, carol.address).value();
  ASSERT_TRUE(accept_to_mempool(state, second, config).ok());
  EXPECT_NE(first.inputs[0].previous_output, second.inputs[0].previous_output);
}

// A miner's candidate takes the registry the state keeps beside it: it must
// be the one of the blocks, so that a claim of a name taken since is left out.
TEST_F(KnsRegistrationTest, ACandidateLeavesOutAPooledClaimOfANameRegisteredSince) {
  mine_blocks(state, config, alice, 4);
  const WalletFile wallet = wallet_of({alice});
  const Transaction first = reg(wallet, "race").value();
  ASSERT_TRUE(accept_to_mempool(state, first, config).ok());
  // Has to be built before the next line mines the first claim, because afterwards the builder
  // would refuse the name.
  const Transaction second = reg(wallet, "race", 2 * kFee, carol.address).value();
  mine_mempool(state, config, miner);
  state.mempool = {second};  // as an older pool file could hold it
  // Without a current cache both templates below would be built by replaying the blocks, and
  // comparing them would prove nothing about the kept registry.
  ASSERT_NE(current_chain_cache(state, config), nullptr);

  // One fixed time for both templates, so that a difference in their blocks cannot come from the
  // clock.
  const FixedClock clock(static_cast<std::int64_t>(state.blocks.back().header.time) + 1);
  const Block kept = build_block_template(state, config, miner.address, 3, clock).value();
  ChainState bare = state;
  // Dropping the cache from the copy forces the registry to be worked out from the blocks, which
  // gives the reference result.
  bare.cache.reset();
  const Block replayed = build_block_template(bare, config, miner.address, 3, clock).value();
  EXPECT_EQ(kept.transactions.size(), 1u) << "only the coinbase";
  EXPECT_EQ(kept, replayed);
}

TEST_F(KnsRegistrationTest, ExactCoinsNeedNoDefaultKey) {
  const TestKey dave = make_key(4);
  // 884,000,000 + 1 + 1,000 = 884,001,001 atoms, paid to Dave as a single coin.
  const std::uint64_t need = kAlicePrice + 1 + kFee;
  mine_blocks(state, config, miner, 3);
  split_coinbase(state, config, 1, miner, dave, {need}, miner);
  WalletFile wallet = wallet_of({dave}, std::nullopt);

  const Transaction tx = reg(wallet, "alice").value();
  // Price and marker only. With nothing left over there is no change output, and so the missing
  // default key does not matter.
  EXPECT_EQ(tx.outputs.size(), 2u);
  EXPECT_TRUE(accept_to_mempool(state, tx, config).ok());
  // One atom more in the fee needs a coin the wallet lacks.
  EXPECT_EQ(error_of(reg(wallet, "alice", kFee + 1)), "insufficient spendable balance for KNS registration");
}

TEST_F(KnsRegistrationTest, CoinTheNextBlockCouldSpendIsStillImmature) {
  mine_blocks(state, config, alice, 2);  // next height 3: 3 - 1 = maturity, yet tip 2 - 1 < 2
  const WalletFile wallet = wallet_of({alice});
  EXPECT_EQ(error_of(reg(wallet, "early")), "insufficient spendable balance for KNS registration");
  mine_blocks(state, config, miner, 1);
  const Transaction tx = reg(wallet, "early").value();
  // At tip 3 the coin of height 1 has depth 2 and is spendable, while that of height 2 has depth 1
  // and is not. The input must therefore be the coinbase of block 1.
  EXPECT_EQ(tx.inputs[0].previous_output.txid, transaction_id(state.blocks[1].transactions[0]));
}

// Several rows carry two faults at once, and the message expected shows which step runs first. The
// order matters to callers who show the first error.
TEST_F(KnsRegistrationTest, ErrorsInStepOrder) {
  mine_blocks(state, config, alice, 3);  // next height 4; one mature coin of 50 DAX
  const WalletFile good = wallet_of({alice});
  WalletFile odd_first = good;
  WalletKey odd = wallet_key(carol);
  // Three hex digits cannot be decoded. Placed first, this key is met as soon as the wallet's keys
  // are read, so any other error with this wallet comes from an earlier step.
  odd.public_key_hex = "abc";
  odd_first.keys.insert(odd_first.keys.begin(), odd);
  WalletFile no_default = good;
  no_default.default_index.reset();

  // A chain whose wallet coin is worth more than all DAX can be, for the cap
  // checks after the walk.
  ChainState rich = state;
  rich.utxos.emplace(OutPoint{Hash256{7}, 0}, CoinRecord{TxOut{3 * DAX_CAP_ATOMS, carol.script}, 1, false});
  const WalletFile rich_wallet = wallet_of({carol});

  // Bob's key under another network prefix, so only the prefix can be the reason for refusal.
  const Address foreign = make_key(2, "tdax").address;
  const std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table capture nothing and change only the
    // configuration they are given.
    void (*adjust)(NodeConfig&);
    const ChainState& chain;
    const WalletFile& wallet;
    const char* name;
    Address target;
    std::uint64_t fee;
    std::string expected;
  };
  auto none = [](NodeConfig&) {};
  // The next height is 4, so activation at 5 is refused and activation at 4 builds. "x" has u = 32
  // and costs 1,124,000,000 atoms, or 11.24 DAX, which the 50 DAX coin covers until the "short"
  // row asks for 50 DAX in fees. The highest possible fee overflows the total even with the
  // malformed key in the wallet, so the total is summed before any key is decoded.
  const Case cases[] = {
      {"service off", [](NodeConfig& c) { c.kns.enabled = false; }, state, good, "x", bob.address, kFee,
       "KNS is disabled on this network"},
      {"before activation", [](NodeConfig& c) { c.kns.activation_height = 5; }, state, good, "x", bob.address, kFee,
       "KNS activates at block #5"},
      {"activation is the next block", [](NodeConfig& c) { c.kns.activation_height = 4; }, state, good, "x",
       bob.address, kFee, "ok"},
      {"bad name before bad target", none, state, good, "a_b", foreign, kFee,
       "KNS accepts only latin letters a-z and digits 0-9"},
      {"reserved name", none, state, good, "KNS.dax", bob.address, kFee, "KNS name already registered"},
      {"foreign target", none, state, good, "x", foreign, kFee, "KNS target address network mismatch"},
      {"foreign treasury", [](NodeConfig& c) { c.kns.protocol_address = make_key(9001, "tdax").text; }, state, good,
       "x", bob.address, kFee, "address prefix mismatch"},
      {"price overflow", [](NodeConfig& c) { c.kns.price_coefficient_atoms = UINT64_MAX / 2; }, state, good, "x",
       bob.address, kFee, "KNS price overflow"},
      {"payment overflow before any coin", none, state, odd_first, "x", bob.address, u64_max, "KNS payment overflow"},
      {"malformed key", none, state, odd_first, "x", bob.address, kFee, "Odd number of digits"},
      {"short", none, state, good, "x", bob.address, 50 * kAtomsPerDax,
       "insufficient spendable balance for KNS registration"},
      {"change without default", none, state, no_default, "x", bob.address, kFee, "wallet empty"},
      {"price past the cap", [](NodeConfig& c) { c.kns.base_registration_atoms = DAX_CAP_ATOMS + 1; }, rich,
       rich_wallet, "x", bob.address, kFee, "amount exceeds MAX_MONEY"},
      {"marker past the cap", [](NodeConfig& c) { c.kns.marker_output_atoms = DAX_CAP_ATOMS + 1; }, rich, rich_wallet,
       "x", bob.address, kFee, "amount exceeds MAX_MONEY"},
      {"change past the cap", none, rich, rich_wallet, "x", bob.address, kFee, "amount exceeds MAX_MONEY"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so one row's change does not reach the next.
    NodeConfig adjusted = config;
    c.adjust(adjusted);
    EXPECT_EQ(error_of(build_kns_registration_tx(c.wallet, c.chain, adjusted, c.name, c.target, c.fee)), c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace dax

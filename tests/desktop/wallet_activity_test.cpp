/*
 * Pins how single transactions become rows of the wallet's activity list and how that list is
 * sorted. The helpers build unsigned transactions, and ActivityTest classifies them against the
 * wallet's addresses and scripts at a chosen tip. Its `seen` map lasts through one test: a
 * confirmed transaction records its outputs there, and later inputs take their value from it. A
 * coin therefore has to be confirmed, as seen_coin does, before a transaction that spends it is
 * classified. The sort test works on hand-made entries and needs no chain.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "chain/serialize.hpp"
#include "jobs/wallet_activity.hpp"
#include "support/chain_fixture.hpp"
#include "util/bytes.hpp"

namespace dax::desktop {
namespace {

using test::make_key;
using test::TestKey;

// ours and ours_too together make up the fixture's wallet; stranger stays outside it.
const TestKey ours = make_key(1);
const TestKey ours_too = make_key(4);
const TestKey stranger = make_key(2);

// The text's bytes become the script as they are, with no opcode in front of them.
Bytes text_script(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A second-asset transfer is a text with bars between its fields: sender, receiver, amount, fee
// and the asset the fee is paid in. The amounts are strings, so a test can pass numbers wider than
// 64 bits.
TxOut mur_marker(const TestKey& from, const TestKey& to, const std::string& amount, const std::string& fee,
                 const std::string& asset) {
  return TxOut{1, text_script("MUR1|transfer|" + from.text + "|" + to.text + "|" + amount + "|" + fee + "|" + asset)};
}

// A transaction spending `spends` (any outpoints) into `outputs`; unsigned,
// as the classification never checks signatures.
Transaction tx_of(const std::vector<OutPoint>& spends, const std::vector<TxOut>& outputs) {
  Transaction tx;
  for (const OutPoint& p : spends) tx.inputs.push_back(TxIn{p, {}, 0xFFFFFFFF});
  tx.outputs = outputs;
  return tx;
}

// The null outpoint as the single input marks a coinbase. Only the low byte of the height goes
// into the input script, so heights 0 and 256 would give the same one.
Transaction coinbase_of(const TestKey& payee, std::uint64_t value, std::uint32_t height) {
  Transaction tx = tx_of({null_outpoint()}, {TxOut{value, payee.script}});
  tx.inputs[0].signature_script = {static_cast<std::uint8_t>(height), 0x01};
  return tx;
}

class ActivityTest : public ::testing::Test {
 protected:
  // The maturity is set to 100 here because the coinbase statuses and the text of their note
  // depend on it.
  ActivityTest() {
    config.consensus.coinbase_maturity = 100;
    addresses = {ours.text, ours_too.text};
    scripts = {ours.script, ours_too.script};
  }

  // One classification at `tip`; the entry, if one was made.
  std::optional<ActivityEntry> classify(const Transaction& tx, std::uint32_t tip, std::uint32_t height,
                                        bool mempool = false) {
    const ActivityContext context{config, addresses, scripts, tip};
    std::vector<ActivityEntry> out;
    if (mempool) {
      // A pending transaction has no block, so `height` is not used on this path, and 1'234
      // becomes the entry's time.
      classify_mempool_transaction(context, seen, tx, 1'234, out);
    } else {
      // A confirmed transaction gets a time that follows from its height: height 20 gives 1'020.
      classify_wallet_transaction(context, seen, tx, true, height, 1'000 + height, std::nullopt, out);
    }
    // One transaction makes at most one entry, even when the wallet both pays and is paid by it.
    EXPECT_LE(out.size(), 1u);
    if (out.empty()) return std::nullopt;
    return out.front();
  }

  // Confirms a coin of `value` to `owner` at height 1 and gives its outpoint.
  OutPoint seen_coin(const TestKey& owner, std::uint64_t value) {
    // The input names an outpoint that nothing has recorded; what matters is the output, which
    // lands in `seen`. The same owner and value build the same transaction, so a repeated call
    // gives the same outpoint.
    const Transaction funding = tx_of({OutPoint{Hash256{0x07}, 0}}, {TxOut{value, owner.script}});
    classify(funding, 1, 1);
    return OutPoint{transaction_id(funding), 0};
  }

  NodeConfig config = test::regtest_config();
  AddressSet addresses;
  ScriptSet scripts;
  // Shared by all classifications of one test. GoogleTest makes a new fixture for every test, so
  // nothing carries over into the next.
  SeenOutputs seen;
};

TEST_F(ActivityTest, CoinbaseMaturesAfterTheConfiguredBlocks) {
  const Transaction coinbase = coinbase_of(ours, 5'000'000'000, 10);
  struct Case {
    std::uint32_t tip;
    std::string status;
    std::uint32_t confirmations;
  };
  // Confirmations are tip - height + 1: tip 109 gives 109 - 10 + 1 = 100, which is still immature.
  // The reward matures when the tip reaches 10 + 100 = 110, with 101 confirmations.
  for (const Case& c : std::vector<Case>{{10, "Immature", 1},
                                         {109, "Immature", 100},
                                         {110, "Matured", 101},
                                         {5, "Immature", 1}}) {  // a tip below the block counts one confirmation
    auto entry = classify(coinbase, c.tip, 10);
    ASSERT_TRUE(entry) << c.tip;
    EXPECT_EQ(entry->status, c.status) << c.tip;
    EXPECT_EQ(entry->confirmations, c.confirmations) << c.tip;
    EXPECT_EQ(entry->kind, "Mining");
    EXPECT_EQ(entry->direction, "Incoming");
    EXPECT_EQ(entry->amount, "50 DAX");
    EXPECT_EQ(entry->counterparty, ours.text);
    EXPECT_EQ(entry->note, "Coinbase reward. Matures after 100 blocks.");
  }
  // Near the top of the height range the maturity height saturates, never wraps.
  auto late = classify(coinbase, 4'294'967'250u, 4'294'967'200u);
  // 4'294'967'200 + 100 does not fit in 32 bits. Wrapped, it would be 4, and the reward would
  // wrongly read as matured.
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, "Immature");
  auto oldest = classify(coinbase, std::numeric_limits<std::uint32_t>::max(), 0);
  // Counting both ends would give one more than 32 bits can hold, so the count stops at the
  // largest value.
  EXPECT_EQ(oldest->confirmations, std::numeric_limits<std::uint32_t>::max());
}

TEST_F(ActivityTest, SecondAssetTransfers) {
  struct Case {
    std::string name;
    TxOut marker;
    std::string amount, fee, counterparty;
  };
  // The asset has 18 decimals, so 100 units read 0.0000000000000001. In the second row 10^18 units
  // and a fee of 5 leave together, hence -1.000000000000000005.
  const std::vector<Case> cases = {
      {"received", mur_marker(stranger, ours, "100", "0", "DAX"), "0.0000000000000001 MUR", "0 DAX", stranger.text},
      {"sent, fee in MUR", mur_marker(ours, stranger, "1000000000000000000", "5", "MUR"), "-1.000000000000000005 MUR",
       "0.000000000000000005 MUR", stranger.text},
      // Between two wallet addresses only the fee leaves; the source is named.
      {"own, fee in MUR", mur_marker(ours, ours_too, "70", "3", "MUR"), "-0.000000000000000003 MUR",
       "0.000000000000000003 MUR", ours.text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The spent outpoint is not in `seen`, so no DAX value comes in and the entry rests on the
    // marker alone.
    auto entry = classify(tx_of({OutPoint{Hash256{0x09}, 1}}, {c.marker}), 20, 20);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->kind, "Transfer");
    EXPECT_EQ(entry->direction, "Neutral");
    EXPECT_EQ(entry->amount, c.amount);
    EXPECT_EQ(entry->fee, c.fee);
    EXPECT_EQ(entry->counterparty, c.counterparty);
    EXPECT_EQ(entry->note, "MUR transfer. Fee: " + c.fee + ".");
  }
  // Between own addresses with the fee paid in DAX nothing moves: no entry.
  EXPECT_FALSE(classify(tx_of({OutPoint{Hash256{0x09}, 2}}, {mur_marker(ours, ours_too, "70", "0", "DAX")}), 20, 20));
}

TEST_F(ActivityTest, HugeMarkerAmountsSaturate) {
  const std::string max = "340282366920938463463374607431768211455";  // 2^128 - 1
  auto entry = classify(tx_of({}, {mur_marker(ours, stranger, max, max, "MUR")}), 20, 20);
  ASSERT_TRUE(entry);
  // Amount and fee together pass 2^128 - 1, so only the sign is checked here. The fee by itself
  // still fits and prints exactly.
  EXPECT_EQ(entry->amount.front(), '-');
  EXPECT_EQ(entry->fee, "340282366920938463463.374607431768211455 MUR");
}

TEST_F(ActivityTest, DaxAmountsAboveTheCapReadAsZero) {
  // 3'000'000'000'000'000 atoms lie above the cap of 2'100'000'000'000'000. The spend and its fee
  // of all but 1'000 atoms both print as 0, while the minus sign still shows the direction.
  const OutPoint big = seen_coin(ours, 3'000'000'000'000'000);
  auto spent = classify(tx_of({big}, {TxOut{1'000, stranger.script}}), 2, 2);
  ASSERT_TRUE(spent);
  EXPECT_EQ(spent->amount, "-0 DAX");
  EXPECT_EQ(spent->fee, "0 DAX");
  EXPECT_EQ(spent->counterparty, stranger.text);
  // One atom above the cap is enough. The entry is still made, and just its amount reads 0.
  auto received = classify(tx_of({}, {TxOut{2'100'000'000'000'001, ours.script}}), 3, 3);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->amount, "0 DAX");
}

TEST_F(ActivityTest, OnlyConfirmedOutputsValueLaterInputs) {
  const Transaction pending_in = tx_of({OutPoint{Hash256{0x05}, 0}}, {TxOut{700, ours.script}});
  auto first = classify(pending_in, 5, 0, true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, "Mempool");
  EXPECT_EQ(first->height, std::nullopt);
  EXPECT_EQ(first->confirmations, 0u);
  EXPECT_EQ(first->time, 1'234u);
  EXPECT_TRUE(seen.empty());
  // Spending that mempool output to a stranger touches the wallet not at all.
  EXPECT_FALSE(classify(tx_of({OutPoint{transaction_id(pending_in), 0}}, {TxOut{600, stranger.script}}), 5, 0, true));

  // A confirmed transaction records every output, touching the wallet or not.
  const Transaction elsewhere = tx_of({OutPoint{Hash256{0x06}, 0}}, {TxOut{5, stranger.script}, TxOut{6, {0x51}}});
  EXPECT_FALSE(classify(elsewhere, 5, 4));
  ASSERT_EQ(seen.size(), 2u);
  const SeenOutput& recorded = seen.at(OutPoint{transaction_id(elsewhere), 1});
  EXPECT_EQ(recorded.value, 6u);
  EXPECT_EQ(recorded.height, 4u);
  EXPECT_FALSE(recorded.coinbase);
}

TEST_F(ActivityTest, CounterpartyFallsBackToTheNameThenTheWalletRole) {
  const OutPoint coin = seen_coin(ours, 10'000);
  const TxOut claim{1, text_script("KNS1|bob|" + stranger.text)};
  struct Case {
    std::string name;
    Transaction tx;
    std::string counterparty, kind, note;
  };
  // In the first case 9'000 atoms return to the wallet and no stranger is paid, so the claimed
  // name stands in as counterparty. The second has no claim either and falls back to the wallet's
  // role; its fee is 10'000 - 9'999 = 1 atom.
  const std::vector<Case> cases = {
      {"own name claim paid by the wallet", tx_of({coin}, {claim, TxOut{9'000, ours.script}}), "bob.dax",
       "KNS Registration", "KNS registration for bob.dax."},
      {"everything back to the wallet", tx_of({coin}, {TxOut{9'999, ours_too.script}}), "self/change", "Transfer",
       "Outgoing transfer. Fee: 0.00000001 DAX."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = classify(c.tx, 3, 3);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->counterparty, c.counterparty);
    EXPECT_EQ(entry->kind, c.kind);
    EXPECT_EQ(entry->note, c.note);
    // Drops the outputs this case recorded and confirms the coin again. The rebuilt funding
    // transaction has the same id, so `coin` in the table still points at it.
    seen.clear();
    (void)seen_coin(ours, 10'000);
  }
  // A claim for a wallet address by someone else, with nothing paid to it.
  const TxOut for_us{1, text_script("KNS1|carol|" + ours.text)};
  // The claim names a wallet address, which is enough for an entry although no coin of the wallet
  // moves; the direction is then Neutral.
  auto entry = classify(tx_of({OutPoint{Hash256{0x08}, 0}}, {for_us, TxOut{5, stranger.script}}), 4, 4);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->counterparty, "carol.dax");
  EXPECT_EQ(entry->direction, "Neutral");
  EXPECT_EQ(entry->kns_name, "carol.dax");
  // Nothing of the wallet's and no claim of its own: no entry at all.
  EXPECT_FALSE(classify(tx_of({OutPoint{Hash256{0x08}, 1}}, {claim}), 4, 4));
}

// Sets the fields that the sort test looks at. The note tells apart two entries that otherwise
// agree.
ActivityEntry entry(const std::string& txid, const std::string& kind, std::optional<std::uint32_t> height,
                    std::uint32_t time, const std::string& note = "") {
  ActivityEntry e;
  e.txid = txid;
  e.kind = kind;
  e.height = height;
  e.time = time;
  e.note = note;
  return e;
}

TEST(SortActivity, NewestFirstAndNeighbourRepeatsDropped) {
  std::vector<ActivityEntry> list = {
      entry("aa", "Transfer", 5, 100),
      entry("cc", "Transfer", 7, 90),
      entry("bb", "Transfer", std::nullopt, 50),  // the mempool sorts above every block
      entry("dd", "Transfer", 5, 100),            // same block: by txid, descending
      entry("aa", "Transfer", 5, 100, "second"),  // repeats its neighbour after sorting: dropped
      entry("aa", "Mining", 5, 100),              // same txid, another kind: kept
      entry("ee", "Transfer", 5, 120),            // a later time first within a height
      entry("cc", "Transfer", 3, 10),             // same txid and kind but not a neighbour: kept
  };
  sort_activity(list);
  std::vector<std::string> order;
  for (const auto& e : list) order.push_back(e.txid + "/" + e.kind + "/" + e.note);
  // Height comes first, then time, then txid, all descending. The aa/Transfer that remains has an
  // empty note, so of two repeats the one given first is kept.
  EXPECT_EQ(order, (std::vector<std::string>{"bb/Transfer/", "cc/Transfer/", "ee/Transfer/", "dd/Transfer/",
                                             "aa/Transfer/", "aa/Mining/", "cc/Transfer/"}));
}

}  // namespace
}  // namespace dax::desktop

/*
 * Checks the MUR token from a single marker text up to balances that include pending transactions.
 * Small builders turn a marker text into an output, a transaction and a block; the tests then
 * parse them, apply them to a ledger that maps address text to units, or replay whole chains of
 * them. The configuration used throughout activates at height 2. The supply is credited only after
 * the block at that height has been replayed, so transfers can draw on it from height 3 on, and
 * many expected numbers depend on this.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "asset/mur.hpp"
#include "chain/amount.hpp"
#include "chain/chain_state.hpp"
#include "chain/records.hpp"
#include "chain/utxo.hpp"
#include "support/addresses.hpp"
#include "wallet/address.hpp"

namespace dax {
namespace {

constexpr const char* kPrefix = "rdax";

// Different fill bytes give different addresses, and the same byte with another prefix gives an
// address for another network.
std::string addr(std::uint8_t fill, const char* prefix = kPrefix) { return test::filled_address(fill, prefix); }
using test::upper_spelling;

// The address credited with the whole supply at activation. It is the only source of units in the
// replayed chains.
const std::string kProtocol = addr(0xAA);
const std::string kX = addr(0x01);
const std::string kY = addr(0x02);
const std::string kZ = addr(0x03);
const std::string kW = addr(0x04);
const std::string kMiner = addr(0x05);

// The baseline each test starts from and then alters in its own copy. Both switches are on, since
// either one alone leaves the token inactive. The supply does not fit in 64 bits, so it is given
// as decimal text.
NodeConfig test_config() {
  NodeConfig config;
  config.network.name = "regtest";
  config.network.address_prefix = kPrefix;
  config.features.mur_native_coin_enabled = true;
  config.mur.enabled = true;
  config.mur.activation_height = 2;
  config.mur.decimals = 18;
  config.mur.total_supply_units = "105000000000000000000000000";
  config.mur.protocol_address = kProtocol;
  config.mur.marker_output_atoms = 1;
  return config;
}

// Puts the fields in unchecked and unchanged, so a test can also build markers that the parser
// must refuse. A well-formed marker has exactly seven fields separated by six bars.
std::string marker_text(const std::string& from, const std::string& to, std::string_view amount, std::string_view fee,
                        std::string_view asset) {
  return fmt::format("MUR1|transfer|{}|{}|{}|{}|{}", from, to, amount, fee, asset);
}

// The marker text is stored as the raw bytes of the output script. `asset` names the unit of the
// fee, not of the amount: the amount is always MUR, and a fee in "DAX" leaves the ledger alone.
// The default value of 1 atom matches test_config.
TxOut transfer_out(const std::string& from, const std::string& to, u128 amount, u128 fee = 0,
                   std::string_view asset = "DAX", std::uint64_t value = 1) {
  const std::string text = marker_text(from, to, u128_to_string(amount), u128_to_string(fee), asset);
  return TxOut{value, Bytes(text.begin(), text.end())};
}

Bytes p2pkh_of(const std::string& address) { return p2pkh_script_for_address(decode_address(address).value()); }

// Outpoints made here differ only in their transaction id, so one seed stands for one coin.
OutPoint outpoint(std::uint8_t seed) {
  OutPoint p;
  p.txid.fill(seed);
  return p;
}

// Gives `address` a coin at the outpoint of `seed`, which a transaction then spends.
OutPoint fund(UtxoMap& utxos, const std::string& address, std::uint8_t seed) {
  // The coin is locked to the address with a P2PKH script, which is what lets a transaction
  // spending it move that address's MUR. Using a seed twice replaces the earlier coin.
  utxos[outpoint(seed)] = CoinRecord{TxOut{1'000, p2pkh_of(address)}, 1, false};
  return outpoint(seed);
}

// Inputs carry no signature data; the rules tested here look at which coins are spent, not at
// signatures. An empty `spent` is enough for replay and for pending balances, where authorisation
// is not looked at.
Transaction tx_spending(std::vector<OutPoint> spent, std::vector<TxOut> outputs) {
  Transaction tx;
  for (const OutPoint& p : spent) tx.inputs.push_back(TxIn{p, {}, 0xFFFFFFFF});
  tx.outputs = std::move(outputs);
  return tx;
}

// The null outpoint marks the input as a coinbase. The output it pays decides who receives the
// block's MUR fees.
Transaction coinbase_paying(std::vector<TxOut> outputs) {
  Transaction tx;
  tx.inputs.push_back(TxIn{null_outpoint(), {0x01}, 0xFFFFFFFF});
  tx.outputs = std::move(outputs);
  return tx;
}

// The coinbase goes in first because replay takes the transaction at index 0 as the coinbase. The
// header keeps its defaults, so these blocks suit the ledger functions but not block validation.
Block block_of(Transaction coinbase, std::vector<Transaction> txs = {}) {
  Block block;
  block.transactions.push_back(std::move(coinbase));
  for (auto& tx : txs) block.transactions.push_back(std::move(tx));
  return block;
}

// Pays kMiner through P2PKH, so MUR fees of the transactions in such a block are credited to
// kMiner.
Block plain_block(std::vector<Transaction> txs = {}) {
  return block_of(coinbase_paying({TxOut{50, p2pkh_of(kMiner)}}), std::move(txs));
}

// Success gives an empty text, so one comparison covers both outcomes and a table can use "" for
// cases that must pass.
template <typename T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? "" : r.error().message();
}

// The value, or a recorded failure and an empty value, so a wrong error shows
// its message instead of ending the run.
template <typename T>
T value_of(Result<T> r) {
  if (r.ok()) return std::move(r).value();
  ADD_FAILURE() << "unexpected error: " << r.error().message();
  return T{};
}

// A missing entry reads as 0, so this can't tell it from an entry at zero. Tests where that
// matters compare whole ledgers or call `contains`.
u128 balance(const MurLedger& ledger, const std::string& address) {
  const auto it = ledger.find(address);
  return it == ledger.end() ? 0 : it->second;
}

TEST(MurMarkerTest, Parsing) {
  const std::string x_upper = upper_spelling(kX);
  // White space, including the Unicode kinds, is trimmed around addresses and the asset but
  // refused around the two numbers. The asset is compared without regard to case and stored in
  // capitals, whereas an address keeps its spelling. Numbers may have a plus sign or leading zeros
  // and reach 2^128 - 1; one more is refused.
  const struct {
    std::string text;
    std::optional<MurTransfer> expected;
  } cases[] = {
      {marker_text(kX, kY, "5", "0", "DAX"), MurTransfer{kX, kY, 5, 0, "DAX"}},
      {marker_text(" " + kX + "\t", "\u00a0" + kY + "\u3000", "5", "3", " mur "), MurTransfer{kX, kY, 5, 3, "MUR"}},
      {marker_text(kX, kY, "+5", "05", "Dax"), MurTransfer{kX, kY, 5, 5, "DAX"}},
      {marker_text(x_upper, kY, "1", "0", "DAX"), MurTransfer{x_upper, kY, 1, 0, "DAX"}},
      {marker_text(kX, kY, "340282366920938463463374607431768211455", "0", "DAX"),
       MurTransfer{kX, kY, kU128Max, 0, "DAX"}},
      {marker_text(kX, kY, "340282366920938463463374607431768211456", "0", "DAX"), std::nullopt},
      {marker_text(kX, kY, "5", "0", "XYZ"), std::nullopt},
      {marker_text(kX, kY, " 5", "0", "DAX"), std::nullopt},
      {marker_text(kX, kY, "5", "0 ", "DAX"), std::nullopt},
      {marker_text(kX, kY, "", "0", "DAX"), std::nullopt},
      {marker_text(kX, kY, "-5", "0", "DAX"), std::nullopt},
      {marker_text(kX, kY, "5", "0", "DAX") + "|", std::nullopt},
      {fmt::format("MUR1|transfer|{}|{}|5|DAX", kX, kY), std::nullopt},
      {fmt::format("MUR1|Transfer|{}|{}|5|0|DAX", kX, kY), std::nullopt},
      {fmt::format("mur1|transfer|{}|{}|5|0|DAX", kX, kY), std::nullopt},
      {marker_text(addr(0x01, "xdax"), kY, "5", "0", "DAX"), std::nullopt},
      {marker_text(kX, kY.substr(0, kY.size() - 1) + "g", "5", "0", "DAX"), std::nullopt},
      {"MUR1", std::nullopt},
  };
  // The parser sees only the script, so the output index and value in its result keep their
  // defaults; collect_mur_transfers fills them in.
  for (const auto& c : cases) EXPECT_EQ(parse_mur_transfer_marker(as_bytes(c.text), kPrefix), c.expected) << c.text;
}

TEST(MurMarkerTest, CollectKeepsIndexAndValue) {
  const std::string junk = "MUR1|nothing";
  const std::vector<TxOut> outputs{TxOut{9, p2pkh_of(kX)}, transfer_out(kX, kY, 5),
                                   TxOut{1, Bytes(junk.begin(), junk.end())}, transfer_out(kY, kZ, 6, 1, "MUR", 3)};
  const auto transfers = collect_mur_transfers(outputs, kPrefix);
  // The plain payment and the malformed marker are passed over without an error.
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[0], (MurTransfer{kX, kY, 5, 0, "DAX", 1, 1}));
  // The index is the position among all outputs, 3 here, not among the markers. The value of 3
  // atoms is kept unchecked; comparing it with the configured amount is left to validation.
  EXPECT_EQ(transfers[1], (MurTransfer{kY, kZ, 6, 1, "MUR", 3, 3}));
}

TEST(MurRulesTest, ActivationGate) {
  const struct {
    bool enabled, feature;
    std::uint32_t height;
    bool active;
  } cases[] = {{true, true, 1, false},
               {true, true, 2, true},
               {true, true, 9, true},
               {false, true, 9, false},
               {true, false, 9, false}};
  UtxoMap utxos;
  // An amount of zero lets the transfer pass on the empty ledger, so the activation gate alone
  // decides the outcome.
  const Transaction tx = tx_spending({fund(utxos, kX, 1)}, {transfer_out(kX, kY, 0)});
  const Transaction plain = tx_spending({outpoint(1)}, {TxOut{5, p2pkh_of(kY)}});
  // The token is active when both switches are on and the height is at least 2. With a switch off
  // the error still names block 2, even at height 9.
  for (const auto& c : cases) {
    NodeConfig config = test_config();
    config.mur.enabled = c.enabled;
    config.features.mur_native_coin_enabled = c.feature;
    EXPECT_EQ(mur_active_at(config, c.height), c.active) << c.height;
    MurLedger ledger;
    EXPECT_EQ(error_of(validate_mur_transfers(tx, ledger, ConstUtxoMapView(utxos), c.height, config, std::nullopt)),
              c.active ? "" : "MUR activates at block #2");
    // A transaction without markers must pass whether or not the token is active.
    EXPECT_TRUE(validate_mur_transfers(plain, ledger, ConstUtxoMapView(utxos), c.height, config, std::nullopt).ok());
    if (!c.enabled || !c.feature) {
      // Four blocks reach past the activation height, so a ledger that ignored the switches would
      // contain the supply.
      EXPECT_TRUE(value_of(build_mur_ledger(config, std::vector<Block>(4))).empty());
    }
  }
}

TEST(MurRulesTest, ApplyTransfer) {
  // One unit below the maximum: kW can take 1 more, and a credit of 2 overflows.
  const u128 big = kU128Max - 1;
  const struct {
    const char* what;
    MurTransfer transfer;
    FeeRecipient recipient;
    const char* error;
    // Balances are checked after failures too, because a failed transfer isn't rolled back. The
    // order is debit, credit to the destination, credit of the fee: when the destination
    // overflows, kX is already down to 98, and when the fee recipient overflows, kY already has
    // its 1 unit.
    u128 x, y, miner;  // balances after
  } cases[] = {
      {"MUR fee with recipient", {kX, kY, 10, 7, "MUR"}, kMiner, "", 83, 10, 7},
      {"MUR fee without recipient vanishes", {kX, kY, 10, 7, "MUR"}, std::nullopt, "", 83, 10, 0},
      {"DAX fee moves no MUR", {kX, kY, 10, 7, "DAX"}, kMiner, "", 90, 10, 0},
      {"self transfer costs only the fee", {kX, kX, 60, 2, "MUR"}, kMiner, "", 98, 0, 2},
      {"whole balance", {kX, kY, 95, 5, "MUR"}, kMiner, "", 0, 95, 5},
      {"fee tips it over", {kX, kY, 95, 6, "MUR"}, kMiner, "insufficient MUR balance", 100, 0, 0},
      {"debit overflow", {kX, kY, 2, kU128Max, "MUR"}, kMiner, "MUR fee overflow", 100, 0, 0},
      {"DAX fee never adds up", {kX, kY, 2, kU128Max, "DAX"}, kMiner, "", 98, 2, 0},
      {"destination overflow", {kX, kW, 2, 0, "DAX"}, kMiner, "MUR balance overflow", 98, 0, 0},
      {"recipient overflow", {kX, kY, 1, 2, "MUR"}, kW, "MUR balance overflow", 97, 1, 0},
  };
  for (const auto& c : cases) {
    // A new ledger for each case. For the self transfer it runs 100 - 62 + 60 = 98, with the fee
    // of 2 going to kMiner.
    MurLedger ledger{{kX, 100}, {kW, big}};
    EXPECT_EQ(error_of(apply_mur_transfer(ledger, c.transfer, c.recipient)), c.error) << c.what;
    EXPECT_EQ(balance(ledger, kX), c.x) << c.what;
    EXPECT_EQ(balance(ledger, kY), c.y) << c.what;
    EXPECT_EQ(balance(ledger, kMiner), c.miner) << c.what;
  }
  MurLedger ledger;
  EXPECT_TRUE(credit_mur_balance(ledger, kZ, 0).ok());
  EXPECT_TRUE(ledger.contains(kZ));  // entries at 0 stay
}

TEST(MurRulesTest, ValidateTransfers) {
  const NodeConfig config = test_config();
  UtxoMap utxos;
  // kX and kY have one coin each; kZ has none and so could not authorise a transfer.
  const OutPoint x_coin = fund(utxos, kX, 1);
  const OutPoint y_coin = fund(utxos, kY, 2);
  const ConstUtxoMapView view(utxos);

  const struct {
    const char* what;
    Transaction tx;
    const char* error;
    u128 fees;
    // Filled in for failing cases as well: transfers before the failing one stay applied. In
    // "second transfer sees the first", 60 units are gone and 41 more exceed the 40 left. The
    // first case runs 100 - 13 - 24 - 1 = 62 and returns fees of 3 + 4 = 7.
    u128 x_after;  // plain form
  } cases[] = {
      {"fees in MUR are summed, DAX fees not",
       tx_spending({x_coin}, {transfer_out(kX, kY, 10, 3, "MUR"), transfer_out(kX, kZ, 20, 4, "MUR"),
                              transfer_out(kX, kZ, 1, 50, "DAX")}),
       "", 7, 62},
      {"second transfer sees the first", tx_spending({x_coin}, {transfer_out(kX, kY, 60), transfer_out(kX, kY, 41)}),
       "insufficient MUR balance", 0, 40},
      {"marker value + 1", tx_spending({x_coin}, {transfer_out(kX, kY, 1, 0, "DAX", 2)}),
       "MUR marker output must be exactly 1 atom(s)", 0, 100},
      {"marker value - 1", tx_spending({x_coin}, {transfer_out(kX, kY, 1, 0, "DAX", 0)}),
       "MUR marker output must be exactly 1 atom(s)", 0, 100},
      {"no coin of the source", tx_spending({y_coin}, {transfer_out(kX, kY, 1)}),
       "MUR transfer is not authorized by a DAX input from the source address", 0, 100},
      {"inputs outside the map are passed over", tx_spending({outpoint(9), x_coin}, {transfer_out(kX, kY, 1)}), "", 0,
       99},
      {"each source needs its own coin", tx_spending({x_coin}, {transfer_out(kX, kY, 5), transfer_out(kY, kZ, 1)}),
       "MUR transfer is not authorized by a DAX input from the source address", 0, 95},
      {"running fee total overflows before the second applies",
       tx_spending({x_coin}, {transfer_out(kX, kY, 0, 1, "MUR"), transfer_out(kX, kY, 0, kU128Max, "MUR")}),
       "MUR fee overflow", 0, 99},
      {"no markers at all", tx_spending({}, {TxOut{3, p2pkh_of(kY)}}), "", 0, 100},
  };
  for (const auto& c : cases) {
    // kY starts with 1 unit, so in "each source needs its own coin" the second transfer is refused
    // for its missing coin and not for a lack of balance.
    MurLedger plain{{kX, 100}, {kY, 1}};
    auto fees = validate_mur_transfers(c.tx, plain, view, 5, config, kMiner);
    EXPECT_EQ(error_of(fees), c.error) << c.what;
    // A failed result has no value to read, and its error was already compared above.
    if (fees.ok()) {
      EXPECT_EQ(fees.value(), c.fees) << c.what;
    }
    EXPECT_EQ(balance(plain, kX), c.x_after) << c.what;

    // The atomic form keeps all or nothing: not even new zero entries remain.
    MurLedger atomic{{kX, 100}, {kY, 1}};
    auto atomic_fees = validate_mur_transfers_atomic(c.tx, atomic, view, 5, config, kMiner);
    EXPECT_EQ(error_of(atomic_fees), c.error) << c.what;
    if (fees.ok()) {
      EXPECT_EQ(atomic, plain) << c.what;
    } else {
      EXPECT_EQ(atomic, (MurLedger{{kX, 100}, {kY, 1}})) << c.what;
    }
  }
}

// Heights 0..5 with transfers on both sides of activation at 2.
std::vector<Block> sample_chain() {
  const std::string z_upper = upper_spelling(kZ);
  // The position in this vector is the block's height. Transactions have no inputs, since replay
  // doesn't check authorisation.
  std::vector<Block> chain;
  chain.push_back(plain_block());
  // Before activation, so replay must ignore these 5 units.
  chain.push_back(plain_block({tx_spending({}, {transfer_out(kProtocol, kX, 5)})}));
  // At the activation height the supply is not credited yet, so only an amount of zero can pass.
  // It still leaves an entry for kX at 0.
  chain.push_back(plain_block({tx_spending({}, {transfer_out(kProtocol, kX, 0)})}));
  chain.push_back(
      plain_block({tx_spending({}, {transfer_out(kProtocol, kX, 1000, 7, "MUR")}),
                   tx_spending({}, {transfer_out(kX, kY, 300, 9, "DAX"), transfer_out(kX, kX, 100, 2, "MUR")})}));
  // The payee script is not P2PKH, so the MUR fee vanishes; coinbase markers are never read.
  chain.push_back(block_of(coinbase_paying({TxOut{50, {0x51}}, transfer_out(kX, kW, 600)}),
                           {tx_spending({}, {transfer_out(kY, kZ, 50, 7, "MUR")})}));
  // The two spellings of one address are separate ledger entries, so this is no self transfer: 50
  // - 11 = 39 stay with the first and 10 go to the second. The coinbase has no outputs, so the fee
  // of 1 vanishes.
  chain.push_back(block_of(coinbase_paying({}), {tx_spending({}, {transfer_out(kZ, z_upper, 10, 1, "MUR")})}));
  return chain;
}

TEST(MurLedgerTest, BuildAcrossActivation) {
  const NodeConfig config = test_config();
  const auto chain = sample_chain();
  const std::span<const Block> blocks(chain);
  using Entries = MurLedger;
  // Entry n is the ledger after the first n blocks, so the supply first shows at n = 3, once the
  // block at height 2 is in. After the block at height 3, kX has 1000 - 300 - 100 - 2 + 100 = 698,
  // and kMiner has the MUR fees 7 + 2 = 9; the DAX fee of 9 is not in the ledger. At height 4, kY
  // drops by 50 + 7 to 243.
  const Entries expected[] = {
      {},
      {},
      {},
      {{kProtocol, MUR_SUPPLY_UNITS}, {kX, 0}},
      {{kProtocol, MUR_SUPPLY_UNITS - 1007}, {kX, 698}, {kY, 300}, {kMiner, 9}},
      {{kProtocol, MUR_SUPPLY_UNITS - 1007}, {kX, 698}, {kY, 243}, {kZ, 50}, {kMiner, 9}},
      {{kProtocol, MUR_SUPPLY_UNITS - 1007}, {kX, 698}, {kY, 243}, {kZ, 39}, {upper_spelling(kZ), 10}, {kMiner, 9}},
  };
  for (std::size_t n = 0; n <= chain.size(); ++n)
    EXPECT_EQ(value_of(build_mur_ledger(config, blocks.first(n))), expected[n]) << n;

  // The block at the activation height sees the empty ledger; the next one sees the supply.
  UtxoMap utxos;
  const Transaction draw = tx_spending({fund(utxos, kProtocol, 1)}, {transfer_out(kProtocol, kX, 1)});
  MurLedger before_two = value_of(build_mur_ledger(config, blocks.first(2)));
  EXPECT_EQ(error_of(validate_mur_transfers(draw, before_two, ConstUtxoMapView(utxos), 2, config, std::nullopt)),
            "insufficient MUR balance");
  MurLedger before_three = value_of(build_mur_ledger(config, blocks.first(3)));
  EXPECT_TRUE(validate_mur_transfers(draw, before_three, ConstUtxoMapView(utxos), 3, config, std::nullopt).ok());

  NodeConfig changed = config;
  changed.mur.marker_output_atoms = 2;
  // Markers are not examined before activation, so the changed amount is noticed only when later
  // blocks are included.
  EXPECT_TRUE(build_mur_ledger(changed, blocks.first(2)).ok());
  EXPECT_EQ(error_of(build_mur_ledger(changed, blocks)), "MUR marker output must be exactly 2 atom(s)");
}

TEST(MurLedgerTest, IncrementalMatchesWholeBuild) {
  const auto chain = sample_chain();
  const std::span<const Block> blocks(chain);
  // Activation at 4 or 5 makes a replayed transfer fail: the errors must match too.
  for (std::uint32_t activation = 0; activation <= 7; ++activation) {
    for (const std::uint64_t marker_atoms : {1, 2}) {
      NodeConfig config = test_config();
      config.mur.activation_height = activation;
      config.mur.marker_output_atoms = marker_atoms;
      // Starts from the ledger of the empty chain and not from an empty ledger: with activation at
      // 0 it already contains the supply.
      Result<MurLedger> incremental = build_mur_ledger(config, {});
      for (std::size_t n = 1; n <= chain.size(); ++n) {
        // Once a block has failed, the error is kept for all longer prefixes, just as a whole
        // build over them stops at the same block.
        if (incremental.ok()) {
          // The ledger is advanced in place. The block added to reach a length of n has height n -
          // 1.
          auto advanced = advance_mur_ledger(*incremental, chain[n - 1], static_cast<std::uint32_t>(n - 1), config);
          if (!advanced.ok()) incremental = std::move(advanced).error();
        }
        const auto whole = build_mur_ledger(config, blocks.first(n));
        ASSERT_EQ(error_of(whole), error_of(incremental)) << activation << " " << n;
        if (whole.ok()) {
          EXPECT_EQ(whole.value(), incremental.value()) << activation << " " << n;
        }
      }
    }
  }
  // Activation at 0: the supply exists from the empty chain on, credited once,
  // and the genesis block's transactions are never replayed.
  NodeConfig at_zero = test_config();
  at_zero.mur.activation_height = 0;
  std::vector<Block> with_genesis_transfer = chain;
  // If genesis were replayed, kW would show up with 1 unit in the ledgers below.
  with_genesis_transfer[0].transactions.push_back(tx_spending({}, {transfer_out(kProtocol, kW, 1)}));
  const std::span<const Block> zero_blocks(with_genesis_transfer);
  EXPECT_EQ(value_of(build_mur_ledger(at_zero, {})), (MurLedger{{kProtocol, MUR_SUPPLY_UNITS}}));
  EXPECT_EQ(value_of(build_mur_ledger(at_zero, zero_blocks.first(1))), (MurLedger{{kProtocol, MUR_SUPPLY_UNITS}}));
  // With activation at 0, the transfer of 5 units at height 1 counts, while sample_chain's own
  // activation ignores it.
  EXPECT_EQ(value_of(build_mur_ledger(at_zero, zero_blocks.first(2))),
            (MurLedger{{kProtocol, MUR_SUPPLY_UNITS - 5}, {kX, 5}}));
}

// A chain whose ledger gives kX 100 units; the next block is at height 4.
ChainState funded_state(UtxoMap utxos, std::vector<Transaction> mempool) {
  // Height 3 is the earliest that can draw on the supply, as it's credited after the block at
  // height 2.
  std::vector<Block> chain{plain_block(), plain_block(), plain_block(),
                           plain_block({tx_spending({}, {transfer_out(kProtocol, kX, 100)})})};
  return ChainState{"regtest", std::move(chain), std::move(utxos), std::move(mempool)};
}

TEST(MurPendingTest, MempoolCheckSeesPendingTransfers) {
  const NodeConfig config = test_config();
  UtxoMap utxos;
  const OutPoint c1 = fund(utxos, kX, 1);
  const OutPoint c2 = fund(utxos, kX, 2);
  const OutPoint c3 = fund(utxos, kX, 3);

  // kX has 100 units. The first needs 60 and the second 60 + 3 = 63, so either passes alone but
  // not both.
  const Transaction first = tx_spending({c1}, {transfer_out(kX, kY, 60)});
  // Each transaction spends a coin of its own, so they compete for the MUR balance and not for an
  // input.
  const Transaction second = tx_spending({c2}, {transfer_out(kX, kZ, 60, 3, "MUR")});
  const Transaction half_failing = tx_spending({c3}, {transfer_out(kX, kY, 50), transfer_out(kX, kW, 1000)});
  const Transaction unauthorized = tx_spending({}, {transfer_out(kX, kY, 90)});

  // Alone, the second pays its fee in MUR.
  EXPECT_EQ(value_of(check_mur_mempool_tx(second, funded_state(utxos, {}), 4, config)), 3u);
  // Both spend one balance: the pending first wins, and is not counted against itself.
  const ChainState with_first = funded_state(utxos, {first});
  EXPECT_EQ(error_of(check_mur_mempool_tx(second, with_first, 4, config)), "insufficient MUR balance");
  // Were the pending copy counted as well, the transaction would need 60 of the 40 units left and
  // fail.
  EXPECT_TRUE(check_mur_mempool_tx(first, with_first, 4, config).ok());
  // A pending transaction that fails leaves nothing behind, not even its first transfer.
  EXPECT_EQ(value_of(check_mur_mempool_tx(second, funded_state(utxos, {half_failing, unauthorized}), 4, config)), 3u);

  EXPECT_EQ(error_of(check_mur_mempool_tx(second, funded_state(utxos, {}), 1, config)), "MUR activates at block #2");
  NodeConfig changed = config;
  changed.mur.marker_output_atoms = 2;
  // The checked transaction has no marker at all. The error comes from replaying the chain, whose
  // transfer carries 1 atom, so a ledger that can't be built fails the check too.
  EXPECT_EQ(error_of(check_mur_mempool_tx(tx_spending({c1}, {}), funded_state(utxos, {}), 4, changed)),
            "MUR marker output must be exactly 2 atom(s)");
}

TEST(MurPendingTest, BalanceWithPending) {
  const NodeConfig config = test_config();
  UtxoMap utxos;
  // Neither authorisation, nor marker value, nor activation is looked at; failures are skipped.
  const ChainState state =
      funded_state(utxos, {tx_spending({}, {transfer_out(kX, kY, 60, 5, "MUR")}),
                           tx_spending({}, {transfer_out(kX, kZ, 10, 0, "DAX", 7)}),
                           tx_spending({}, {transfer_out(kY, kW, 1000), transfer_out(kY, kW, 20)})});
  // kX ends at 100 - 65 - 10 = 25. For kY, 60 come in, the transfer of 1000 is skipped and the 20
  // after it in the same transaction still count, giving 40: here failures are skipped one
  // transfer at a time. The pending fee of 5 goes to nobody, so kMiner stays at 0. The address
  // asked for is trimmed, but its spelling has to match the ledger entry.
  const struct {
    std::string address;
    const char* error;
    u128 units;
  } cases[] = {
      {" \t" + kX + "\n", "", 25},
      {kY, "", 40},
      {kZ, "", 10},
      {kW, "", 20},
      {kMiner, "", 0},
      {upper_spelling(kX), "", 0},
      {addr(0x01, "xdax"), "address prefix mismatch", 0},
      {"nonsense", "address missing separator", 0},
  };
  for (const auto& c : cases) {
    auto r = mur_balance_with_pending(config, state, c.address);
    EXPECT_EQ(error_of(r), c.error) << c.address;
    if (r.ok()) {
      EXPECT_EQ(r.value(), c.units) << c.address;
    }
  }
}

}  // namespace
}  // namespace dax

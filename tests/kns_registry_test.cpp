/*
 * Checks the consensus side of KNS: the rules a claim must meet, the hooks that apply them to
 * blocks and pending transactions, and the registry of owners replayed from the chain. Blocks are
 * put together by hand without proof of work or signatures, and their position in the vector is
 * their height. The rule checks need a registry built from earlier blocks and a set of names
 * claimed so far in the current one. Building the registry does not repeat the payment and marker
 * rules, so several tests feed it claims that those rules would refuse.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chain/amount.hpp"
#include "chain/records.hpp"
#include "chain/serialize.hpp"
#include "names/kns_name.hpp"
#include "names/kns_registry.hpp"
#include "support/addresses.hpp"
#include "wallet/address.hpp"

namespace dax {
namespace {

constexpr const char* kPrefix = "rdax";

// An address made from one repeated byte, so that owners are easy to tell apart and need no keys.
std::string addr(std::uint8_t fill, const char* prefix = kPrefix) { return test::filled_address(fill, prefix); }
using test::upper_spelling;

const std::string kProtocol = addr(0xAA);
const std::string kAlice = addr(0x01);
const std::string kBob = addr(0x02);

// Activation at height 2 leaves room for blocks both below it and at it in chains of a few blocks.
NodeConfig test_config() {
  NodeConfig config;
  config.network.name = "regtest";
  config.network.address_prefix = kPrefix;
  config.kns.enabled = true;
  config.kns.activation_height = 2;
  config.kns.max_label_chars = 32;
  config.kns.marker_output_atoms = 1;
  config.kns.base_registration_atoms = 1'000'000;
  config.kns.price_coefficient_atoms = 10'000;
  config.kns.protocol_address = kProtocol;
  config.kns.protocol_name = "KNS.dax";
  return config;
}

// "alice.dax": u = 32 - 5 + 1 = 28, price = 1,000,000 + 10,000 * 28 * 28.
constexpr std::uint64_t kAlicePrice = 8'840'000;

// The default value equals marker_output_atoms in the test configuration; other values are passed
// to break the marker value rule.
TxOut marker(const std::string& name, const std::string& owner, std::uint64_t value = 1) {
  return TxOut{value, kns_marker_script(name, owner)};
}

// The standard script for the address. Only outputs with exactly this script for the protocol
// address count as payment.
TxOut pay(const std::string& address, std::uint64_t atoms) {
  return TxOut{atoms, p2pkh_script_for_address(decode_address(address).value())};
}

// The seed fills the spent txid. Transactions with equal outputs but different seeds thus get
// different ids, and the input is not null, so they do not look like a coinbase.
Transaction tx_with(std::vector<TxOut> outputs, std::uint8_t seed = 1) {
  Transaction tx;
  OutPoint prev;
  prev.txid.fill(seed);
  tx.inputs.push_back(TxIn{prev, {}, 0xFFFFFFFF});
  tx.outputs = std::move(outputs);
  return tx;
}

// One input with the null outpoint is what makes a transaction coinbase-shaped.
Transaction coinbase_with(std::vector<TxOut> outputs) {
  Transaction tx;
  tx.inputs.push_back(TxIn{null_outpoint(), {0x01}, 0});
  tx.outputs = std::move(outputs);
  return tx;
}

// Pays the price of a five-letter name whatever the name is. A shorter one is underpaid: "bob" has
// u = 30 and costs 10,000,000, not 8,840,000. That is harmless where the registry is only replayed
// or an earlier rule stops the claim, but a payment test needs five letters or more.
Transaction registration(const std::string& name, const std::string& owner, std::uint8_t seed = 1) {
  return tx_with({marker(name, owner), pay(kProtocol, kAlicePrice)}, seed);
}

Block block_of(std::vector<Transaction> txs) {
  Block block;
  // The coinbase goes in front, since the hooks treat the first transaction of a block as such.
  // Callers pass only the others.
  txs.insert(txs.begin(), coinbase_with({pay(kBob, 50)}));
  block.transactions = std::move(txs);
  return block;
}

// The blocks have heights 0 to blocks - 1, so the next height equals the argument.
std::vector<Block> empty_chain(std::size_t blocks) {
  std::vector<Block> chain;
  for (std::size_t i = 0; i < blocks; ++i) chain.push_back(block_of({}));
  return chain;
}

// Success gives an empty string, so a table can hold one expected text for both outcomes.
std::string error_of(const Status& status) { return status.ok() ? "" : status.error().message(); }

// The value, or a recorded failure and an empty value, so a wrong error shows
// its message instead of ending the run.
template <typename T>
T value_of(Result<T> r) {
  if (r.ok()) return std::move(r).value();
  ADD_FAILURE() << "unexpected error: " << r.error().message();
  return T{};
}

// The rows fix the order of the rules: activation, coinbase, marker count, marker value, name
// already registered, duplicate in the block, payment. Where two rules are broken, the earlier one
// must speak. A change of order would change the error a node reports.
TEST(KnsRulesTest, TransactionRulesInOrder) {
  const NodeConfig config = test_config();
  auto chain = empty_chain(2);
  chain.push_back(block_of({registration("bob", kBob)}));
  // Holds "bob.dax" from height 2 and the reserved "kns.dax", the two names the rows find taken.
  const KnsRegistry registry = value_of(build_kns_registry(config, chain));

  Transaction coinbase_shaped = coinbase_with({marker("carol", kAlice), marker("dave", kAlice)});
  coinbase_shaped.inputs[0].sequence = 7;  // the sequence is not looked at
  Transaction two_inputs = registration("carol", kAlice);
  // A null outpoint among several inputs does not make a coinbase, so this claim passes.
  two_inputs.inputs.push_back(TxIn{null_outpoint(), {}, 0});

  // Payment is summed over all outputs to the protocol address, before or after the marker:
  // 8,839,960 + 40 meets the price exactly, and the 9 atoms to Bob are not counted. One atom
  // short, 8,839,999, fails and is shown as 0.08839999 DAX.
  const struct {
    const char* what;
    Transaction tx;
    std::uint32_t height;
    std::vector<std::string> claimed;
    const char* error;  // empty: passes
  } cases[] = {
      {"no marker, below activation", tx_with({pay(kAlice, 5)}), 0, {}, ""},
      {"below activation", registration("alice", kAlice), 1, {}, "KNS transaction before activation height 2"},
      {"at activation", registration("alice", kAlice), 2, {}, ""},
      {"coinbase before marker count", coinbase_shaped, 5, {}, "coinbase cannot register KNS names"},
      {"not coinbase-shaped with two inputs", two_inputs, 5, {}, ""},
      {"count before value",
       tx_with({marker("carol", kAlice, 2), marker("dave", kAlice), pay(kProtocol, 1)}),
       5,
       {},
       "a transaction may register exactly one KNS name"},
      {"value + 1 before taken name",
       tx_with({marker("kns", kAlice, 2), pay(kProtocol, 1)}),
       5,
       {},
       "KNS marker output must be exactly 1 atom(s)"},
      {"value - 1",
       tx_with({marker("carol", kAlice, 0), pay(kProtocol, kAlicePrice)}),
       5,
       {},
       "KNS marker output must be exactly 1 atom(s)"},
      {"reserved name", registration("Kns.DAX", kAlice), 5, {}, "KNS name already registered: kns.dax"},
      {"registered earlier, before duplicate",
       registration("bob", kAlice),
       5,
       {"bob.dax"},
       "KNS name already registered: bob.dax"},
      {"duplicate in block before payment",
       tx_with({marker("alice", kAlice)}),
       5,
       {"alice.dax"},
       "duplicate KNS name in block: alice.dax"},
      {"underpaid by one, other payees not counted",
       tx_with({marker("alice", kAlice), pay(kBob, kAlicePrice), pay(kProtocol, kAlicePrice - 1)}),
       5,
       {},
       "KNS underpayment for alice.dax: need 0.0884 DAX, paid 0.08839999 DAX"},
      {"summed over outputs anywhere",
       tx_with({pay(kProtocol, kAlicePrice - 40), marker("alice", kAlice), pay(kBob, 9), pay(kProtocol, 40)}),
       5,
       {},
       ""},
      {"overpaid", tx_with({marker("alice", kAlice), pay(kProtocol, kAlicePrice * 3)}), 5, {}, ""},
      {"key hash in another script does not count",
       [] {
         TxOut odd = pay(kProtocol, kAlicePrice);
         // One extra byte and the script is no longer the standard one, though it still contains
         // the key hash. Its 8,840,000 atoms are ignored, and only the single atom of the next
         // output is counted.
         odd.script_pubkey.push_back(0x00);
         return tx_with({marker("alice", kAlice), odd, pay(kProtocol, 1)});
       }(),
       5,
       {},
       "KNS underpayment for alice.dax: need 0.0884 DAX, paid 0.00000001 DAX"},
  };
  for (const auto& c : cases) {
    // The check adds the claimed name to this set, so each row starts with its own.
    NamesInBlock names(c.claimed.begin(), c.claimed.end());
    EXPECT_EQ(error_of(check_kns_transaction(c.tx, c.height, registry, names, config)), c.error) << c.what;
  }
}

TEST(KnsRulesTest, ServiceOffRefusesEveryMarker) {
  NodeConfig config = test_config();
  config.kns.enabled = false;
  NamesInBlock names;
  // Height 100 is far past activation, yet the message is the one for a claim that comes too
  // early.
  EXPECT_EQ(error_of(check_kns_transaction(registration("alice", kAlice), 100, {}, names, config)),
            "KNS transaction before activation height 2");
  // With the service off even the reserved name is absent, so looking up "kns" finds nothing and
  // is not an error.
  EXPECT_TRUE(value_of(build_kns_registry(config, empty_chain(3))).empty());
  EXPECT_FALSE(value_of(resolve_kns_name(config, empty_chain(3), "kns")).has_value());
}

// The name enters the set before the payment is judged. After a failure the set still holds it, so
// a caller that goes on with the same set would see a later claim of that name as a duplicate.
TEST(KnsRulesTest, ClaimStaysInBlockSetWhenLaterRuleFails) {
  const NodeConfig config = test_config();
  NamesInBlock names;
  const Transaction underpaid = tx_with({marker("alice", kAlice), pay(kProtocol, 1)});
  EXPECT_EQ(error_of(check_kns_transaction(underpaid, 5, {}, names, config)).rfind("KNS underpayment", 0), 0u);
  EXPECT_TRUE(names.contains("alice.dax"));

  NodeConfig bad_protocol = config;
  bad_protocol.kns.protocol_address = addr(0xAA, "xdax");
  NamesInBlock names2;
  // The protocol address is decoded only once the claim is recorded, so a wrong prefix there
  // leaves the name in the set too.
  EXPECT_EQ(error_of(check_kns_transaction(registration("bob", kAlice), 5, {}, names2, bad_protocol)),
            "address prefix mismatch");
  EXPECT_TRUE(names2.contains("bob.dax"));
}

TEST(KnsRulesTest, AmountsBeyondTheCap) {
  NodeConfig config = test_config();
  config.kns.base_registration_atoms = DAX_CAP_ATOMS + 1;
  NamesInBlock names;
  // The claim pays 8,840,000 atoms, far below the price. Writing the underpayment message needs
  // the price as an amount, and it is over the cap, so the amount error comes back instead.
  EXPECT_EQ(error_of(check_kns_transaction(registration("alice", kAlice), 5, {}, names, config)),
            "amount exceeds MAX_MONEY");
  // Paying the full over-cap price still passes: the cap only shapes the message.
  NamesInBlock names2;
  // The full price for "alice": the raised base plus 10,000 * 28 * 28.
  const Transaction full = tx_with({marker("alice", kAlice), pay(kProtocol, DAX_CAP_ATOMS + 1 + 784 * 10'000)});
  EXPECT_TRUE(check_kns_transaction(full, 5, {}, names2, config).ok());

  config.kns.price_coefficient_atoms = UINT64_MAX / 2;
  NamesInBlock names3;
  EXPECT_EQ(error_of(check_kns_transaction(registration("alice", kAlice), 5, {}, names3, config)),
            "KNS price overflow");
}

TEST(KnsBlockHookTest, DuplicateInBlockButBothPendingAccepted) {
  const NodeConfig config = test_config();
  const auto chain = empty_chain(3);
  const Transaction first = registration("alice", kAlice, 1);
  const Transaction second = registration("alice", kBob, 2);
  // Each pending claim is checked against the blocks alone, not against the other one. The
  // conflict shows only when both are put in the same block.
  EXPECT_TRUE(check_kns_mempool_tx(first, chain, 3, config).ok());
  EXPECT_TRUE(check_kns_mempool_tx(second, chain, 3, config).ok());
  const Block both = block_of({first, second});
  EXPECT_EQ(error_of(check_block_kns(both.transactions, chain, 3, config)), "duplicate KNS name in block: alice.dax");

  // Once mined, a new claim is refused in a block and in the mempool.
  auto mined = chain;
  mined.push_back(block_of({first}));
  EXPECT_EQ(error_of(check_kns_mempool_tx(second, mined, 4, config)), "KNS name already registered: alice.dax");
  EXPECT_EQ(error_of(check_block_kns(block_of({second}).transactions, mined, 4, config)),
            "KNS name already registered: alice.dax");
}

TEST(KnsBlockHookTest, CoinbaseMarkerIsNeitherCheckedNorCounted) {
  const NodeConfig config = test_config();
  auto chain = empty_chain(3);
  Block block = block_of({});
  // 99 atoms would break the marker value rule, and a marker in a coinbase would be refused by the
  // transaction check. The block hook passes both over, because it does not apply the rules to the
  // first transaction.
  block.transactions[0].outputs.push_back(marker("alice", kBob, 99));
  EXPECT_TRUE(check_block_kns(block.transactions, chain, 3, config).ok());
  chain.push_back(block);
  // The registry skips the coinbase as well. If only one of the two did, a miner could take a name
  // without paying for it.
  EXPECT_FALSE(value_of(resolve_kns_name(config, chain, "alice")).has_value());
}

// The registry is built before any transaction is looked at, so a reserved name that cannot be
// normalised rejects blocks and pending transactions without a single marker.
TEST(KnsBlockHookTest, RegistryErrorRejectsEvenCoinbaseOnlyBlock) {
  NodeConfig config = test_config();
  config.kns.protocol_name = "bad name";
  const Block block = block_of({});
  EXPECT_EQ(error_of(check_block_kns(block.transactions, empty_chain(3), 3, config)),
            "KNS accepts only latin letters a-z and digits 0-9");
  EXPECT_EQ(error_of(check_kns_mempool_tx(tx_with({}), empty_chain(3), 3, config)),
            "KNS accepts only latin letters a-z and digits 0-9");
}

TEST(KnsRegistryTest, RecordsFromTheChain) {
  NodeConfig config = test_config();
  const Transaction early = registration("early", kAlice, 3);
  const Transaction alice = registration("alice", kAlice, 4);
  const Transaction again = registration("alice", kBob, 5);
  // Three markers break the rule of one per transaction, but the replay does not check that. It
  // takes the first "carol" for Bob, passes over the second, and leaves "kns" with the protocol.
  Transaction double_marker = tx_with({marker("carol", kBob), marker("carol", kAlice), marker("kns", kBob)}, 6);

  std::vector<Block> chain = empty_chain(1);
  chain[0].transactions.push_back(registration("genesis", kAlice, 2));
  chain.push_back(block_of({early}));  // height 1, below activation
  chain.push_back(block_of({alice}));  // height 2
  Block third = block_of({again, double_marker});
  third.transactions[0].outputs.push_back(marker("miner", kBob));
  chain.push_back(third);  // height 3

  const KnsRegistry registry = value_of(build_kns_registry(config, chain));
  // The reserved name, "alice.dax" and "carol.dax". The claims in blocks 0 and 1, the second claim
  // of "alice" and the coinbase marker add nothing.
  ASSERT_EQ(registry.size(), 3u);
  // The reserved record comes from the configuration, not from a transaction: no id, price 0,
  // height 0, and the protocol address as its owner.
  EXPECT_EQ(registry.at("kns.dax"), (KnsRecord{"kns.dax", kProtocol, kProtocol, Hash256{}, 0, 0}));
  EXPECT_EQ(registry.at("alice.dax"),
            (KnsRecord{"alice.dax", kAlice, kProtocol, transaction_id(alice), kAlicePrice, 2}));
  // First marker of a transaction wins within it too.
  const KnsRecord carol = registry.at("carol.dax");
  EXPECT_EQ(carol.owner, kBob);
  EXPECT_EQ(carol.txid, transaction_id(double_marker));
  EXPECT_EQ(carol.height, 3u);

  // The genesis block is skipped even when the service starts at 0.
  config.kns.activation_height = 0;
  const KnsRegistry from_zero = value_of(build_kns_registry(config, chain));
  EXPECT_FALSE(from_zero.contains("genesis.dax"));
  // With activation at 0 the claim in block 1 counts, which the earlier build skipped.
  EXPECT_EQ(from_zero.at("early.dax").height, 1u);

  // Prices follow the configuration in force; ownership never changes.
  config = test_config();
  config.kns.price_coefficient_atoms = 0;
  config.kns.protocol_address = kBob;
  const KnsRecord repriced = value_of(build_kns_registry(config, chain)).at("alice.dax");
  // A zero coefficient leaves the base alone. The price is worked out anew at each build and not
  // read from what the transaction paid.
  EXPECT_EQ(repriced.price_atoms, 1'000'000u);
  EXPECT_EQ(repriced.owner, kAlice);
  EXPECT_EQ(repriced.protocol_address, kBob);
}

// A registry kept up to date block by block must equal one built from scratch at every chain
// length, errors included. Otherwise a node that keeps it and one that replays the chain could
// disagree about a block.
TEST(KnsRegistryTest, IncrementalBuildMatchesWholeBuild) {
  const NodeConfig config = test_config();
  std::vector<Block> chain = empty_chain(1);
  chain.push_back(block_of({registration("early", kAlice, 2)}));
  chain.push_back(block_of({registration("alice", kAlice, 3), registration("bob", kBob, 4)}));
  chain.push_back(block_of({registration("alice", kBob, 5)}));
  chain.push_back(block_of({registration("zz", kBob, 6)}));

  NodeConfig off = config;
  off.kns.enabled = false;
  NodeConfig bad_name = config;
  bad_name.kns.protocol_name = "";
  // Only the two-letter name (u = 31) overflows: its error comes from block 4.
  NodeConfig overflow = config;
  // With u = 31 the square is 961, and this base plus 961 is exactly 2^64. "bob" adds 900 and
  // "alice" 784, so both still fit.
  overflow.kns.base_registration_atoms = UINT64_MAX - 31 * 31 + 1;
  overflow.kns.price_coefficient_atoms = 1;

  for (const NodeConfig& c : {config, off, bad_name, overflow}) {
    auto incremental = start_kns_registry(c);
    for (std::size_t n = 1; n <= chain.size(); ++n) {
      // The first pass only starts the registry, since block 0 adds nothing. After an error there
      // is no registry left to extend, so the error is carried on and compared with each longer
      // build.
      if (n > 1 && incremental.ok()) {
        // The block at index n - 1 has height n - 1. Blocks must be added in chain order, because
        // the first claim of a name wins.
        auto added = add_kns_block(*incremental, chain[n - 1], static_cast<std::uint32_t>(n - 1), c);
        if (!added.ok()) incremental = std::move(added).error();
      }
      const auto whole = build_kns_registry(c, std::span(chain).first(n));
      ASSERT_EQ(whole.ok(), incremental.ok()) << n;
      if (whole.ok()) {
        EXPECT_EQ(whole.value(), incremental.value()) << n;
      } else {
        EXPECT_EQ(whole.error().message(), incremental.error().message()) << n;
      }
    }
  }
  EXPECT_EQ(start_kns_registry(bad_name).error().message(), "KNS name is empty");

  // A claim of the reserved name is skipped before any price is computed.
  NodeConfig reserved_overflow = overflow;
  reserved_overflow.kns.protocol_name = "zz";
  const auto reserved_only = build_kns_registry(reserved_overflow, chain);
  ASSERT_TRUE(reserved_only.ok()) << reserved_only.error().message();
  // The price of 0 shows that this is still the reserved record and not the claim from block 4.
  EXPECT_EQ(reserved_only.value().at("zz.dax").price_atoms, 0u);

  // The genesis block holds no registrations, even when handed over directly.
  NodeConfig from_zero = config;
  from_zero.kns.activation_height = 0;
  KnsRegistry genesis_only = value_of(start_kns_registry(from_zero));
  ASSERT_TRUE(add_kns_block(genesis_only, block_of({registration("alice", kAlice)}), 0, from_zero).ok());
  EXPECT_EQ(genesis_only, value_of(start_kns_registry(from_zero)));
  // The first four blocks stop before "zz" and give the reserved name, "alice.dax" and "bob.dax".
  // The whole chain fails, because one price that overflows fails the entire build.
  EXPECT_EQ(value_of(build_kns_registry(overflow, std::span(chain).first(4))).size(), 3u);
  EXPECT_EQ(build_kns_registry(overflow, chain).error().message(), "KNS price overflow");
}

TEST(KnsQueryTest, ResolveListAndSort) {
  const NodeConfig config = test_config();
  const std::string alice_upper = upper_spelling(kAlice);
  // These two assertions guard the setup: the capital spelling must be a valid address and must
  // differ as text, or the owner comparisons below would show nothing.
  ASSERT_TRUE(decode_address(alice_upper).ok());
  ASSERT_NE(alice_upper, kAlice);

  std::vector<Block> chain = empty_chain(2);
  chain.push_back(block_of({registration("b", kAlice, 2), registration("a", kAlice, 3)}));
  chain.push_back(
      block_of({registration("ab", kAlice, 4), registration("upper", alice_upper, 5), registration("bobs", kBob, 6)}));

  // A lookup normalises its input, so capitals, spaces and the final dot do not matter. A free
  // name gives an empty result, a malformed one an error.
  const auto found = value_of(resolve_kns_name(config, chain, "  AB.dax. "));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "ab.dax");
  EXPECT_EQ(found->height, 3u);
  EXPECT_FALSE(value_of(resolve_kns_name(config, chain, "free")).has_value());
  EXPECT_EQ(resolve_kns_name(config, chain, "no_name").error().message(),
            "KNS accepts only latin letters a-z and digits 0-9");

  auto names_of = [&](const std::string& owner) {
    std::vector<std::string> names;
    const auto records = value_of(list_kns_names(config, chain, owner));
    for (const auto& r : records) names.push_back(r.name);
    return names;
  };
  // Sorted by name, not by registration: "b" was claimed before "a", and "ab" a block later.
  EXPECT_EQ(names_of(kAlice), (std::vector<std::string>{"a.dax", "ab.dax", "b.dax"}));
  // Owners are compared as text exactly as written in the marker. The capital spelling of Alice's
  // address therefore lists only the name claimed with it, and the usual spelling does not list
  // "upper.dax".
  EXPECT_EQ(names_of(alice_upper), (std::vector<std::string>{"upper.dax"}));
  EXPECT_EQ(names_of(kProtocol), (std::vector<std::string>{"kns.dax"}));
  // Unlike a name, the owner text is not trimmed: one space in front hides "bobs.dax", which Bob
  // does own.
  EXPECT_TRUE(names_of(" " + kBob).empty());
}

}  // namespace
}  // namespace dax

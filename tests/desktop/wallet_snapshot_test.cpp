// ctest-labels: threads
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "asset/mur_transfer.hpp"
#include "chain/amount.hpp"
#include "chain/serialize.hpp"
#include "consensus/validation.hpp"
#include "jobs/chain_view.hpp"
#include "jobs/wallet_snapshot_build.hpp"
#include "names/kns_registration.hpp"
#include "support/wallet_base.hpp"

namespace dax::desktop {
namespace {

using test::make_key;
using test::mine_blocks;
using test::mine_mempool;
using test::TestKey;
using test::wallet_of;
using test::WalletBase;

const TestKey wallet_key = make_key(1);  // the wallet's default key
const TestKey second_key = make_key(4);  // the wallet's other key
const TestKey other = make_key(2);       // a miner outside the wallet
const TestKey recipient = make_key(3);
const TestKey protocol = make_key(9002);  // holds the second asset's supply

constexpr std::uint64_t kFee = 10'000;  // 0.0001 DAX
// The time expected for a pending entry, which has no block header to take one from.
constexpr std::uint32_t kWallClock = 1'800'000'000;

// Block 1 pays the asset's protocol key, 2 the wallet, 3-5 the other miner;
// then, each in a block of the other miner: a payment from the wallet (6),
// one between the wallet's own keys (7), one to the wallet (8), a name
// registered by the other miner for the wallet (9), second-asset units sent
// to the wallet (10); block 11 pays the wallet again, and a payment from the
// wallet waits in the mempool.
struct Scenario {
  WalletBase base;
  // Built from `base`, and members are initialised in the order they are declared, so `base` has
  // to stay above this line.
  ChainState state = base.genesis();
  WalletFile wallet = wallet_of({wallet_key, second_key});
  std::string pay_txid, self_txid, incoming_txid, kns_txid, mur_txid, pending_txid;

  // The payments are mined one to a block, so every entry of the activity list has a height of its
  // own. Moving a step shifts the heights, balances and confirmations that the tests below expect.
  Scenario() {
    const NodeConfig& c = base.config;
    mine_blocks(state, c, protocol, 1);
    mine_blocks(state, c, wallet_key, 1);
    // These three blocks bring the wallet's coin from block 2 past the maturity of 2, so the
    // payments can spend it. They also give the other miner coins for its own payments.
    mine_blocks(state, c, other, 3);
    pay_txid = txid(base.pay(state, wallet, recipient, 1'000'000'000, kFee));
    mine_mempool(state, c, other);
    self_txid = txid(base.pay(state, wallet, second_key, 500'000'000, kFee));
    mine_mempool(state, c, other);
    incoming_txid = txid(base.pay(state, wallet_of({other}), wallet_key, 300'000'000, kFee));
    mine_mempool(state, c, other);
    // The other miner pays for the registration while the name goes to the wallet's address. The
    // wallet thus gains a name without any of its coins moving.
    admit(build_kns_registration_tx(wallet_of({other}), state, c, "alice", wallet_key.address, kFee), kns_txid);
    mine_mempool(state, c, other);
    // Block 1 paid the protocol key, so it has the DAX for kFee. The marker's own fee is 0, and
    // that is what the wallet's activity shows.
    admit(build_mur_transfer_tx(wallet_of({protocol}), state, c, wallet_key.address, 100, kFee, 0, "DAX"), mur_txid);
    mine_mempool(state, c, other);
    // The mempool is empty at this point, so block 11 holds its coinbase alone, and the tip's
    // transaction count is 1.
    mine_blocks(state, c, wallet_key, 1);
    pending_txid = txid(base.pay(state, wallet, recipient, 100'000'000, kFee));
    // The builds read the chain and the wallet from their files, so both are saved after the last
    // change.
    base.save_chain(state);
    base.save(wallet);
  }

  // A function of its own because ASSERT_TRUE needs one that returns void, which a constructor is
  // not. A failure here leaves `id` empty, and the constructor goes on.
  void admit(const Result<Transaction>& tx, std::string& id) {
    ASSERT_TRUE(tx.ok()) << tx.error().chain();
    ASSERT_TRUE(accept_to_mempool(state, tx.value(), base.config).ok());
    id = txid(tx.value());
  }
  // Gives a transaction id in the same text form as a block hash, which is the form the activity
  // entries carry.
  static std::string txid(const Transaction& tx) { return block_hash_hex(transaction_id(tx)); }
};

TEST(WalletSnapshot, FieldsOfAWalletWithCoinsNamesAndTheSecondAsset) {
  Scenario sc;
  auto built = sc.base.build();
  ASSERT_TRUE(built.ok()) << built.error().chain();
  const WalletSnapshot& s = built.value();
  const NodeConfig& c = sc.base.config;

  EXPECT_EQ(s.network, "regtest");
  EXPECT_EQ(s.tip_height, 11u);
  EXPECT_EQ(s.best_block_hash, block_hash_hex(tip_hash(sc.state)));
  EXPECT_EQ(s.mempool_tx_count, 1u);
  // Coins: change 34.9998 (after 10 + fee out, then 5 + fee to the other key),
  // 5 on the second key, 3 received; block 11's 50 still immature.
  EXPECT_EQ(s.spendable, "42.9998");
  EXPECT_EQ(s.immature, "50");
  EXPECT_EQ(s.total, "92.9998");
  EXPECT_EQ(s.mur_balance, "0.0000000000000001");  // 100 units, for the default key
  EXPECT_EQ(s.default_address, wallet_key.text);
  EXPECT_EQ(s.next_reward, "50");
  EXPECT_EQ(s.pow_bits, c.consensus.pow_bits);
  EXPECT_EQ(s.data_dir, sc.base.stored.node.data_dir);
  EXPECT_EQ(s.kns_protocol_name, "kns.dax");
  EXPECT_EQ(s.kns_protocol_address, c.kns.protocol_address);
  EXPECT_EQ(s.feature_summary, feature_summary_line(c));
  EXPECT_EQ(s.wallet_key_count, 2u);
  EXPECT_EQ(s.halving_interval, 150u);
  EXPECT_EQ(s.kns_name_count, 2u);  // the reserved name and alice.dax
  EXPECT_EQ(s.coinbase_maturity, 2u);
  EXPECT_EQ(s.target_spacing_secs, 60u);
  EXPECT_FALSE(s.p2p_enabled);
  EXPECT_TRUE(s.peers.empty());
  EXPECT_EQ(s.known_peers, 0u);

  // Eleven entries for a tip of 11: the genesis block is left out, and the list ends at height 1.
  ASSERT_EQ(s.recent_blocks.size(), 11u);
  const RecentBlock& tip = s.recent_blocks.front();
  EXPECT_EQ(tip.height, 11u);
  EXPECT_EQ(tip.hash, s.best_block_hash);
  EXPECT_EQ(tip.miner, wallet_key.text);
  // The names listed are those that belong to the miner's address. alice.dax shows here although
  // block 9 registered it, and the other miner, who paid for it, shows none.
  EXPECT_EQ(tip.kns_names, std::vector<std::string>{"alice.dax"});
  EXPECT_TRUE(tip.mined_by_wallet);
  EXPECT_EQ(tip.reward, "50");
  EXPECT_EQ(tip.tx_count, 1u);
  EXPECT_EQ(tip.time, sc.state.blocks[11].header.time);
  // The list runs newest first, so index 5 holds height 11 - 5 = 6.
  const RecentBlock& with_payment = s.recent_blocks[5];  // block 6: subsidy and the payment's fee
  EXPECT_EQ(with_payment.height, 6u);
  EXPECT_EQ(with_payment.miner, other.text);
  EXPECT_TRUE(with_payment.kns_names.empty());
  EXPECT_FALSE(with_payment.mined_by_wallet);
  EXPECT_EQ(with_payment.reward, "50.0001");
  EXPECT_EQ(with_payment.tx_count, 2u);
  EXPECT_EQ(s.recent_blocks.back().height, 1u);
}

// The fields of an entry that can be written down in advance. The time is missing because the test
// takes it from the block at `height`.
struct ExpectedEntry {
  std::string txid, kind, status, direction, amount, fee, counterparty, note, kns_name;
  std::optional<std::uint32_t> height;
  std::uint32_t confirmations;
};

TEST(WalletSnapshot, ActivityKindsStatesAndOrder) {
  Scenario sc;
  auto built = sc.base.build();
  ASSERT_TRUE(built.ok()) << built.error().chain();
  // A coinbase's id is known only once its block is mined, so it is read back from the chain,
  // where the coinbase is the first transaction of its block.
  const auto coinbase_of = [&](std::uint32_t h) { return Scenario::txid(sc.state.blocks[h].transactions[0]); };
  const std::string mining_note = "Coinbase reward. Matures after 2 blocks.";
  // A fee shows where the wallet paid it: the payment from the other miner reads 0 DAX. The
  // transfer between the wallet's own keys loses just its fee, -0.0001. Confirmations are 11 -
  // height + 1, so block 6 has 6, and the reward of block 2 has matured while that of block 11 has
  // not.
  const std::vector<ExpectedEntry> expected = {
      {sc.pending_txid, "Transfer", "Mempool", "Outgoing", "-1.0001 DAX", "0.0001 DAX", recipient.text,
       "Outgoing transfer. Fee: 0.0001 DAX.", "", std::nullopt, 0},
      {coinbase_of(11), "Mining", "Immature", "Incoming", "50 DAX", "0 DAX", wallet_key.text, mining_note, "", 11, 1},
      {sc.mur_txid, "Transfer", "Confirmed", "Neutral", "0.0000000000000001 MUR", "0 DAX", protocol.text,
       "MUR transfer. Fee: 0 DAX.", "", 10, 2},
      {sc.kns_txid, "KNS Registration", "Confirmed", "Neutral", "0 DAX", "0 DAX", "alice.dax",
       "KNS registration for alice.dax.", "alice.dax", 9, 3},
      {sc.incoming_txid, "Transfer", "Confirmed", "Incoming", "3 DAX", "0 DAX", wallet_key.text,
       "Incoming transfer. Fee: 0 DAX.", "", 8, 4},
      {sc.self_txid, "Transfer", "Confirmed", "Outgoing", "-0.0001 DAX", "0.0001 DAX", "self/change",
       "Outgoing transfer. Fee: 0.0001 DAX.", "", 7, 5},
      {sc.pay_txid, "Transfer", "Confirmed", "Outgoing", "-10.0001 DAX", "0.0001 DAX", recipient.text,
       "Outgoing transfer. Fee: 0.0001 DAX.", "", 6, 6},
      {coinbase_of(2), "Mining", "Matured", "Incoming", "50 DAX", "0 DAX", wallet_key.text, mining_note, "", 2, 10},
  };
  const auto& activity = built.value().activity;
  // An assertion and not an expectation, because the loop below indexes both lists up to the
  // expected size.
  ASSERT_EQ(activity.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i) + " " + expected[i].kind);
    const ActivityEntry& got = activity[i];
    const ExpectedEntry& want = expected[i];
    EXPECT_EQ(got.txid, want.txid);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.direction, want.direction);
    EXPECT_EQ(got.amount, want.amount);
    EXPECT_EQ(got.fee, want.fee);
    EXPECT_EQ(got.counterparty, want.counterparty);
    EXPECT_EQ(got.note, want.note);
    EXPECT_EQ(got.kns_name, want.kns_name);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.confirmations, want.confirmations);
    // A confirmed entry carries the time of its block's header, a pending one the wall clock of
    // the build.
    EXPECT_EQ(got.time, want.height ? sc.state.blocks[*want.height].header.time : kWallClock);
  }
}

TEST(WalletSnapshot, PayoutAddressAsTyped) {
  Scenario sc;
  const TestKey foreign = make_key(1, "tdax");  // the wallet key's hash on another network
  struct Case {
    std::string name, payout, spendable, total, mur;
    bool other_blocks_ours;
    std::size_t activity;
  };
  // An empty `spendable` and an activity count of 0 mean that the value is not checked; they are
  // not expected results.
  const std::vector<Case> cases = {
      {"blank", "  ", "42.9998", "92.9998", "0.0000000000000001", false, 8},
      // Another network's address adds no script and reads 0 of the asset,
      // yet stays a wallet address for the activity list.
      {"foreign", " " + foreign.text + " ", "42.9998", "92.9998", "0", false, 8},
      {"undecodable", "not-an-address", "42.9998", "92.9998", "0", false, 8},
      // The other miner's address counts its coins and blocks as the wallet's.
      {"other miner", "\t" + other.text, "", "", "0", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The payout is passed on with its blanks. In the last row block 10 counts as the wallet's, so
    // the address has to be recognised in spite of the tab in front of it.
    auto built = sc.base.build(c.payout);
    ASSERT_TRUE(built.ok()) << built.error().chain();
    const WalletSnapshot& s = built.value();
    if (!c.spendable.empty()) {
      EXPECT_EQ(s.spendable, c.spendable);
      EXPECT_EQ(s.total, c.total);
    }
    // The asset balance belongs to one address: the default key when the payout is blank,
    // otherwise the payout as typed. The 100 units sit on the default key, so the other rows read
    // 0.
    EXPECT_EQ(s.mur_balance, c.mur);
    EXPECT_EQ(s.recent_blocks[1].mined_by_wallet, c.other_blocks_ours);  // block 10, the other miner's
    if (c.activity != 0) {
      EXPECT_EQ(s.activity.size(), c.activity);
    }
  }
}

TEST(WalletSnapshot, AnUndecodableKeyDropsEveryKeyScript) {
  Scenario sc;
  WalletFile broken = sc.wallet;
  // The broken key is a copy added at the end, so the wallet's two good keys still stand in front
  // of it.
  broken.keys.push_back(broken.keys.front());
  broken.keys.back().address = "rdax1nothex";
  sc.base.save(broken);
  // Skipping just the bad key would still give 42.9998. Instead every key's script is dropped,
  // hence 0. With wallet_key as payout its coins count again but the 5 on the second key do not:
  // 42.9998 - 5 = 37.9998.
  for (const auto& [payout, spendable] : std::vector<std::pair<std::string, std::string>>{
           {"", "0"}, {wallet_key.text, "37.9998"}}) {  // the payout's own script still counts
    auto built = sc.base.build(payout);
    ASSERT_TRUE(built.ok()) << built.error().chain();
    EXPECT_EQ(built.value().spendable, spendable) << payout;
    // The count is that of the keys in the file, so the undecodable one is included.
    EXPECT_EQ(built.value().wallet_key_count, 3u);
  }
}

TEST(WalletSnapshot, GenesisOnlyChainAndEmptyWallet) {
  WalletBase base;
  auto built = base.build();  // the loaders write the first-time files
  ASSERT_TRUE(built.ok()) << built.error().chain();
  const WalletSnapshot& s = built.value();
  EXPECT_EQ(s.tip_height, 0u);
  EXPECT_EQ(s.best_block_hash, block_hash_hex(tip_hash(base.genesis())));
  EXPECT_TRUE(s.recent_blocks.empty());
  EXPECT_TRUE(s.activity.empty());
  // A new wallet has no keys, so the address is empty and the balances read 0; neither makes the
  // build fail.
  EXPECT_EQ(s.default_address, "");
  EXPECT_EQ(s.mur_balance, "0");
  EXPECT_EQ(s.total, "0");
  EXPECT_EQ(s.wallet_key_count, 0u);
  // This is the reserved name, which is there before any registration is mined.
  EXPECT_EQ(s.kns_name_count, 1u);
}

TEST(WalletSnapshot, TwelveRecentBlocksNewestFirst) {
  WalletBase base;
  ChainState state = base.genesis();
  mine_blocks(state, base.config, other, 14);
  base.save_chain(state);
  auto built = base.build();
  ASSERT_TRUE(built.ok()) << built.error().chain();
  const auto& recent = built.value().recent_blocks;
  ASSERT_EQ(recent.size(), 12u);
  // Of 14 blocks the 12 newest remain, heights 14 down to 3. Heights 1 and 2 fall off the end.
  for (std::size_t i = 0; i < recent.size(); ++i) EXPECT_EQ(recent[i].height, 14 - i);
}

TEST(WalletSnapshot, CoinbaseToAScriptWithoutKeyIsAGuestBlock) {
  WalletBase base;
  ChainState state = base.genesis();
  Block block = test::next_block(state, base.config, other);
  // The output is swapped before finish_block and connect_block, so that the block is completed
  // and connected with the keyless script in it.
  block.transactions[0].outputs[0].script_pubkey = {0x51};
  test::finish_block(block);
  auto connected = connect_block(state, block, base.config);
  ASSERT_TRUE(connected.ok()) << connected.error().chain();
  base.save_chain(state);
  auto built = base.build();
  ASSERT_TRUE(built.ok()) << built.error().chain();
  ASSERT_EQ(built.value().recent_blocks.size(), 1u);
  // No address can be read from this script, so the miner gets a fixed label and has no names.
  EXPECT_EQ(built.value().recent_blocks[0].miner, "Guest");
  EXPECT_TRUE(built.value().recent_blocks[0].kns_names.empty());
}

TEST(WalletSnapshot, NextRewardIsTheSubsidyOfTheTipHeight) {
  // With a halving every 10 blocks, the height of the tip itself decides: 9 / 10 gives no halving
  // and 50, 10 / 10 gives one and 25, 20 / 10 gives two and 12.5.
  for (const auto& [blocks, reward] : std::vector<std::pair<int, std::string>>{{9, "50"}, {10, "25"}, {20, "12.5"}}) {
    NodeConfig config = test::loadable_regtest_config();
    config.consensus.subsidy_halving_interval = 10;
    WalletBase base(config);
    ChainState state = base.genesis();
    // Mined under the same changed configuration that `base` was made with, so the blocks and the
    // later build agree on the subsidy.
    mine_blocks(state, config, other, blocks);
    base.save_chain(state);
    auto built = base.build();
    ASSERT_TRUE(built.ok()) << built.error().chain();
    EXPECT_EQ(built.value().next_reward, reward) << blocks;
  }
}

TEST(WalletSnapshot, AmountsAboveTheCapEndTheBuild) {
  struct Case {
    std::string name;
    std::uint64_t subsidy;
    int wallet_blocks;
  };
  // 21,000,000 DAX is 2,100,000,000,000,000 atoms.
  for (const Case& c :
       std::vector<Case>{{"total", 1'500'000'000'000'000, 2}, {"next reward", 2'100'000'000'000'001, 0}}) {
    SCOPED_TRACE(c.name);
    NodeConfig config = test::loadable_regtest_config();
    config.consensus.initial_subsidy_atoms = c.subsidy;
    // The chain's own limit is raised so that the blocks with these subsidies can be mined. The
    // build still fails, so the cap on displayed amounts does not follow this setting.
    config.consensus.max_money_atoms = 4'000'000'000'000'000;
    WalletBase base(config);
    ChainState state = base.genesis();
    mine_blocks(state, config, wallet_key, c.wallet_blocks);
    base.save_chain(state);
    base.save(wallet_of({wallet_key}));
    auto built = base.build();
    // Too large an amount ends the whole build here, whereas an activity entry shows it as 0.
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().chain(), "amount exceeds MAX_MONEY");
  }
}

TEST(WalletSnapshot, LoaderFailuresEndTheBuild) {
  WalletBase base;
  base.save(wallet_of({wallet_key}));
  WalletFile foreign = wallet_of({wallet_key});
  foreign.network = "mainnet";
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string error_part;
  };
  // The damage is not undone, so it adds up from case to case. The last case still expects the
  // configuration's error, which means the configuration has to be read before the chain and the
  // wallet that are already broken by then. The empty text of the torn chain matches whatever
  // error is given.
  const std::vector<Case> cases = {
      {"wallet of another network", [&] { base.save(foreign); }, "wallet network mismatch"},
      {"torn chain file",
       [&] { std::ofstream(base.stored.node.data_dir + "/chain.json") << "{\"network\": \"regtest\", \"blo"; }, ""},
      {"missing configuration", [&] { std::filesystem::remove(base.dir.path() / test::kBaseConfigPath); },
       "failed to read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    auto built = base.build();
    ASSERT_FALSE(built.ok());
    EXPECT_NE(built.error().chain().find(c.error_part), std::string::npos) << built.error().chain();
  }
}

TEST(WalletSnapshot, SurveyRowsBecomePeerEntries) {
  Scenario sc;
  p2p::PeerStatus answered;
  answered.addr = "127.0.0.1:19444";
  answered.reachable = true;
  answered.height = 11;
  answered.tip_hash = "ab";
  answered.user_agent = "node/1";
  answered.miner_address = wallet_key.text;
  answered.last_seen_unix = 1'799'999'990;
  answered.seen_age_secs = 10;
  p2p::PeerStatus silent;
  silent.addr = "127.0.0.2:19444";
  silent.error = "no version response";
  // The four counts do not follow from the two rows: 3 peers are known but 2 are listed. The
  // snapshot has to copy them from the survey instead of counting its entries.
  p2p::PeerSnapshot survey{true, 3, 1, 1, 2, {answered, silent}};

  SnapshotSources sources = WalletBase::fresh_sources();
  sources.survey = [&](const NodeConfig&) { return Result<p2p::PeerSnapshot>(survey); };
  // Called directly and not through base.build(), because the survey has to be handed over in
  // `sources`.
  auto built = build_wallet_snapshot(sc.base.fake.process, sc.base.fake.wall_clock, test::kBaseConfigPath, "", sources);
  ASSERT_TRUE(built.ok()) << built.error().chain();
  const WalletSnapshot& s = built.value();
  EXPECT_EQ(s.known_peers, 3u);
  EXPECT_EQ(s.reachable_peers, 1u);
  EXPECT_EQ(s.direct_reachable_peers, 1u);
  EXPECT_EQ(s.globally_live_peers, 2u);
  ASSERT_EQ(s.peers.size(), 2u);
  // Filled by position, so a field added or moved in PeerListEntry shifts the values after it. The
  // peer did not send alice.dax; the build found it on the chain under the peer's miner address.
  PeerListEntry first{
      1'799'999'990, 10,   "127.0.0.1:19444", "ab", "node/1", "", "", "", "", "", wallet_key.text, {"alice.dax"}, 11,
      true,          false};
  EXPECT_EQ(s.peers[0], first);
  EXPECT_EQ(s.peers[1].addr, "127.0.0.2:19444");
  EXPECT_EQ(s.peers[1].error, "no version response");
  // Without a miner address there is nothing to look names up by, so the list of names stays
  // empty.
  EXPECT_EQ(s.peers[1].miner_address, "");
  EXPECT_TRUE(s.peers[1].kns_names.empty());

  // A survey that fails does not end the build, unlike a failing loader. The snapshot comes back
  // without peers and with all four counts at 0.
  sources.survey = [](const NodeConfig&) { return Result<p2p::PeerSnapshot>(Error("candidate peers unreadable")); };
  auto failed =
      build_wallet_snapshot(sc.base.fake.process, sc.base.fake.wall_clock, test::kBaseConfigPath, "", sources);
  ASSERT_TRUE(failed.ok()) << failed.error().chain();
  EXPECT_TRUE(failed.value().peers.empty());
  EXPECT_EQ(failed.value().known_peers + failed.value().reachable_peers + failed.value().direct_reachable_peers +
                failed.value().globally_live_peers,
            0u);
  WalletSnapshot rest = failed.value();
  WalletSnapshot expected = s;
  // With the peer fields cleared from the good snapshot, both have to be equal, which shows that a
  // failed survey changes nothing else.
  expected.peers.clear();
  expected.known_peers = expected.reachable_peers = expected.direct_reachable_peers = expected.globally_live_peers = 0;
  EXPECT_EQ(rest, expected);
}

// The kept view and figures give what a fresh build gives, whatever changed.
TEST(WalletSnapshot, KeptViewMatchesAFreshBuild) {
  Scenario sc;
  ChainViewMemo memo;
  SnapshotSources kept = WalletBase::fresh_sources();
  // `kept` holds a plain pointer, so the memo has to outlive the builds. All the steps share it,
  // and so each one starts from the view that the step before it left.
  kept.memo = &memo;
  const auto check = [&](const std::string& step, std::string_view payout = "") {
    SCOPED_TRACE(step);
    // Both builds read the same files. This one goes without the memo and gives the answer that
    // the kept view has to match.
    auto fresh = sc.base.build(payout);
    auto memoised =
        build_wallet_snapshot(sc.base.fake.process, sc.base.fake.wall_clock, test::kBaseConfigPath, payout, kept);
    ASSERT_TRUE(fresh.ok()) << fresh.error().chain();
    ASSERT_TRUE(memoised.ok()) << memoised.error().chain();
    EXPECT_EQ(memoised.value(), fresh.value());
  };
  check("first");
  check("unchanged");
  mine_mempool(sc.state, sc.base.config, other);  // the pending payment confirmed, the wallet's coinbase matured
  sc.base.save_chain(sc.state);
  check("one block more");
  mine_blocks(sc.state, sc.base.config, wallet_key, 3);
  sc.base.pay(sc.state, sc.wallet, recipient, 200'000'000);
  sc.base.save_chain(sc.state);
  check("three blocks and a pending payment more");
  // The payout takes part in deciding what belongs to the wallet, so the view kept for the blank
  // payout must not be used as it is.
  check("another payout", other.text);
  sc.base.save(wallet_of({wallet_key}));
  check("a key removed");
  // This chain shares just its genesis with the one before and is shorter, so the kept view cannot
  // be carried forward to it and has to give way to a new one.
  ChainState fork = sc.base.genesis();
  mine_blocks(fork, sc.base.config, wallet_key, 4);
  sc.base.save_chain(fork);
  check("a shorter chain of other blocks");
}

// Builds from one kept view share its activity list; carrying the view over
// new blocks makes a new list and leaves the one a held snapshot shows as it
// was; a pending payment puts a list of the build's own in front.
TEST(WalletSnapshot, SnapshotsOfOneViewShareTheirActivity) {
  Scenario sc;
  // The pending payment is mined first. Left in the mempool, it would give each build a list of
  // its own, and the address comparison below would fail.
  mine_mempool(sc.state, sc.base.config, other);
  sc.base.save_chain(sc.state);
  ChainViewMemo memo;
  SnapshotSources kept = WalletBase::fresh_sources();
  kept.memo = &memo;
  const auto build = [&](const std::string& step) {
    SCOPED_TRACE(step);
    auto fresh = sc.base.build();
    auto memoised =
        build_wallet_snapshot(sc.base.fake.process, sc.base.fake.wall_clock, test::kBaseConfigPath, "", kept);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
    // snapshot. After a failed build the empty snapshot goes back to the caller.
    EXPECT_TRUE(fresh.ok() && memoised.ok());
    if (!fresh.ok() || !memoised.ok()) return WalletSnapshot{};
    EXPECT_EQ(memoised.value().activity.entries(), fresh.value().activity.entries());
    return memoised.value();
  };
  const WalletSnapshot first = build("first");
  const WalletSnapshot again = build("unchanged");
  ASSERT_FALSE(first.activity.empty());
  // Compares addresses, not contents: both snapshots have to hold the very same list.
  EXPECT_EQ(&first.activity.entries(), &again.activity.entries());
  // A separate copy of the entries. If a later build wrote into the shared list, `first` would no
  // longer equal it.
  const std::vector<ActivityEntry> shown = first.activity.entries();

  mine_blocks(sc.state, sc.base.config, wallet_key, 2);
  sc.base.save_chain(sc.state);
  const WalletSnapshot grown = build("two blocks more");
  EXPECT_EQ(first.activity.entries(), shown) << "the held snapshot reads as it did";
  EXPECT_NE(grown.activity, first.activity);
  // Both new blocks pay the wallet, so two coinbase entries join the list.
  EXPECT_EQ(grown.activity.size(), shown.size() + 2);

  sc.base.pay(sc.state, sc.wallet, recipient, 200'000'000);
  sc.base.save_chain(sc.state);
  const WalletSnapshot pending = build("a pending payment");
  EXPECT_EQ(pending.activity.size(), grown.activity.size() + 1);
  EXPECT_EQ(pending.activity[0].status, "Mempool");
  // Equal by content: the second build with the payment still pending has to show the same
  // entries.
  EXPECT_EQ(build("the payment still pending").activity, pending.activity);
  EXPECT_EQ(grown.activity.size(), shown.size() + 2) << "the view's own list is unchanged";
}

TEST(ActivityList, ComparesByItsEntries) {
  ActivityEntry a;
  a.txid = std::string(64, 'a');
  ActivityEntry b = a;
  // b differs from a in this one field, so the row with the other order is told apart only if the
  // entries are compared by position and in full.
  b.confirmations = 2;
  const ActivityList one(std::vector<ActivityEntry>{a, b});
  const ActivityList shared = one;
  struct Case {
    const char* name;
    ActivityList left, right;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"shared", one, shared, true},
      {"an equal copy", one, ActivityList(std::vector<ActivityEntry>{a, b}), true},
      {"another order", one, ActivityList(std::vector<ActivityEntry>{b, a}), false},
      {"one entry fewer", one, ActivityList(std::vector<ActivityEntry>{a}), false},
      {"none and an empty one", ActivityList(), ActivityList(std::vector<ActivityEntry>{}), true},
      {"none and one entry", ActivityList(), ActivityList(std::vector<ActivityEntry>{a}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal) << c.name;
    // The comparison has to give the same answer from both sides, also where one list is
    // default-constructed and the other is not.
    EXPECT_EQ(c.right == c.left, c.equal) << c.name;
  }
  EXPECT_TRUE(ActivityList().empty());
  EXPECT_EQ(one.size(), 2u);
  EXPECT_EQ(one[1].confirmations, 2u);
}

// A chain long enough whose view the memo lacks gives the whole snapshot
// without its activity, marked as loading; once the memo holds the view,
// the whole snapshot. The scenario's chain has 12 blocks.
TEST(WalletSnapshot, ALongChainsFirstSnapshotIsTheWholeOneWithoutItsActivity) {
  Scenario sc;
  const auto build = [&](SnapshotSources sources, std::string_view payout = "") {
    auto built =
        build_wallet_snapshot(sc.base.fake.process, sc.base.fake.wall_clock, test::kBaseConfigPath, payout, sources);
    EXPECT_TRUE(built.ok()) << built.error().chain();
    return built.ok() ? built.value() : WalletSnapshot{};
  };
  const auto without_activity = [](WalletSnapshot whole) {
    // If the whole snapshot had no activity, leaving it out could not be told from building it.
    EXPECT_FALSE(whole.activity.empty());
    whole.activity = ActivityList();
    whole.activity_loading = true;
    return whole;
  };
  const WalletSnapshot whole = sc.base.build().value();
  ChainViewMemo memo;
  SnapshotSources names_first = WalletBase::fresh_sources();
  names_first.memo = &memo;
  // The chain has 12 blocks, genesis included, which is below 13, so the first build already gives
  // everything.
  names_first.names_first_from_blocks = 13;
  EXPECT_EQ(build(names_first), whole) << "a chain below the length";
  // The first memo holds the view by now, so the shortened snapshot can be seen only with an empty
  // one.
  ChainViewMemo cold;
  names_first.memo = &cold;
  // The length counts from its own value on: 12 blocks meet a limit of 12.
  names_first.names_first_from_blocks = 12;
  const WalletSnapshot early = build(names_first);
  EXPECT_EQ(early, without_activity(whole));
  // The names are complete in the early snapshot already; the activity alone is put off.
  EXPECT_EQ(early.kns_name_count, 2u);
  SnapshotSources whole_sources = names_first;
  // Without a length the build makes the whole snapshot at once. The copied sources still point at
  // `cold`, so the view it leaves there serves the next build with `names_first`.
  whole_sources.names_first_from_blocks.reset();
  EXPECT_EQ(build(whole_sources), whole);
  EXPECT_EQ(build(names_first), whole) << "the memo holds the view";
  mine_blocks(sc.state, sc.base.config, wallet_key, 2);
  sc.base.save_chain(sc.state);
  EXPECT_EQ(build(names_first), sc.base.build().value()) << "the memo's view carried over two blocks";
  EXPECT_EQ(build(names_first, other.text), without_activity(sc.base.build(other.text).value()))
      << "another payout: the kept view is another wallet's";
}

TEST(DefaultFeeText, TheMinimumRelayFeeAsCoinText) {
  struct Case {
    std::uint64_t fee;
    std::optional<std::string> text;
  };
  // A coin has 100'000'000 atoms, so 1'000 atoms read 0.00001. The cap of 2'100'000'000'000'000
  // atoms still prints as 21000000, and one atom more gives no text.
  for (const Case& c : std::vector<Case>{
           {1'000, "0.00001"}, {0, "0"}, {2'100'000'000'000'000, "21000000"}, {2'100'000'000'000'001, std::nullopt}}) {
    NodeConfig config = test::loadable_regtest_config();
    config.mempool.min_relay_fee_atoms = c.fee;
    WalletBase base(config);
    EXPECT_EQ(default_fee_text(base.fake.process, test::kBaseConfigPath), c.text) << c.fee;
  }
  WalletBase base;
  // A configuration that cannot be read gives no text either, so the caller sees the same result
  // as for a fee above the cap.
  EXPECT_EQ(default_fee_text(base.fake.process, "config/missing.toml"), std::nullopt);
}

}  // namespace
}  // namespace dax::desktop

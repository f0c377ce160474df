// ctest-labels: threads
#include <gtest/gtest.h>

#include <string>

#include "chain/amount.hpp"
#include "chain/serialize.hpp"
#include "consensus/mempool.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/daemon_fixture.hpp"

namespace dax {
namespace {

using test::DaemonRun;
using test::DaemonTest;

// Compared byte for byte with the feature_notice of info; the two #1 heights are the activation
// heights the same report gives as numbers.
constexpr const char* kFeatureLine =
    "local address mining: create/paste enabled | pooled mining: disabled | MUR native coin: enabled at #1 | "
    "KNS: enabled at #1";

// A coin is 100,000,000 atoms, so 150,000,000 prints as 1.5 with trailing zeros dropped. The two
// formatters agree up to 21,000,000 coins. One atom above that, coin_text_checked returns an
// error, while format_coin_amount_or_atoms falls back to the bare atom count.
TEST(OutputFormatTest, CoinTextUpToTheCap) {
  struct Case {
    std::uint64_t atoms;
    const char* checked;  // nullptr: refused
    const char* or_atoms;
  };
  const Case cases[] = {
      {0, "0", "0"},
      {1, "0.00000001", "0.00000001"},
      {100'000'000, "1", "1"},
      {150'000'000, "1.5", "1.5"},
      {2'100'000'000'000'000, "21000000", "21000000"},
      {2'100'000'000'000'001, nullptr, "2100000000000001"},
      {UINT64_MAX, nullptr, "18446744073709551615"},
  };
  for (const Case& c : cases) {
    auto checked = coin_text_checked(c.atoms);
    if (c.checked == nullptr) {
      ASSERT_FALSE(checked.ok()) << c.atoms;
      EXPECT_EQ(checked.error().chain(), "amount exceeds MAX_MONEY");
    } else {
      EXPECT_EQ(checked.value(), c.checked);
    }
    EXPECT_EQ(format_coin_amount_or_atoms(c.atoms), c.or_atoms);
  }
}

class ReportCommandsTest : public DaemonTest {};

TEST_F(ReportCommandsTest, FreshDirectory) {
  const std::string info = run_ok({"info"});
  const std::string genesis = block_hash_hex(tip_hash(chain()));
  // The whole text is compared, so the alphabetical key order, the two-space indent and the final
  // newline are all part of the expected output.
  EXPECT_EQ(info,
            "{\n"
            "  \"bestblockhash\": \"" +
                genesis +
                "\",\n"
                "  \"chain\": \"regtest\",\n"
                "  \"feature_notice\": \"" +
                std::string(kFeatureLine) +
                "\",\n"
                "  \"height\": 0,\n"
                "  \"kns_activation_height\": 1,\n"
                "  \"kns_enabled\": true,\n"
                "  \"kns_protocol_address\": \"rdax1b8c3d95d6ca1f1ec06541c46617ef09442eaee48dec5723b\",\n"
                "  \"kns_protocol_name\": \"kns.dax\",\n"
                "  \"mempool_txs\": 0,\n"
                "  \"mur_activation_height\": 1,\n"
                "  \"mur_enabled\": true,\n"
                "  \"mur_protocol_address\": \"rdax15dee630602c075a6b43973c42db2ac4429e7e0ce0f040134\",\n"
                "  \"wallet_immature_dax\": \"0\",\n"
                "  \"wallet_spendable_dax\": \"0\",\n"
                "  \"wallet_total_dax\": \"0\",\n"
                "  \"wallet_total_mur\": \"0\"\n"
                "}\n");
  // With no key in the wallet the mur line is left out, although info above still reports a MUR
  // total of 0.
  EXPECT_EQ(run_ok({"balance"}), "spendable: 0 DAX\nimmature:  0 DAX\ntotal:     0 DAX\n");
  EXPECT_EQ(run_ok({"mempool"}), "mempooltx: 0\n");
  EXPECT_EQ(run_ok({"wallet-list"}), "wallet empty; run wallet-new\n");
}

TEST_F(ReportCommandsTest, CoinbaseMaturityAndSecondAssetLine) {
  const std::string address = new_key();
  // Maturity 5, 5 DAX a block: at tip 6 only the block-1 coinbase is mature.
  mine(address, 6);
  // Blocks 2 to 6 are still immature, which makes 5 x 5 = 25 beside the 5 from block 1.
  EXPECT_EQ(run_ok({"balance"}), "spendable: 5 DAX\nimmature:  25 DAX\ntotal:     30 DAX\nmur:       0 MUR\n");
  const std::string info = run_ok({"info"});
  EXPECT_NE(info.find("  \"height\": 6,\n"), std::string::npos) << info;
  EXPECT_NE(info.find("  \"wallet_immature_dax\": \"25\",\n"
                      "  \"wallet_spendable_dax\": \"5\",\n"
                      "  \"wallet_total_dax\": \"30\",\n"
                      "  \"wallet_total_mur\": \"0\"\n"),
            std::string::npos)
      << info;
  // One more block matures the coinbase of block 2 and adds a new immature one, so spendable and
  // total each grow by 5 while immature stays at 25.
  mine(address, 1);
  EXPECT_EQ(run_ok({"balance"}), "spendable: 10 DAX\nimmature:  25 DAX\ntotal:     35 DAX\nmur:       0 MUR\n");
}

TEST_F(ReportCommandsTest, WalletListAndTheDefaultKey) {
  const std::string first = new_key();
  mine(first, 2);
  const std::string second = new_key();
  // The star marks the default key, which stays the first one when another is added.
  // created_height is the tip height when the key was made: 0 before mining, 2 after two blocks.
  EXPECT_EQ(run_ok({"wallet-list"}), "* " + first +
                                         " label=default created_height=0\n"
                                         "  " +
                                         second + " label=default created_height=2\n");

  // A default index past the last key names no key.
  WalletFile w = wallet();
  // Two keys have the indexes 0 and 1, so 2 is the first that names none.
  w.default_index = 2;
  save_wallet_file(w);
  EXPECT_EQ(run_ok({"wallet-list"}), "  " + first +
                                         " label=default created_height=0\n"
                                         "  " +
                                         second + " label=default created_height=2\n");
  // The DAX amounts still count the wallet's coins, but the mur line goes because it belongs to
  // the default key. info keeps its field and reports 0.
  EXPECT_EQ(run_ok({"balance"}), "spendable: 0 DAX\nimmature:  10 DAX\ntotal:     10 DAX\n");
  EXPECT_NE(run_ok({"info"}).find("\"wallet_total_mur\": \"0\""), std::string::npos);
}

TEST_F(ReportCommandsTest, SecondAssetSwitches) {
  struct Case {
    const char* mur_enabled;
    const char* native_coin;
    bool shown;
  };
  // Both switches must be on: the asset is shown only in the first of the four combinations.
  const Case cases[] = {
      {"true", "true", true}, {"true", "false", false}, {"false", "true", false}, {"false", "false", false}};
  for (const Case& c : cases) {
    // Starting again from the base text keeps settings of an earlier case out of the next one.
    write_config(base_config_text());
    set_config("mur", "enabled", c.mur_enabled);
    set_config("features", "mur_native_coin_enabled", c.native_coin);
    const std::string info = run_ok({"info"});
    // The mur_enabled that info prints is the combined result, not an echo of the setting with
    // that name: with mur on and the feature off it says false.
    EXPECT_NE(info.find(std::string("\"mur_enabled\": ") + (c.shown ? "true" : "false")), std::string::npos)
        << c.mur_enabled << " " << c.native_coin << "\n"
        << info;
  }
}

TEST_F(ReportCommandsTest, SecondAssetBalanceOfTheDefaultKey) {
  // A wallet that holds the supply address sees the whole supply.
  const std::string address = new_key();
  // The supply belongs to the protocol address, so making that the wallet's own key credits it
  // with all 105,000,000 MUR. Activation is at height 1, so a single block is enough for the
  // balance to show it.
  set_config("mur", "protocol_address", "\"" + address + "\"");
  mine(address, 1);
  EXPECT_EQ(run_ok({"balance"}), "spendable: 0 DAX\nimmature:  5 DAX\ntotal:     5 DAX\nmur:       105000000 MUR\n");
  EXPECT_NE(run_ok({"info"}).find("\"wallet_total_mur\": \"105000000\""), std::string::npos);
}

TEST_F(ReportCommandsTest, UndecodableKeyAddressFailsTheBalances) {
  (void)new_key();
  WalletFile w = wallet();
  w.keys.front().address = "not-an-address";
  save_wallet_file(w);
  // Both commands add up wallet balances and so have to decode each key's address; the broken one
  // makes the whole command fail instead of being skipped.
  for (const char* command : {"info", "balance"}) {
    DaemonRun r = run({command});
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.error, "address missing separator") << command;
    // No partial report may come out before the error.
    EXPECT_EQ(r.out, "") << command;
  }
}

TEST_F(ReportCommandsTest, MempoolListsTxidsInAdmissionOrder) {
  const NodeConfig cfg = config();
  const test::TestKey payer = test::make_key(7);
  // Seven blocks at a maturity of 5 make the coinbases of blocks 1 and 2 spendable, and those are
  // the two spent below.
  mine(payer.text, 7);
  ChainState state = chain();
  std::vector<std::string> txids;
  for (std::uint32_t height : {1U, 2U}) {
    const Transaction& coinbase = state.blocks.at(height).transactions.front();
    // Each transaction spends a different coinbase, so the two don't conflict, and each leaves
    // 10,000 atoms as its fee.
    Transaction tx = test::signed_tx({test::output_of(coinbase, 0)},
                                     {TxOut{coinbase.outputs[0].value - 10'000, payer.script}}, payer);
    txids.push_back(block_hash_hex(accept_to_mempool(state, tx, cfg).value()));
  }
  // The transactions were admitted only to this in-memory state; the commands see them once it is
  // saved to the data directory.
  ASSERT_TRUE(save_chain_state(cfg, state).ok());
  EXPECT_EQ(run_ok({"mempool"}), "mempooltx: 2\n" + txids[0] + "\n" + txids[1] + "\n");
  EXPECT_NE(run_ok({"info"}).find("\"mempool_txs\": 2,"), std::string::npos);
}

TEST_F(ReportCommandsTest, ReportsWriteNothingButMissingFiles) {
  // Creating a key and mining a block first means that both files exist, so any difference found
  // below is a rewrite and not a first creation.
  const std::string address = new_key();
  mine(address, 1);
  const std::string chain_before = chain_text();
  const std::string wallet_before = wallet_text();
  for (const char* command : {"info", "balance", "mempool", "wallet-list"}) {
    (void)run_ok({command});
    // Compared after each command rather than once at the end, so that a failure names the command
    // that wrote.
    EXPECT_EQ(chain_text(), chain_before) << command;
    EXPECT_EQ(wallet_text(), wallet_before) << command;
  }
}

}  // namespace
}  // namespace dax

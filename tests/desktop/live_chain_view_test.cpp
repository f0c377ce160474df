// The dashboard's derived texts and its two grids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/live_chain_view.hpp"
#include "model/wallet_snapshot.hpp"

namespace dax::desktop {
namespace {

// Ages are cut down to whole units and not rounded, so 125 seconds is "2m" and 7199 is still "1h".
// Hours are the largest unit, which is why the biggest 64-bit value divided by 3600 comes out as
// one long hour count.
TEST(FormatAge, UnitsAndBoundaries) {
  const std::vector<std::pair<std::optional<std::uint64_t>, std::string>> cases = {
      {std::nullopt, "unknown"},
      {0, "0s"},
      {59, "59s"},
      {60, "1m"},
      {125, "2m"},
      {3599, "59m"},
      {3600, "1h"},
      {7199, "1h"},
      {7200, "2h"},
      {UINT64_MAX, "5124095576030431h"},
  };
  for (const auto& [age, text] : cases) EXPECT_EQ(format_age(age), text);
}

TEST(PeerTexts, NamesLabelsAndStatus) {
  // The same entry is filled in step by step to show what wins: the role, trimmed, then a user
  // agent that is not blank, then the fixed name.
  PeerListEntry peer;
  EXPECT_EQ(node_display_name(peer), "DAX Doza");
  peer.user_agent = "  ";
  EXPECT_EQ(node_display_name(peer), "DAX Doza");
  peer.user_agent = " dax/1.2 ";
  EXPECT_EQ(node_display_name(peer), " dax/1.2 ");  // as stored
  peer.role = "  miner  ";
  EXPECT_EQ(node_display_name(peer), "miner");

  EXPECT_EQ(peer_display_label(PeerListEntry{}), "Guest");
  PeerListEntry named;
  named.miner_address = "  dax1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq  ";
  // A long address is trimmed and then cut to its first 10 and last 8 characters around three
  // dots.
  EXPECT_EQ(peer_display_label(named), "dax1qqqqqq...qqqqqqqq");
  // With several names the first one is shown, and it takes the place of the address.
  named.kns_names = {"alpha.dax", "beta.dax"};
  EXPECT_EQ(peer_display_label(named), "alpha.dax");

  struct Case {
    bool reachable;
    bool live;
    std::optional<std::uint64_t> age;
    const char* text;
  };
  // A directly reachable peer is shown as such whatever its other fields say. The name appears
  // just for peers that are direct or online; the others get the age of the last sighting, or
  // "offline" when there is none.
  const std::vector<Case> cases = {
      {true, true, 30, "miner - direct"},
      {true, false, std::nullopt, "miner - direct"},
      {false, true, 90, "miner - online, seen 1m ago"},
      {false, true, std::nullopt, "miner - online, seen unknown ago"},
      {false, false, std::nullopt, "offline"},
      {false, false, 125, "last seen 2m ago"},
      {false, false, 5, "last seen 5s ago"},
  };
  // The loop reuses the entry from above, so the "miner" in the expected texts is the role that
  // was set there.
  for (const Case& c : cases) {
    peer.reachable = c.reachable;
    peer.global_live = c.live;
    peer.seen_age_secs = c.age;
    EXPECT_EQ(peer_status_text(peer), c.text);
  }
}

TEST(RecentBlockTexts, MinerLabelOwnBlocksAndAge) {
  const std::string payout = "dax1ownownownownownownownownownownownownownown";
  RecentBlock block;
  block.miner = "dax1otherotherotherotherotherotherotherotherot";
  EXPECT_FALSE(is_own_block(block, payout));
  EXPECT_EQ(recent_block_miner_label(block, payout), "dax1othero...rotherot");
  block.kns_names = {"shop.dax"};
  EXPECT_EQ(recent_block_miner_label(block, payout), "shop.dax");
  // The payout address wins over the names, compared trimmed on both sides.
  block.miner = "  " + payout;
  // Both sides carry stray whitespace here, two spaces before the miner and a space and a newline
  // around the payout address, and they still match.
  EXPECT_TRUE(is_own_block(block, " " + payout + "\n"));
  EXPECT_EQ(recent_block_miner_label(block, payout), " you");
  // A blank payout address matches nothing, not even a blank miner.
  block.miner = " ";
  // The names must go first, or the label would be "shop.dax" and the blank miner would never be
  // reached.
  block.kns_names.clear();
  EXPECT_FALSE(is_own_block(block, "  "));
  EXPECT_EQ(recent_block_miner_label(block, "  "), "Guest");
  // The wallet's own flag is enough to claim the block, even with no payout address to compare.
  block.mined_by_wallet = true;
  EXPECT_EQ(recent_block_miner_label(block, ""), " you");
  block.mined_by_wallet = false;
  block.miner = "Guest";
  EXPECT_EQ(recent_block_miner_label(block, ""), "Guest");
  // Text that is not an address is shown whole.
  block.miner = "not an address";
  EXPECT_EQ(recent_block_miner_label(block, ""), "not an address");

  EXPECT_EQ(recent_block_age_text(1000, 990), "10s");
  EXPECT_EQ(recent_block_age_text(1000, 1000), "0s");
  // The block's time is 5 seconds ahead of the local clock. This is shown as an offset, where a
  // plain unsigned subtraction would wrap round to a huge age.
  EXPECT_EQ(recent_block_age_text(1000, 1005), "clock +5s");
  EXPECT_EQ(recent_block_age_text(4000, 400), "3600s");  // always seconds
}

TEST(ChainSummaryRows, KeysValuesAndAmountRows) {
  WalletSnapshot s;
  s.network = "regtest";
  s.tip_height = 7;
  s.best_block_hash = std::string(64, 'a');
  s.mempool_tx_count = 2;
  s.spendable = "100";
  s.immature = "250";
  s.total = "350";
  s.wallet_key_count = 1;
  s.coinbase_maturity = 100;
  s.target_spacing_secs = 60;
  s.next_reward = "50";
  s.halving_interval = 210000;
  s.pow_bits = "0x207fffff";
  s.kns_name_count = 4;
  s.data_dir = "/data/regtest";
  s.p2p_enabled = false;
  // Rows marked true hold the bare number with no unit, while the other coin figures, such as "250
  // DAX", carry the unit in their text. The vectors are compared whole, so the order of the rows
  // and their fixed keys count as well.
  const std::vector<GridRow> expected = {
      {"network", "Network", "regtest"},
      {"height", "Height", "7"},
      {"best-block", "Best block", "aaaaaaaaaa...aaaaaaaa"},
      {"mempool-tx", "Mempool tx", "2"},
      {"spendable", "Spendable", "100", true},
      {"immature", "Immature", "250 DAX"},
      {"total-wallet", "Total wallet", "350", true},
      {"wallet-keys", "Wallet keys", "1"},
      {"coinbase-maturity", "Coinbase maturity", "100 blocks"},
      {"block-target", "Block target", "60 seconds"},
      {"next-reward", "Next reward", "50 DAX"},
      {"halving-interval", "Halving interval", "210,000 blocks"},
      {"pow-bits", "PoW bits", "0x207fffff"},
      {"p2p-peers", "P2P peers", "disabled"},
      {"kns", "KNS", "4 names"},
      {"data-dir", "Data dir", "/data/regtest"},
  };
  EXPECT_EQ(chain_summary_rows(s), expected);

  s.p2p_enabled = true;
  s.globally_live_peers = 3;
  s.direct_reachable_peers = 1;
  s.known_peers = 8;
  // Index 13, counted from 0, is the "p2p-peers" row in the list above. Adding a row before it
  // means changing this number.
  EXPECT_EQ(chain_summary_rows(s).at(13).value, "3 global live / 1 direct / 8 known");
}

// Before the first snapshot nothing is a figure yet, and before the first
// survey the peer counts are not: both read as loading, never as zeros.
TEST(ChainSummaryRows, WhatIsNotKnownYetIsLoading) {
  const WalletSnapshot placeholder = placeholder_snapshot();
  for (const GridRow& row : chain_summary_rows(placeholder)) {
    EXPECT_EQ(row.value, kLoadingText) << row.key;
    // A loading text must not be marked as an amount, since those rows are expected to hold a
    // figure.
    EXPECT_FALSE(row.amount) << row.key;
  }
  // The full count shows that rows are present while loading, and that the loop above did not pass
  // simply by having nothing to check.
  EXPECT_EQ(chain_summary_rows(placeholder).size(), 16U);

  struct Case {
    bool p2p_enabled;
    bool peers_loading;
    std::string expected;
  };
  // A disabled network goes before loading: with P2P off the text is "disabled" whether or not a
  // survey is still awaited. Zeros are shown once the survey is done and really found nobody.
  const Case cases[] = {
      {true, true, kLoadingText},
      {true, false, "0 global live / 0 direct / 0 known"},
      {false, true, "disabled"},
      {false, false, "disabled"},
  };
  for (const Case& c : cases) {
    WalletSnapshot s;
    s.p2p_enabled = c.p2p_enabled;
    s.peers_loading = c.peers_loading;
    EXPECT_EQ(p2p_peers_text(s), c.expected) << c.p2p_enabled << c.peers_loading;
  }
}

TEST(MinerTelemetryRows, IdleAndMiningValues) {
  struct Case {
    const char* what;
    MinerTelemetry telemetry;
    std::vector<std::string> values;
  };
  MinerTelemetry idle;
  idle.cpu_total_hashes = 1234567;  // kept from the last run
  // This count is expected to show as "-", unlike the CPU total, which stays visible when idle.
  // The GPU total appears in the last case, where a batch size is set and the GPU row is no longer
  // "off".
  idle.gpu_total_hashes = 99;
  idle.gpu_device = "";
  idle.mining_height = 0;
  MinerTelemetry cpu_only;
  cpu_only.cpu_hash_rate = 1500000;
  cpu_only.cpu_total_hashes = 1000;
  cpu_only.cpu_workers = 4;
  cpu_only.gpu_device = "Fake GPU";
  cpu_only.mining_duty = 100;
  cpu_only.gpu_percent = 0;
  cpu_only.mining_height = 12;
  // Copied from the CPU case, so the two differ just in the GPU figures and the split of the duty.
  MinerTelemetry both = cpu_only;
  both.gpu_batch = 65536;
  both.gpu_hash_rate = 2.5e9;
  both.gpu_total_hashes = 5000000;
  both.mining_duty = 60;
  both.gpu_percent = 40;
  // Values are listed in the order of the keys below. Totals get thousands separators, but the
  // batch size shown under "GPU workers" does not, and a height of 0 reads as "-" and not as "#0".
  const std::vector<Case> cases = {
      {"idle", idle, {"0 H/s", "off", "1,234,567", "-", "0", "off", "-", "-", "-"}},
      {"cpu only", cpu_only, {"1.50 MH/s", "off", "1,000", "-", "4", "off", "Fake GPU", "100% CPU / 0% GPU", "#12"}},
      {"cpu and gpu",
       both,
       {"1.50 MH/s", "2.50 GH/s", "1,000", "5,000,000", "4", "65536", "Fake GPU", "60% CPU / 40% GPU", "#12"}},
  };
  const std::vector<std::string_view> keys = {"CPU hashrate",     "GPU hashrate", "CPU total hashes",
                                              "GPU total hashes", "CPU workers",  "GPU workers",
                                              "GPU device",       "Duty",         "Target block"};
  for (const Case& c : cases) {
    const std::vector<GridRow> rows = miner_telemetry_rows(c.telemetry);
    // This has to stop the test on a mismatch, because the loop uses the row index to read both
    // the keys and the expected values.
    ASSERT_EQ(rows.size(), keys.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].key, keys[i]) << c.what;
      EXPECT_EQ(rows[i].value, c.values[i]) << c.what << " " << keys[i];
      EXPECT_FALSE(rows[i].amount);
    }
  }
}

}  // namespace
}  // namespace dax::desktop

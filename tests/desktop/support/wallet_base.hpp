// A desktop base directory for the wallet views: a configuration file (the
// fixture's regtest configuration, peer-to-peer off) with its data directory
// under the base, fakes of the platform rooted there, and helpers that store
// a chain and a wallet and grow chains with the library.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "consensus/mempool.hpp"
#include "jobs/wallet_snapshot_build.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_dir.hpp"
#include "support/wallet_fixture.hpp"
#include "wallet/payment.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::test {

// A name the checkout does not hold: a relative path is looked for in the
// process's own directory first.
inline constexpr const char* kBaseConfigPath = "config/wallet-views-test.toml";

// The fixture's configuration with what the loader's validation asks for.
inline NodeConfig loadable_regtest_config() {
  NodeConfig config = regtest_config();
  config.consensus.difficulty_adjustment_interval = 2016;
  return config;
}

class WalletBase {
 public:
  explicit WalletBase(NodeConfig written = loadable_regtest_config()) : config(std::move(written)) {
    std::filesystem::create_directories(dir.path() / "config");
    fake.process.cwd = dir.path().string();
    rewrite_config();
  }

  // Writes `config` again (after a test changed it).
  void rewrite_config() {
    std::ofstream(dir.path() / kBaseConfigPath) << write_node_config_toml(config);
    stored = config;
    stored.node.data_dir = (dir.path() / config.node.data_dir).string();
  }

  void save_chain(const ChainState& state) const { ASSERT_TRUE(save_chain_state(stored, state).ok()); }
  void save(const WalletFile& wallet) const { ASSERT_TRUE(save_wallet(stored, wallet).ok()); }

  ChainState genesis() const { return new_chain_state(config).value(); }

  // A payment from `wallet` admitted to the state's mempool.
  Transaction pay(ChainState& state, const WalletFile& wallet, const TestKey& to, std::uint64_t amount,
                  std::uint64_t fee = 10'000) const {
    auto tx = build_payment_transaction(wallet, state, config, to.address, amount, fee);
    EXPECT_TRUE(tx.ok()) << error_of(tx);
    auto admitted = accept_to_mempool(state, tx.value(), config);
    EXPECT_TRUE(admitted.ok()) << error_of(admitted);
    return tx.value();
  }

  // A build with the survey stubbed to an empty answer and no memo.
  Result<desktop::WalletSnapshot> build(std::string_view payout = "") const {
    return desktop::build_wallet_snapshot(fake.process, fake.wall_clock, kBaseConfigPath, payout, fresh_sources());
  }

  static desktop::SnapshotSources fresh_sources() {
    return {[](const NodeConfig&) { return Result<p2p::PeerSnapshot>(p2p::PeerSnapshot{}); }, nullptr};
  }

  TempDir dir;
  FakePlatform fake;
  NodeConfig config;  // as written: the data directory relative to the base
  NodeConfig stored;  // as the desktop loads it: the data directory absolute
};

}  // namespace dax::test

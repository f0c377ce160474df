// A scratch regtest data directory driven through daxd's front (run_cli),
// with the peer-to-peer section off, and library helpers to grow its chain.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "support/temp_dir.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::test {

struct DaemonRun {
  bool ok = false;
  std::string out;
  std::string err;    // warnings written by the command
  std::string error;  // the whole error chain when the run failed
};

// Sets `key` of `[section]` in a TOML text to `value` (written as TOML).
std::string set_toml_value(std::string text, const std::string& section, const std::string& key,
                           const std::string& value);

class DaemonTest : public ::testing::Test {
 protected:
  DaemonTest();

  // The regtest configuration with the scratch data directory and p2p off.
  [[nodiscard]] std::string base_config_text() const;
  // Replaces the configuration file; the data directory stays.
  void write_config(const std::string& text);
  // Sets one value of the current configuration file.
  void set_config(const std::string& section, const std::string& key, const std::string& value);
  [[nodiscard]] NodeConfig config() const;

  DaemonRun run(const std::vector<std::string>& words);
  // Runs a command that must succeed and returns its standard output.
  std::string run_ok(const std::vector<std::string>& words);

  [[nodiscard]] std::string data_dir() const { return (dir.path() / "node").string(); }
  [[nodiscard]] std::string chain_path() const { return data_dir() + "/chain.json"; }
  [[nodiscard]] std::string wallet_path() const { return data_dir() + "/wallet.json"; }
  [[nodiscard]] std::string chain_text() const { return slurp(chain_path()); }
  [[nodiscard]] std::string wallet_text() const { return slurp(wallet_path()); }

  [[nodiscard]] ChainState chain() const;
  [[nodiscard]] WalletFile wallet() const;
  void save_wallet_file(const WalletFile& wallet) const;

  // "wallet-new" and the new key's address.
  std::string new_key();
  // Mines `count` blocks from templates (mempool included) paying `address`
  // and saves "chain.json".
  void mine(const std::string& address, int count);

  TempDir dir;
  std::string config_path;
};

}  // namespace dax::test

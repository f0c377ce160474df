// An application over fakes whose base directory holds its regtest
// configuration (peer-to-peer off), a stored chain with mature coins of the
// wallet's one key, and that wallet; helpers grow the stored chain with the
// library.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "consensus/mempool.hpp"
#include "names/kns_registration.hpp"
#include "store/chain_store.hpp"
#include "support/app_fixture.hpp"
#include "support/chain_fixture.hpp"
#include "support/wallet_fixture.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::test {

// The wallet's key is the second asset's treasury, so it holds MUR as well.
inline const TestKey& funded_key() {
  static const TestKey key = make_key(9002);
  return key;
}
inline const TestKey& payee_key() {
  static const TestKey key = make_key(7);
  return key;
}
inline const TestKey& outside_miner() {
  static const TestKey key = make_key(8);
  return key;
}

struct FundedApp : AppFixture {
  NodeConfig stored;  // as the desktop loads it: the data directory absolute

  // Blocks 1 to `blocks` pay the wallet key; with maturity 2 the coins of
  // blocks 1 to blocks - 2 are spendable.
  explicit FundedApp(int blocks = 8) {
    rewrite();
    ChainState state = new_chain_state(config).value();
    mine_blocks(state, config, funded_key(), blocks);
    save_chain(state);
    save_wallet_of({funded_key()});
  }

  // Writes `config` again after a test changed it.
  void rewrite() {
    write_config();
    stored = config;
    stored.node.data_dir = data_dir();
  }

  void save_chain(const ChainState& state) const { ASSERT_TRUE(save_chain_state(stored, state).ok()); }
  void save_wallet_of(const std::vector<TestKey>& keys) const {
    ASSERT_TRUE(save_wallet(stored, wallet_of(keys)).ok());
  }
  [[nodiscard]] ChainState chain() const { return load_chain_state(stored).value(); }
  [[nodiscard]] WalletFile wallet() const { return load_wallet(stored).value(); }

  // Registers `name` for `owner` from the wallet and mines it, paying an
  // outside key so the wallet's coins stay as they were otherwise.
  void register_in_block(const std::string& name, const TestKey& owner) const {
    ChainState state = chain();
    auto tx = build_kns_registration_tx(wallet(), state, config, name, owner.address, 10'000);
    ASSERT_TRUE(tx.ok()) << tx.error().chain();
    ASSERT_TRUE(accept_to_mempool(state, tx.value(), config).ok());
    mine_mempool(state, config, outside_miner());
    save_chain(state);
  }

  [[nodiscard]] std::string chain_file_text() const { return read_text((base.path() / "data/regtest/chain.json")); }
  static std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// The txids of the mempool, as hex texts.
inline std::vector<std::string> mempool_txids(const ChainState& state) {
  std::vector<std::string> out;
  for (const Transaction& tx : state.mempool) out.push_back(block_hash_hex(transaction_id(tx)));
  return out;
}

}  // namespace dax::test

/*
 * Makes the shared fixtures on first use and hands out references to them: the configuration goes
 * into the chains, and the 2,000-block chain and its keys go into the stage. The base directory
 * and the saved chain are set up once, while the wallet file is written anew by each call to
 * stage. A configuration, chain or wallet that cannot be made or saved aborts the run, so no
 * timing rests on it.
 */
#include "desktop_stage.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "consensus/config_loader.hpp"
#include "crypto/secp256k1.hpp"
#include "store/chain_store.hpp"
#include "util/hex.hpp"
#include "wallet/address.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::bench {

namespace fs = std::filesystem;

void BenchProcess::exit_process(int status) { std::exit(status); }

const NodeConfig& bench_config() {
  static const NodeConfig config = [] {
    auto loaded = load_node_config(std::string(DAX_BENCH_SOURCE_DIR) + "/config/regtest.toml");
    if (!loaded.ok()) std::abort();
    NodeConfig c = loaded.value();
    c.p2p.enabled = false;
    return c;
  }();
  return config;
}

const GeneratedChain& chain_of(std::size_t blocks) {
  static const GeneratedChain long_chain = [] {
    auto made = generate_chain(bench_config(), 2000);
    if (!made.ok()) std::abort();
    return std::move(made).value();
  }();
  // Any count other than 2000 selects the 2,001-block chain, generated at the first such call.
  if (blocks == 2000) return long_chain;
  static const GeneratedChain grown_chain = [] {
    auto made = generate_chain(bench_config(), 2001);
    if (!made.ok()) std::abort();
    return std::move(made).value();
  }();
  return grown_chain;
}

const Stage& stage(std::size_t keys) {
  static Stage s = [] {
    Stage out;
    out.base = (fs::temp_directory_path() / "dax-bench-desktop").string();
    // The path is the same in each run, so an earlier run's leftovers go first.
    fs::remove_all(out.base);
    fs::create_directories(out.base + "/config");
    out.config = bench_config();
    out.config.node.data_dir = out.base + "/data";
    out.config_path = out.base + "/config/bench.toml";
    std::ofstream(out.config_path) << write_node_config_toml(out.config);
    if (!save_chain_state(out.config, chain_of(2000).state).ok()) std::abort();
    return out;
  }();
  // The stage is one shared object: a call with another count replaces the wallet beneath
  // references handed out earlier.
  WalletFile wallet;
  wallet.version = 1;
  wallet.network = s.config.network.name;
  const auto& secrets = chain_of(2000).keys;
  // A count above the number of generator keys is cut to that number.
  for (std::size_t i = 0; i < keys && i < secrets.size(); ++i) {
    const CompressedPublicKey pub = *public_key_from_secret(secrets[i]);
    wallet.keys.push_back(WalletKey{fmt_address(address_from_public_key(s.config.network.address_prefix, pub)),
                                    hex_encode(pub), hex_encode(secrets[i]), "bench", 0});
  }
  wallet.default_index = 0;
  if (!save_wallet(s.config, wallet).ok()) std::abort();
  if (!wallet.keys.empty()) s.payout = wallet.keys.front().address;
  return s;
}

}  // namespace dax::bench

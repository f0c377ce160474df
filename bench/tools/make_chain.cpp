// Writes a generated benchmark chain, a wallet of its first key and the
// configuration it was made under ("bench.toml": daxd must replay it under the
// same consensus settings) into a data directory, for the benchmarks that time
// whole daxd processes.
// Usage: dax_make_chain DATA_DIR BLOCKS [PAYMENTS_PER_BLOCK]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../chain_generator.hpp"
#include "platform/files.hpp"
#include "store/chain_store.hpp"
#include "util/hex.hpp"
#include "wallet/address.hpp"
#include "wallet/wallet_file.hpp"

int main(int argc, char** argv) {
  using namespace dax;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DATA_DIR BLOCKS [PAYMENTS_PER_BLOCK]\n", argv[0]);
    return 2;
  }
  NodeConfig config = bench::command_bench_config();
  config.node.data_dir = argv[1];
  const std::size_t blocks = std::stoul(argv[2]);
  const std::size_t payments = argc > 3 ? std::stoul(argv[3]) : 6;
  auto made = bench::generate_chain(config, blocks, 50, payments);
  if (!made.ok()) {
    std::fprintf(stderr, "generate: %s\n", made.error().message().c_str());
    return 1;
  }
  if (auto saved = save_chain_state(config, made->state); !saved.ok()) {
    std::fprintf(stderr, "save: %s\n", saved.error().message().c_str());
    return 1;
  }
  const SecretKey& secret = made->keys.front();
  const WalletFile wallet = bench::wallet_of_key(config, secret);
  if (auto saved = save_wallet(config, wallet); !saved.ok()) {
    std::fprintf(stderr, "wallet: %s\n", saved.error().message().c_str());
    return 1;
  }
  const std::string config_path = (std::filesystem::path(argv[1]) / "bench.toml").string();
  if (auto saved = platform::write_file(config_path, write_node_config_toml(config)); !saved.ok()) {
    std::fprintf(stderr, "config: %s\n", saved.error().message().c_str());
    return 1;
  }
  return 0;
}

// The explorer's load test needs a generated chain in a data directory (2,000
// blocks, or DAX_EXPLORER_BENCH_BLOCKS), and a floor to compare with: how
// often "chain.json" can merely be read whole.
// bench/explorer_load.sh runs this first, then serves the directory with
// `daxd explorer-api` and measures requests per second with wrk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "chain/chain_store.hpp"
#include "chain/serialize.hpp"
#include "chain_generator.hpp"
#include "config/config_loader.hpp"
#include "platform/files.hpp"
#include "wallet/address.hpp"

namespace dax::bench {
namespace {

std::size_t chain_blocks() {
  if (const char* blocks = std::getenv("DAX_EXPLORER_BENCH_BLOCKS")) return std::strtoull(blocks, nullptr, 10);
  return 2000;
}

std::filesystem::path scratch() {
  if (const char* dir = std::getenv("DAX_EXPLORER_BENCH_DIR")) return dir;
  return std::filesystem::temp_directory_path() / "dax-bench-explorer";
}

// The saved chain, its configuration file and the targets of the load test:
// the tip hash, the last txid of the tip block and the address paid most often.
const NodeConfig& explorer_chain_config() {
  static const NodeConfig config = [] {
    auto loaded = load_node_config(std::string(DAX_BENCH_SOURCE_DIR) + "/config/regtest.toml");
    if (!loaded.ok()) std::abort();
    NodeConfig c = loaded.value();
    c.node.data_dir = (scratch() / "node").string();
    c.p2p.enabled = false;
    const auto chain_file = std::filesystem::path(c.node.data_dir) / "chain.json";
    if (!std::filesystem::exists(chain_file)) {
      std::filesystem::remove_all(scratch());
      auto made = generate_chain(c, chain_blocks());
      if (!made.ok()) std::abort();
      const ChainState& state = made.value().state;
      if (!save_chain_state(c, state).ok()) std::abort();

      std::map<std::string, std::size_t> paid;
      for (const Block& block : state.blocks)
        for (const Transaction& tx : block.transactions)
          for (const TxOut& out : tx.outputs)
            if (auto key = p2pkh_key_hash(out.script_pubkey)) ++paid[fmt_address(Address{c.network.address_prefix, *key})];
      std::string busiest;
      std::size_t most = 0;
      for (const auto& [address, count] : paid)
        if (count > most) {
          most = count;
          busiest = address;
        }
      std::ofstream(scratch() / "explorer.toml") << write_node_config_toml(c);
      std::ofstream(scratch() / "targets.txt")
          << block_hash_hex(tip_hash(state)) << "\n"
          << block_hash_hex(transaction_id(state.blocks.back().transactions.back())) << "\n"
          << busiest << "\n";
    }
    return c;
  }();
  return config;
}

void BM_ExplorerFloorReadChainFile(benchmark::State& st) {
  const std::string path = (std::filesystem::path(explorer_chain_config().node.data_dir) / "chain.json").string();
  // One buffer per reader, as the chain loader keeps one.
  std::string text;
  for (auto _ : st) {
    if (!platform::read_file_into(path, text).ok()) std::abort();
    benchmark::DoNotOptimize(text.data());
  }
  const std::size_t bytes = text.size();
  st.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
  st.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_ExplorerFloorReadChainFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);

}  // namespace
}  // namespace dax::bench

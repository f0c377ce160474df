// The shipped regtest configuration, which every benchmark chain is made on.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/node_config.hpp"
#include "consensus/config_loader.hpp"

namespace dax::bench {

// Loaded once; a benchmark that cannot load it has nothing to measure.
inline const NodeConfig& regtest_bench_config() {
  static const NodeConfig config = [] {
    auto loaded = load_node_config(std::string(DAX_BENCH_SOURCE_DIR) + "/config/regtest.toml");
    if (!loaded.ok()) std::abort();
    return loaded.value();
  }();
  return config;
}

// Where the exchange benchmarks keep their chains and data directories:
// DAX_SYNC_BENCH_DIR, else "dax-bench-sync" in the temporary directory.
inline std::filesystem::path bench_scratch_dir() {
  if (const char* dir = std::getenv("DAX_SYNC_BENCH_DIR")) return dir;
  return std::filesystem::temp_directory_path() / "dax-bench-sync";
}

}  // namespace dax::bench

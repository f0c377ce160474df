// The shipped regtest configuration, which every benchmark chain is made on.
#pragma once

#include <cstdlib>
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

}  // namespace dax::bench

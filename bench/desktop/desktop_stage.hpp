// What the desktop benchmarks stand on: a base directory whose configuration
// (peers off) and data directory hold the 2,000-block benchmark chain and a
// wallet of the generator's keys, and a process rooted there.
#pragma once

#include <cstddef>
#include <string>

#include "chain_generator.hpp"
#include "config/node_config.hpp"
#include "core/platform.hpp"

namespace dax::bench {

class BenchProcess final : public desktop::ProcessHost {
 public:
  explicit BenchProcess(std::string dir, unsigned processors = 1) : dir_(std::move(dir)), processors_(processors) {}
  [[nodiscard]] std::optional<std::string> current_directory() const override { return dir_; }
  [[nodiscard]] std::optional<std::string> executable_path() const override { return std::nullopt; }
  [[nodiscard]] std::vector<std::string> arguments() const override { return {"dax_core"}; }
  [[nodiscard]] unsigned processor_count() const override { return processors_; }
  Status spawn_detached(const std::vector<std::string>& /*argv*/) override { return success(); }
  [[nodiscard]] std::optional<std::string> interface_culture() const override { return std::nullopt; }
  [[noreturn]] void exit_process(int status) override;

 private:
  std::string dir_;
  unsigned processors_;
};

// config/regtest.toml of the checkout with the peer-to-peer section off.
const NodeConfig& bench_config();

// The generator's chain of 2,000 (or 2,001) blocks, made once per run.
const GeneratedChain& chain_of(std::size_t blocks);

struct Stage {
  std::string base;         // holds "config"
  std::string config_path;  // absolute
  NodeConfig config;        // data_dir absolute
  std::string payout;       // the wallet's first address
};

// The stage with a wallet of the first `keys` generator keys.
const Stage& stage(std::size_t keys);

}  // namespace dax::bench

// Where the explorer's first request after a new block spends its time: the
// reload of "chain.json" that another process grew by one block, and the
// index of the new state, built afresh and built on the previous state's.
// Each round has `DAXD --config CONFIG mine 1` append a block first (p2p off
// in CONFIG, so the block is all it does).
// Usage: dax_explorer_reload CONFIG DAXD [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "consensus/config_loader.hpp"
#include "main/explorer/chain_index.hpp"
#include "store/chain_store.hpp"

namespace {

using Stopwatch = std::chrono::steady_clock;

double seconds_since(Stopwatch::time_point start) {
  return std::chrono::duration<double>(Stopwatch::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dax;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CONFIG DAXD [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string config_path = argv[1];
  const std::string mine = std::string(argv[2]) + " --config '" + config_path + "' mine 1 >/dev/null 2>&1";
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  auto config = load_node_config(config_path);
  if (!config.ok()) {
    std::fprintf(stderr, "config: %s\n", config.error().message().c_str());
    return 1;
  }
  auto start = Stopwatch::now();
  auto loaded = load_chain_state_shared(config.value());
  if (!loaded.ok()) {
    std::fprintf(stderr, "load: %s\n", loaded.error().message().c_str());
    return 1;
  }
  std::printf("first load %.3f s, %zu blocks\n", seconds_since(start), loaded.value()->blocks.size());
  start = Stopwatch::now();
  std::shared_ptr<const explorer::ChainIndex> index =
      explorer::ChainIndex::build(config.value(), loaded.value(), nullptr);
  std::printf("first index %.3f s\n", seconds_since(start));
  std::printf("%5s %9s %9s %9s %9s %9s\n", "round", "mine_s", "reload_s", "same_s", "fresh_s", "grown_s");
  for (int round = 0; round < rounds; ++round) {
    start = Stopwatch::now();
    if (std::system(mine.c_str()) != 0) {
      std::fprintf(stderr, "mine 1 failed\n");
      return 1;
    }
    const double mined = seconds_since(start);
    start = Stopwatch::now();
    loaded = load_chain_state_shared(config.value());
    const double reload = seconds_since(start);
    if (!loaded.ok()) {
      std::fprintf(stderr, "load: %s\n", loaded.error().message().c_str());
      return 1;
    }
    start = Stopwatch::now();
    const auto again = load_chain_state_shared(config.value());
    const double same = seconds_since(start);
    start = Stopwatch::now();
    const auto fresh = explorer::ChainIndex::build(config.value(), loaded.value(), nullptr);
    const double fresh_s = seconds_since(start);
    start = Stopwatch::now();
    auto grown = explorer::ChainIndex::build(config.value(), loaded.value(), index.get());
    const double grown_s = seconds_since(start);
    if (grown->indexed_blocks() >= grown->blocks().size()) std::printf("(built afresh: not a growth)\n");
    std::printf("%5d %9.3f %9.3f %9.3f %9.3f %9.3f\n", round, mined, reload, same, fresh_s, grown_s);
    index = std::move(grown);
  }
  return 0;
}

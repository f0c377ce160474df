// The wallet snapshot on the 2,000-block benchmark chain, the peer survey
// stubbed out: a build from nothing, a rebuild of an unchanged chain, a
// rebuild after this process saved one block more.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/platform.hpp"
#include "chain/chain_store.hpp"
#include "chain_generator.hpp"
#include "config/config_loader.hpp"
#include "config/node_config.hpp"
#include "jobs/chain_view.hpp"
#include "jobs/wallet_snapshot_build.hpp"
#include "util/hex.hpp"
#include "wallet/address.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::bench {
namespace {

namespace fs = std::filesystem;

class BenchProcess final : public desktop::ProcessHost {
 public:
  explicit BenchProcess(std::string dir) : dir_(std::move(dir)) {}
  [[nodiscard]] std::optional<std::string> current_directory() const override { return dir_; }
  [[nodiscard]] std::optional<std::string> executable_path() const override { return std::nullopt; }
  [[nodiscard]] std::vector<std::string> arguments() const override { return {"dax_core"}; }
  [[nodiscard]] unsigned processor_count() const override { return 1; }
  Status spawn_detached(const std::vector<std::string>&) override { return success(); }
  [[nodiscard]] std::optional<std::string> interface_culture() const override { return std::nullopt; }
  [[noreturn]] void exit_process(int status) override { std::exit(status); }

 private:
  std::string dir_;
};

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
  static const GeneratedChain grown_chain = [] {
    auto made = generate_chain(bench_config(), 2001);
    if (!made.ok()) std::abort();
    return std::move(made).value();
  }();
  return blocks == 2000 ? long_chain : grown_chain;
}

// A base directory with "config/bench.toml" and a data directory holding the
// long chain and a wallet of the first `keys` generator keys.
struct Stage {
  std::string base;
  std::string config_path;
  NodeConfig config;
};

const Stage& stage(std::size_t keys) {
  static Stage s = [] {
    Stage out;
    out.base = (fs::temp_directory_path() / "dax-bench-snapshot").string();
    fs::remove_all(out.base);
    fs::create_directories(out.base + "/config");
    out.config = bench_config();
    out.config.node.data_dir = out.base + "/data";
    out.config_path = out.base + "/config/bench.toml";
    std::ofstream(out.config_path) << write_node_config_toml(out.config);
    if (!save_chain_state(out.config, chain_of(2000).state).ok()) std::abort();
    return out;
  }();
  WalletFile wallet;
  wallet.version = 1;
  wallet.network = s.config.network.name;
  const auto& secrets = chain_of(2000).keys;
  for (std::size_t i = 0; i < keys && i < secrets.size(); ++i) {
    const CompressedPublicKey pub = *public_key_from_secret(secrets[i]);
    wallet.keys.push_back(WalletKey{fmt_address(address_from_public_key(s.config.network.address_prefix, pub)),
                                    hex_encode(pub), hex_encode(secrets[i]), "bench", 0});
  }
  wallet.default_index = 0;
  if (!save_wallet(s.config, wallet).ok()) std::abort();
  return s;
}

desktop::SnapshotSources stubbed(desktop::ChainViewMemo* memo) {
  return {[](const NodeConfig&) { return Result<p2p::PeerSnapshot>(p2p::PeerSnapshot{}); }, memo};
}

void build(const Stage& s, const desktop::SnapshotSources& sources) {
  BenchProcess process(s.base);
  auto built = desktop::build_wallet_snapshot(process, system_clock(), s.config_path, "", sources);
  if (!built.ok()) std::abort();
  benchmark::DoNotOptimize(built);
}

// Nothing kept: the chain is replayed and every part of the view made.
void BM_SnapshotBuildCold(benchmark::State& st) {
  const Stage& s = stage(static_cast<std::size_t>(st.range(0)));
  NodeConfig other = s.config;
  other.rpc.bind += "0";  // another configuration misses the validated-state cache
  for (auto _ : st) {
    st.PauseTiming();
    if (!load_chain_state_shared(other).ok()) std::abort();
    st.ResumeTiming();
    desktop::ChainViewMemo memo;
    build(s, stubbed(&memo));
  }
}

void BM_SnapshotRebuildUnchanged(benchmark::State& st) {
  const Stage& s = stage(static_cast<std::size_t>(st.range(0)));
  desktop::ChainViewMemo memo;
  build(s, stubbed(&memo));
  for (auto _ : st) build(s, stubbed(&memo));
}

// The long chain built and kept, then this process saves one block more
// (as its miner, node or sync does) and the next build reads it.
void BM_SnapshotRebuildAfterNewBlock(benchmark::State& st) {
  const Stage& s = stage(static_cast<std::size_t>(st.range(0)));
  (void)chain_of(2001);
  for (auto _ : st) {
    st.PauseTiming();
    desktop::ChainViewMemo memo;
    if (!save_chain_state(s.config, chain_of(2000).state).ok()) std::abort();
    build(s, stubbed(&memo));
    if (!save_chain_state(s.config, chain_of(2001).state).ok()) std::abort();
    st.ResumeTiming();
    build(s, stubbed(&memo));
  }
}

BENCHMARK(BM_SnapshotBuildCold)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SnapshotRebuildUnchanged)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotRebuildAfterNewBlock)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace dax::bench

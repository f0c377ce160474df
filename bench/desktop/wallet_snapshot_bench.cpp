// The wallet snapshot on the 2,000-block benchmark chain, the peer survey
// stubbed out: a build from nothing, a rebuild of an unchanged chain, a
// rebuild after this process saved one block more.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "chain_generator.hpp"
#include "config/node_config.hpp"
#include "core/platform.hpp"
#include "desktop_stage.hpp"
#include "jobs/chain_view.hpp"
#include "jobs/wallet_snapshot_build.hpp"
#include "store/chain_store.hpp"

namespace dax::bench {
namespace {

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

// Taking in a long chain from one peer, a library node on loopback that
// serves a benchmark chain of 2,000 blocks or ten times as many: by one-shot
// synchronisation into a data directory that holds only genesis, and by a
// running node's outbound session. Besides, what writing "chain.json" after
// every page costs such an intake, and what a session's idle refresh reads of
// the shared chain.
//
// Generating 20,000 blocks signs some 120,000 payments, so each chain is
// generated once and kept as a chain document in the scratch directory
// (DAX_SYNC_BENCH_DIR, else "dax-bench-sync" in the temporary directory);
// delete it when the generator or the consensus rules change.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_config.hpp"
#include "chain_generator.hpp"
#include "p2p/exchange/relay.hpp"
#include "p2p/exchange/session.hpp"
#include "p2p/exchange/sync.hpp"
#include "p2p/node/listener.hpp"
#include "p2p/state/node_shared.hpp"
#include "store/chain_store.hpp"

namespace dax::bench {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The wait for the peer's next message that ends the exchange once the chain
// is in; taken off the measured time.
constexpr std::chrono::milliseconds kQuietTail = 500ms;

NodeConfig regtest() {
  NodeConfig config = clone_node_config(regtest_bench_config());
  config.p2p.bootnodes.clear();
  return config;
}

std::filesystem::path scratch() { return bench_scratch_dir(); }

std::string fresh_dir(const std::string& name) {
  const auto dir = scratch() / name;
  std::filesystem::remove_all(dir);
  return dir.string();
}

ChainState bench_chain(const NodeConfig& config, std::size_t blocks) { return cached_chain(config, blocks, scratch()); }

// A node with listener and sessions serving a benchmark chain, started once
// for each length.
struct ServingNode {
  NodeConfig config = regtest();
  std::shared_ptr<p2p::NodeShared> shared = std::make_shared<p2p::NodeShared>();
  std::string addr;
  std::size_t blocks = 0;

  explicit ServingNode(std::size_t length) {
    config.node.data_dir = fresh_dir("node-" + std::to_string(length));
    auto bound = platform::TcpListener::bind("127.0.0.1:0");
    if (!bound.ok() || !bound->set_nonblocking(true).ok()) std::abort();
    addr = bound->local_addr().value().to_string();
    config.p2p.bind = addr;
    const ChainState chain = bench_chain(config, length);
    blocks = chain.blocks.size();
    shared->chain.replace(chain);
    shared->timings.refresh_after = std::chrono::hours(1);
    if (!save_chain_state(config, chain).ok()) std::abort();
    if (!p2p::start_p2p_listener(config, std::move(bound).value(), shared)) std::abort();
  }
  ~ServingNode() {
    shared->request_stop();
    (void)shared->wait_for_threads(5s);
  }
};

ServingNode& serving_node(std::size_t length) {
  static std::map<std::size_t, std::unique_ptr<ServingNode>> nodes;
  auto& node = nodes[length];
  if (!node) node = std::make_unique<ServingNode>(length);
  return *node;
}

void count_intake(benchmark::State& st, std::uint64_t blocks, double seconds) {
  st.counters["blocks"] = static_cast<double>(blocks) / static_cast<double>(st.iterations());
  st.counters["blocks_per_s"] = static_cast<double>(blocks) / seconds;
}

void BM_SyncLongChainFromOnePeer(benchmark::State& st) {
  ServingNode& node = serving_node(static_cast<std::size_t>(st.range(0)));
  NodeConfig client = regtest();
  client.p2p.bootnodes = {node.addr};
  p2p::SyncTimings timings;
  timings.io_limit = kQuietTail;
  timings.window = 3600s;
  std::uint64_t blocks = 0;
  double seconds = 0;
  for (auto _ : st) {
    client.node.data_dir = fresh_dir("sync-client");
    const auto start = SteadyClock::now();
    auto report = p2p::sync_round(client, timings);
    const std::chrono::duration<double> elapsed = SteadyClock::now() - start - kQuietTail;
    if (!report.ok() || report->height + 1 != node.blocks) std::abort();
    st.SetIterationTime(elapsed.count());
    blocks += report->blocks_connected;
    seconds += elapsed.count();
  }
  count_intake(st, blocks, seconds);
}

std::size_t held_blocks(p2p::NodeShared& shared) { return shared.chain.tip().height + std::size_t{1}; }

// A node that holds only genesis dials the serving node; measured until its
// chain holds every block (each page is saved before the chain lock goes).
void BM_NodeIntakeFromOnePeer(benchmark::State& st) {
  ServingNode& node = serving_node(static_cast<std::size_t>(st.range(0)));
  NodeConfig config = regtest();
  config.p2p.bind = "127.0.0.1:0";
  std::uint64_t blocks = 0;
  double seconds = 0;
  for (auto _ : st) {
    config.node.data_dir = fresh_dir("node-client");
    auto shared = std::make_shared<p2p::NodeShared>();
    shared->timings.refresh_after = std::chrono::hours(1);
    const ChainState genesis = new_chain_state(config).value();
    shared->chain.replace(genesis);
    if (!save_chain_state(config, genesis).ok()) std::abort();
    const auto start = SteadyClock::now();
    auto connection = p2p::connect_peer(node.addr, p2p::kOutboundConnectLimit);
    if (!connection.ok() || !p2p::start_outbound_peer(std::move(connection).value(), node.addr, config, shared))
      std::abort();
    while (held_blocks(*shared) < node.blocks) std::this_thread::sleep_for(1ms);
    const std::chrono::duration<double> elapsed = SteadyClock::now() - start;
    st.SetIterationTime(elapsed.count());
    blocks += node.blocks - 1;
    seconds += elapsed.count();
    shared->request_stop();
    if (!shared->wait_for_threads(10s)) std::abort();
  }
  count_intake(st, blocks, seconds);
}

// Writing the chain document as an intake does, once after every page of
// p2p.max_blocks_per_message blocks. Only the whole chain's document is
// written (the states at the page ends would take connecting every block
// again); the document grows about evenly with the chain, so the page writes
// of an intake take about (pages + 1) / 2 times as long as the last one.
void BM_ChainFileWritesOfIntake(benchmark::State& st) {
  const NodeConfig config = regtest();
  const ChainState chain = serving_node(static_cast<std::size_t>(st.range(0))).shared->chain.copy();
  const std::filesystem::path dir = fresh_dir("writes");
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "chain.json").string();
  const std::size_t page = config.p2p.max_blocks_per_message;
  const std::size_t pages = (chain.blocks.size() - 1 + page - 1) / page;
  double seconds = 0;
  for (auto _ : st) {
    const auto start = SteadyClock::now();
    if (!write_chain_file(path, chain).ok()) std::abort();
    const double last = std::chrono::duration<double>(SteadyClock::now() - start).count();
    st.SetIterationTime(last);
    seconds += last;
  }
  const double last = seconds / static_cast<double>(st.iterations());
  st.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  st.counters["page_writes"] = static_cast<double>(pages);
  st.counters["intake_writes_s"] = last * static_cast<double>(pages + 1) / 2;
}

// The tip an idle refresh tells (version and inv), from a shared chain that
// has not changed since the last refresh.
void BM_RefreshTipOfLongChain(benchmark::State& st) {
  p2p::NodeShared& shared = *serving_node(static_cast<std::size_t>(st.range(0))).shared;
  (void)shared.chain.tip();
  for (auto _ : st) benchmark::DoNotOptimize(shared.chain.tip());
}

BENCHMARK(BM_SyncLongChainFromOnePeer)->Arg(2000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_SyncLongChainFromOnePeer)->Arg(20000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_NodeIntakeFromOnePeer)->Arg(2000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_NodeIntakeFromOnePeer)->Arg(20000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RefreshTipOfLongChain)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainFileWritesOfIntake)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace
}  // namespace dax::bench

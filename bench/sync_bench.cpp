// Taking in a long chain by one-shot synchronisation: a data directory that
// holds only genesis runs one pass against a library node on loopback that
// serves the 2,000-block benchmark chain.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "chain/chain_store.hpp"
#include "chain_generator.hpp"
#include "config/config_loader.hpp"
#include "p2p/listener.hpp"
#include "p2p/node_shared.hpp"
#include "p2p/sync.hpp"

namespace dax::bench {
namespace {

using namespace std::chrono_literals;

// The wait for the peer's next message that ends the exchange once the chain
// is in; taken off the measured time.
constexpr std::chrono::milliseconds kQuietTail = 500ms;

NodeConfig regtest() {
  auto loaded = load_node_config(std::string(DAX_BENCH_SOURCE_DIR) + "/config/regtest.toml");
  if (!loaded.ok()) std::abort();
  NodeConfig config = loaded.value();
  config.p2p.bootnodes.clear();
  return config;
}

std::string scratch_dir(const char* name) {
  const auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir);
  return dir.string();
}

// A node with listener and sessions serving the benchmark chain, started once.
struct ServingNode {
  NodeConfig config = regtest();
  std::shared_ptr<p2p::NodeShared> shared = std::make_shared<p2p::NodeShared>();
  std::string addr;
  std::size_t blocks = 0;

  ServingNode() {
    auto made = generate_chain(config, 2000);
    if (!made.ok()) std::abort();
    config.node.data_dir = scratch_dir("dax-bench-sync-node");
    auto bound = platform::TcpListener::bind("127.0.0.1:0");
    if (!bound.ok() || !bound->set_nonblocking(true).ok()) std::abort();
    addr = bound->local_addr().value().to_string();
    config.p2p.bind = addr;
    shared->chain.state = std::move(made).value().state;
    blocks = shared->chain.state.blocks.size();
    shared->timings.refresh_after = std::chrono::hours(1);
    if (!save_chain_state(config, shared->chain.state).ok()) std::abort();
    if (!p2p::start_p2p_listener(config, std::move(bound).value(), shared)) std::abort();
  }
  ~ServingNode() {
    shared->request_stop();
    (void)shared->wait_for_threads(5s);
  }
};

ServingNode& serving_node() {
  static ServingNode node;
  return node;
}

void BM_SyncLongChainFromOnePeer(benchmark::State& st) {
  ServingNode& node = serving_node();
  NodeConfig client = regtest();
  client.p2p.bootnodes = {node.addr};
  p2p::SyncTimings timings;
  timings.io_limit = kQuietTail;
  timings.window = 600s;
  std::uint64_t blocks = 0;
  double seconds = 0;
  for (auto _ : st) {
    client.node.data_dir = scratch_dir("dax-bench-sync-client");
    const auto start = std::chrono::steady_clock::now();
    auto report = p2p::sync_round(client, timings);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start - kQuietTail;
    if (!report.ok() || report->height + 1 != node.blocks) std::abort();
    st.SetIterationTime(elapsed.count());
    blocks += report->blocks_connected;
    seconds += elapsed.count();
  }
  st.counters["blocks"] = static_cast<double>(blocks) / static_cast<double>(st.iterations());
  st.counters["blocks_per_s"] = static_cast<double>(blocks) / seconds;
}

BENCHMARK(BM_SyncLongChainFromOnePeer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace
}  // namespace dax::bench

// The explorer's load test needs a generated chain in a data directory (2,000
// blocks, or DAX_EXPLORER_BENCH_BLOCKS), and a floor to compare with: how
// often "chain.json" can merely be read whole.
// bench/explorer_load.sh runs this first, then serves the directory with
// `daxd explorer-api` and measures requests per second with wrk. The
// answers in process, from a state loaded once, are what a request costs
// beyond its load of the file; the index build is what each new state costs,
// and its growth by a block what a state one block longer costs;
// a request to the server in this process beside idle connections is what
// those cost the others.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_config.hpp"
#include "chain/serialize.hpp"
#include "chain_generator.hpp"
#include "main/explorer/chain_index.hpp"
#include "main/explorer/router.hpp"
#include "main/explorer/server.hpp"
#include "platform/files.hpp"
#include "store/chain_store.hpp"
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
    NodeConfig c = clone_node_config(regtest_bench_config());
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
            if (auto key = p2pkh_key_hash(out.script_pubkey))
              ++paid[fmt_address(Address{c.network.address_prefix, *key})];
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

const std::shared_ptr<const ChainState>& loaded_chain() {
  static const std::shared_ptr<const ChainState> state = [] {
    auto loaded = load_chain_state_shared(explorer_chain_config());
    if (!loaded.ok()) std::abort();
    return loaded.value();
  }();
  return state;
}

void BM_ExplorerIndexBuild(benchmark::State& st) {
  const NodeConfig& config = explorer_chain_config();
  const std::shared_ptr<const ChainState>& state = loaded_chain();  // loaded outside the timing
  for (auto _ : st) {
    explorer::ChainIndex index(config, state);
    benchmark::DoNotOptimize(&index);
  }
  st.counters["blocks"] = static_cast<double>(state->blocks.size());
}

BENCHMARK(BM_ExplorerIndexBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a new block costs the index: the state's index built on the index of
// the same state without its tip block (built outside the timing).
void BM_ExplorerIndexGrowthByABlock(benchmark::State& st) {
  const NodeConfig& config = explorer_chain_config();
  const std::shared_ptr<const ChainState>& state = loaded_chain();
  ChainState shorter = *state;
  shorter.blocks.pop_back();
  const explorer::ChainIndex shorter_index(config, std::make_shared<const ChainState>(std::move(shorter)));
  for (auto _ : st) {
    const auto index = explorer::ChainIndex::build(config, state, &shorter_index);
    if (index->indexed_blocks() != 1) std::abort();
    benchmark::DoNotOptimize(index.get());
  }
  st.counters["blocks"] = static_cast<double>(state->blocks.size());
}

BENCHMARK(BM_ExplorerIndexGrowthByABlock)->Unit(benchmark::kMillisecond)->UseRealTime();

// The load test's targets: 0 the tip block, 1 a transaction, 2 the busiest
// address, 3 the summary.
std::string target_path(std::size_t which) {
  if (which == 3) return "/api/v1/summary";
  std::ifstream in(scratch() / "targets.txt");
  std::string lines[3];
  for (auto& line : lines) std::getline(in, line);
  static const char* const prefixes[3] = {"/api/v1/block/", "/api/v1/tx/", "/api/v1/address/"};
  return prefixes[which] + lines[which];
}

void BM_ExplorerAnswer(benchmark::State& st) {
  const NodeConfig& config = explorer_chain_config();
  static explorer::ChainIndexCache cache;
  const explorer::ExplorerContext context{
      config,
      [](const NodeConfig&) -> Result<std::shared_ptr<const ChainState>> { return loaded_chain(); },
      [](const NodeConfig&) -> Result<explorer::PeerCounts> { return explorer::PeerCounts{}; },
      &cache,
  };
  const std::string request = "GET " + target_path(static_cast<std::size_t>(st.range(0))) + " HTTP/1.1\r\n\r\n";
  (void)explorer::explorer_response(request, context);  // the one index build, outside the timing
  std::size_t bytes = 0;
  for (auto _ : st) {
    const std::string response = explorer::explorer_response(request, context);
    if (response.compare(0, 12, "HTTP/1.1 200") != 0) std::abort();
    bytes = response.size();
  }
  st.counters["answers_per_s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
  st.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_ExplorerAnswer)
    ->ArgName("target")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8);

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

// One request on a connection of its own, to the server's close.
std::size_t fetch(std::uint16_t port, const std::string& request) {
  const int fd = connect_loopback(port);
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) std::abort();
  std::size_t got = 0;
  char buffer[16384];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got += static_cast<std::size_t>(n);
  ::close(fd);
  return got;
}

// The time of one request, from connect to close, to the server in this
// process on the loaded chain while `range(0)` other clients hold
// connections open and send nothing.
void BM_ExplorerRequestBesideIdleSockets(benchmark::State& st) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::ostringstream err;
  explorer::ServerLimits limits;
  limits.receive_timeout = std::chrono::minutes(10);  // the idle ones stay for the whole run
  auto started = explorer::ExplorerServer::start(explorer_chain_config(), "127.0.0.1:0", err, limits);
  if (!started.ok()) std::abort();
  const std::uint16_t port = started.value()->port();
  const std::string request = "GET " + target_path(0) + " HTTP/1.1\r\n\r\n";
  (void)fetch(port, request);  // the load and the index build, outside the timing
  std::vector<int> idle;
  for (std::int64_t i = 0; i < st.range(0); ++i) idle.push_back(connect_loopback(port));
  double slowest = 0;
  for (auto _ : st) {
    const auto begin = std::chrono::steady_clock::now();
    if (fetch(port, request) < 100) std::abort();
    slowest =
        std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
  }
  st.counters["slowest_ms"] = slowest;
  started.value()->stop();
  for (int fd : idle) ::close(fd);
}

BENCHMARK(BM_ExplorerRequestBesideIdleSockets)
    ->ArgName("idle")
    ->Arg(0)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace dax::bench

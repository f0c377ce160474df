// One-shot exchanges of the daemon's commands with one peer, a library node
// on loopback with a node's own session timings: "sync" with equal chains and
// with the peer 200 blocks ahead, and "send" (sync, build, broadcast, sync).
// Beside them the floor of the second: loading (with its replay) and saving
// the 200 blocks it takes in.
//
// The chain is the generator's 200-block chain, made once per run. Each
// command runs through run_cli, as daxd runs it, without the process start.
// Scratch directories go under DAX_EXCHANGE_BENCH_DIR, else
// "dax-bench-exchange" in the temporary directory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_config.hpp"
#include "chain_generator.hpp"
#include "crypto/secp256k1.hpp"
#include "loopback_peer.hpp"
#include "main/cli.hpp"
#include "store/chain_store.hpp"
#include "util/hex.hpp"
#include "wallet/address.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kAhead = 200;

std::string scratch(const std::string& name) {
  const char* dir = std::getenv("DAX_EXCHANGE_BENCH_DIR");
  const std::filesystem::path root = dir ? dir : std::filesystem::temp_directory_path() / "dax-bench-exchange";
  return (root / name).string();
}

const GeneratedChain& generated() {
  static const GeneratedChain chain = [] {
    auto made = generate_chain(regtest_bench_config(), kAhead);
    if (!made.ok()) std::abort();
    return std::move(made).value();
  }();
  return chain;
}

ChainState genesis_only() {
  auto state = new_chain_state(regtest_bench_config());
  if (!state.ok()) std::abort();
  return std::move(state).value();
}

// The seconds one daxd command takes; a failed command ends the benchmark.
double run_daxd(benchmark::State& st, const ClientDir& client, const std::vector<std::string>& words) {
  std::vector<std::string> args{"--config", client.config_path};
  args.insert(args.end(), words.begin(), words.end());
  std::ostringstream out;
  std::ostringstream err;
  const auto start = SteadyClock::now();
  const Status ran = run_cli(args, out, err);
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  if (!ran.ok()) st.SkipWithError(ran.error().chain().c_str());
  return seconds;
}

void BM_DaxdSyncEqualChains(benchmark::State& st) {
  const ChainState& chain = generated().state;
  LoopbackPeer peer(regtest_bench_config(), scratch("peer-equal"), chain);
  for (auto _ : st) {
    ClientDir client(regtest_bench_config(), scratch("client-equal"), peer.addr(), chain);
    st.SetIterationTime(run_daxd(st, client, {"sync"}));
  }
}

void BM_DaxdSyncPeerAhead(benchmark::State& st) {
  const ChainState& chain = generated().state;
  LoopbackPeer peer(regtest_bench_config(), scratch("peer-ahead"), chain);
  for (auto _ : st) {
    ClientDir client(regtest_bench_config(), scratch("client-ahead"), peer.addr(), genesis_only());
    st.SetIterationTime(run_daxd(st, client, {"sync"}));
    auto stored = load_chain_state(client.config);
    if (!stored.ok() || stored->blocks.size() != chain.blocks.size()) st.SkipWithError("the chain did not arrive");
  }
  st.counters["blocks"] = static_cast<double>(kAhead);
}

// What taking in the 200 blocks costs at the least: one load of the chain
// file with its replay, and one save.
void BM_LoadAndSaveTheBlocks(benchmark::State& st) {
  const ChainState& chain = generated().state;
  ClientDir client(regtest_bench_config(), scratch("client-load"), "127.0.0.1:2", chain);
  for (auto _ : st) {
    const auto start = SteadyClock::now();
    auto loaded = load_chain_state(client.config);
    if (!loaded.ok() || !save_chain_state(client.config, loaded.value()).ok()) std::abort();
    st.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
  }
}

// A wallet of the generator's first key, which the chain has paid.
void save_first_key_wallet(const NodeConfig& config) {
  const SecretKey& secret = generated().keys.front();
  const WalletFile wallet = wallet_of_key(config, secret);
  if (!save_wallet(config, wallet).ok()) std::abort();
}

void BM_DaxdSendToOnePeer(benchmark::State& st) {
  const ChainState& chain = generated().state;
  const std::string recipient = fmt_address(address_from_public_key(regtest_bench_config().network.address_prefix,
                                                                    *public_key_from_secret(generated().keys.back())));
  for (auto _ : st) {
    LoopbackPeer peer(regtest_bench_config(), scratch("peer-send"), chain);
    ClientDir client(regtest_bench_config(), scratch("client-send"), peer.addr(), chain);
    save_first_key_wallet(client.config);
    st.SetIterationTime(run_daxd(st, client, {"send", recipient, "1"}));
  }
}

BENCHMARK(BM_DaxdSyncEqualChains)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_DaxdSyncPeerAhead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_LoadAndSaveTheBlocks)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_DaxdSendToOnePeer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
}  // namespace dax::bench

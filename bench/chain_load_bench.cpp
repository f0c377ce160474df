// Loading a long chain: replay with every signature, against the time of the
// signatures alone.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_config.hpp"
#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "chain/signature_batch.hpp"
#include "chain_generator.hpp"
#include "consensus/chain_adoption.hpp"
#include "platform/file_stamp.hpp"
#include "platform/files.hpp"
#include "store/chain_store.hpp"

namespace dax::bench {
namespace {

const NodeConfig& bench_config() { return regtest_bench_config(); }

// 2,000 blocks with about 11,000 signed inputs, built once.
const GeneratedChain& long_chain() {
  static const GeneratedChain chain = [] {
    auto made = generate_chain(bench_config(), 2000);
    if (!made.ok()) std::abort();
    return std::move(made).value();
  }();
  return chain;
}

// The long chain saved in a scratch data directory.
const NodeConfig& saved_chain_config() {
  static const NodeConfig config = [] {
    NodeConfig c = bench_config();
    c.node.data_dir = (std::filesystem::temp_directory_path() / "dax-bench-chain").string();
    std::filesystem::remove_all(c.node.data_dir);
    if (!save_chain_state(c, long_chain().state).ok()) std::abort();
    return c;
  }();
  return config;
}

// A full load: two configurations that differ only in a setting the chain
// does not read take turns, so every load misses the validated-state cache.
void BM_LoadChainState(benchmark::State& st) {
  NodeConfig a = saved_chain_config();
  NodeConfig b = a;
  b.rpc.bind = a.rpc.bind + "0";
  bool flip = false;
  for (auto _ : st) {
    flip = !flip;
    if (!load_chain_state(flip ? a : b).ok()) std::abort();
  }
}

std::string saved_chain_path() { return saved_chain_config().node.data_dir + "/chain.json"; }

// The long chain in its file, written an hour ago as far as its times go, and
// loaded once: its status vouches for it from then on.
void stage_settled_file() {
  const NodeConfig& config = saved_chain_config();
  if (!save_chain_state(config, long_chain().state).ok()) std::abort();
  const std::string path = saved_chain_path();
  const std::int64_t an_hour_ago = platform::file_clock_ns() - 3'600'000'000'000;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {an_hour_ago / 1'000'000'000, an_hour_ago % 1'000'000'000}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
  // The change time cannot be set back: it settles with the clock.
  while (!platform::FileStamp(platform::file_status(path).value(), platform::file_clock_ns()).settled())
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!load_chain_state_shared(config).ok()) std::abort();
}

// A reload of an unchanged file, copied out: its status vouches, the clock
// rule is rechecked, the state copied.
void BM_ReloadUnchangedChainState(benchmark::State& st) {
  const NodeConfig& config = saved_chain_config();
  stage_settled_file();
  for (auto _ : st) {
    if (!load_chain_state(config).ok()) std::abort();
  }
}

// The same, shared: a stat, the configuration compared, the clock rule
// rechecked; the file is not read.
void BM_ReloadUnchangedSharedByFileStatus(benchmark::State& st) {
  const NodeConfig& config = saved_chain_config();
  stage_settled_file();
  for (auto _ : st) {
    auto state = load_chain_state_shared(config);
    if (!state.ok()) std::abort();
    benchmark::DoNotOptimize(state);
  }
}

// The same bytes under a status that does not vouch (a fresh modification
// time): the whole file read and compared with the validated bytes.
void BM_ReloadUnchangedSharedByContent(benchmark::State& st) {
  const NodeConfig& config = saved_chain_config();
  stage_settled_file();
  const std::string path = saved_chain_path();
  for (auto _ : st) {
    st.PauseTiming();
    if (::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) != 0) std::abort();
    st.ResumeTiming();
    auto state = load_chain_state_shared(config);
    if (!state.ok()) std::abort();
    benchmark::DoNotOptimize(state);
  }
  st.counters["MB"] = static_cast<double>(platform::file_status(path).value().size) / 1e6;
}

// The long chain and one block more: a node's or a miner's next save.
const ChainState& grown_chain() {
  static const ChainState state = [] {
    auto made = generate_chain(bench_config(), 2001);
    if (!made.ok()) std::abort();
    return std::move(made).value().state;
  }();
  return state;
}

// Puts the long chain in the cache, then the grown chain in the file as
// another process would write it.
void stage_grown_file(const NodeConfig& config, bool write_grown) {
  if (!save_chain_state(config, long_chain().state).ok()) std::abort();
  if (!load_chain_state(config).ok()) std::abort();
  if (write_grown && !write_chain_file(config.node.data_dir + "/chain.json", grown_chain()).ok()) std::abort();
}

// A load of a file another process grew by one block: the blocks already
// validated are compared, the new one is connected.
void BM_LoadChainGrownByOneBlock(benchmark::State& st) {
  const NodeConfig& config = saved_chain_config();
  (void)grown_chain();
  for (auto _ : st) {
    st.PauseTiming();
    stage_grown_file(config, true);
    st.ResumeTiming();
    if (!load_chain_state(config).ok()) std::abort();
  }
}

// This process saves the grown chain and reads it back.
void BM_SaveGrownChainThenReload(benchmark::State& st) {
  const NodeConfig& config = saved_chain_config();
  (void)grown_chain();
  for (auto _ : st) {
    st.PauseTiming();
    stage_grown_file(config, false);
    st.ResumeTiming();
    if (!save_chain_state(config, grown_chain()).ok()) std::abort();
    if (!load_chain_state(config).ok()) std::abort();
  }
}

void BM_CopyChainState(benchmark::State& st) {
  for (auto _ : st) {
    ChainState copy = long_chain().state;
    benchmark::DoNotOptimize(copy);
  }
}

void BM_ParseChainDocument(benchmark::State& st) {
  const std::string text = chain_document_text(long_chain().state);
  for (auto _ : st) {
    auto parsed = parse_chain_document(text, bench_config());
    if (!parsed.ok()) std::abort();
    benchmark::DoNotOptimize(parsed);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
  st.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_ReplayLongChain(benchmark::State& st) {
  const auto& chain = long_chain();
  for (auto _ : st) {
    if (!verify_chain_replay(chain.state, bench_config()).ok()) std::abort();
  }
  st.counters["blocks"] = static_cast<double>(chain.state.blocks.size());
  st.counters["inputs"] = static_cast<double>(chain.signed_inputs);
}

// Every input's digest and ECDSA verification on one thread: the floor of a
// replay without parallel verification. With range 1 the checks go through
// one verifier, as a replay's workers do (a key repeated from the input
// before is not parsed again).
void BM_SignaturesAloneSingleThread(benchmark::State& st) {
  const auto& chain = long_chain();
  const bool one_verifier = st.range(0) == 1;
  SignatureVerifier verifier;
  for (auto _ : st) {
    for (std::size_t h = 1; h < chain.state.blocks.size(); ++h) {
      const auto& txs = chain.state.blocks[h].transactions;
      for (std::size_t t = 1; t < txs.size(); ++t) {
        const Transaction& tx = txs[t];
        for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
          const auto& script = tx.inputs[i].signature_script;
          PendingSignature check;
          check.tx = &tx;
          check.input_index = i;
          auto coin = chain.state.utxos.find(tx.inputs[i].previous_output);
          (void)coin;
          // The spent script is the sender's pay-to-key-hash script, which is
          // the change output of the same payment.
          const auto& change = tx.outputs[1].script_pubkey;
          std::copy(change.begin(), change.end(), check.script_pubkey.begin());
          std::size_t key_len = script[0] | (script[1] << 8);
          check.public_key = ByteView(script).subspan(2, key_len);
          check.signature = ByteView(script).subspan(4 + key_len);
          if (!(one_verifier ? verifier.verify(check) : verify_pending_signature(check))) std::abort();
        }
      }
    }
  }
}

BENCHMARK(BM_LoadChainState)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReloadUnchangedChainState)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReloadUnchangedSharedByFileStatus)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_ReloadUnchangedSharedByContent)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LoadChainGrownByOneBlock)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveGrownChainThenReload)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CopyChainState)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ParseChainDocument)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReplayLongChain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SignaturesAloneSingleThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace dax::bench

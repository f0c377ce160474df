// The cost of one more block, one more pool transaction and one adoption at
// the tip of a chain of 2,000 blocks and of one ten times as long: the work
// must not grow with the chain.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_config.hpp"
#include "chain/chain_state.hpp"
#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "chain_generator.hpp"
#include "consensus/block_template.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/chain_cache.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "crypto/hash.hpp"
#include "wallet/address.hpp"

namespace dax::bench {
namespace {

// Aborts unless the candidate was adopted.
void expect_adopted(const Result<bool>& adopted) {
  if (adopted.ok() && adopted.value()) return;
  std::fprintf(stderr, "not adopted: %s\n", adopted.ok() ? "less work" : adopted.error().chain().c_str());
  std::abort();
}

// Blocks generated above the measured tip, connected one per iteration.
constexpr std::size_t kBlocksAbove = 100;

const NodeConfig& bench_config() { return regtest_bench_config(); }

struct GrownChain {
  ChainState tip;            // `length` blocks, as validation left it
  std::vector<Block> above;  // the generator's next blocks on top of it
};

// Generated once per process for each length, since the long one takes a
// while to sign and mine.
const GrownChain& grown_chain(std::size_t length) {
  static std::map<std::size_t, std::unique_ptr<GrownChain>> chains;
  auto& slot = chains[length];
  if (!slot) {
    auto made = generate_chain(bench_config(), length + kBlocksAbove);
    if (!made.ok()) std::abort();
    std::vector<Block>& blocks = made.value().state.blocks;
    auto grown = std::make_unique<GrownChain>();
    grown->above.assign(blocks.begin() + static_cast<std::ptrdiff_t>(length), blocks.end());
    blocks.resize(length);
    auto tip = build_candidate_chain(std::move(blocks), bench_config());
    if (!tip.ok()) std::abort();
    grown->tip = std::move(tip).value();
    slot = std::move(grown);
  }
  return *slot;
}

// A copy with room to grow, as a running node's containers have: a copy sized
// exactly would move every block on its first append, or rehash every output.
ChainState roomy_copy(const ChainState& state) {
  ChainState copy = state;
  copy.blocks.reserve(copy.blocks.size() + kBlocksAbove + 2);
  copy.utxos.reserve(copy.utxos.size() + 16 * (kBlocksAbove + 2));
  if (ChainCache* cache = current_chain_cache(copy, bench_config())) {
    cache->undo.reserve(cache->undo.size() + kBlocksAbove + 2);
    cache->latest_time.reserve(cache->latest_time.size() + kBlocksAbove + 2);
  }
  return copy;
}

// A coinbase-only block on top of `below`, paying a key of its own.
Block empty_block_on(const std::vector<Block>& below, std::uint64_t extra_nonce) {
  const NodeConfig& config = bench_config();
  const auto height = static_cast<std::uint32_t>(below.size());
  const SecretKey secret = sha256(as_bytes("growth bench payee"));
  const Address payee = address_from_public_key(config.network.address_prefix, *public_key_from_secret(secret));
  Block block;
  const std::uint64_t subsidy = block_subsidy(height, config);
  block.transactions.push_back(build_coinbase_transaction(height, subsidy, payee, extra_nonce).value());
  // Past the last halving a block with no fees can pay nobody.
  if (subsidy == 0) block.transactions[0].outputs.clear();
  block.header.version = config.consensus.version;
  block.header.prev_block_hash = block_header_hash(below.back().header);
  block.header.bits = next_block_bits(config, below, below.size(), height).value();
  block.header.time = below.back().header.time + 1;
  block.header.merkle_root = merkle_root(std::vector<Hash256>{transaction_id(block.transactions[0])});
  while (!check_proof_of_work(block.header).value()) ++block.header.nonce;
  return block;
}

void BM_ConnectBlockAtTip(benchmark::State& st) {
  const GrownChain& chain = grown_chain(static_cast<std::size_t>(st.range(0)));
  ChainState state = roomy_copy(chain.tip);
  std::size_t next = 0;
  for (auto _ : st) {
    if (next == chain.above.size()) {
      st.PauseTiming();
      state = roomy_copy(chain.tip);
      next = 0;
      st.ResumeTiming();
    }
    if (!connect_block(state, chain.above[next++], bench_config()).ok()) std::abort();
  }
  st.counters["chain_blocks"] = static_cast<double>(chain.tip.blocks.size());
  // The generator's payments thin out once the subsidy is gone.
  std::size_t payments = 0;
  for (const Block& block : chain.above) payments += block.transactions.size() - 1;
  st.counters["payments_per_block"] = static_cast<double>(payments) / static_cast<double>(chain.above.size());
}

// A payment of the generator's next block, admitted and taken out again.
void BM_AcceptToMempoolAtTip(benchmark::State& st) {
  const GrownChain& chain = grown_chain(static_cast<std::size_t>(st.range(0)));
  ChainState state = roomy_copy(chain.tip);
  const Transaction& payment = chain.above.front().transactions.at(1);
  for (auto _ : st) {
    if (!accept_to_mempool(state, payment, bench_config()).ok()) std::abort();
    st.PauseTiming();
    state.mempool.clear();
    st.ResumeTiming();
  }
  st.counters["chain_blocks"] = static_cast<double>(chain.tip.blocks.size());
}

// The generator's next block connected under a pool of every later payment
// that the tip's outputs pay for; with range(1) set the pool's signatures
// are not known to verify, so the refill after the block checks them all.
void BM_ConnectBlockUnderAFullPool(benchmark::State& st) {
  const GrownChain& chain = grown_chain(static_cast<std::size_t>(st.range(0)));
  ChainState pooled = roomy_copy(chain.tip);
  for (std::size_t b = 1; b < chain.above.size(); ++b)
    for (std::size_t t = 1; t < chain.above[b].transactions.size(); ++t)
      (void)accept_to_mempool(pooled, chain.above[b].transactions[t], bench_config());
  const std::size_t pool_size = pooled.mempool.size();
  for (auto _ : st) {
    st.PauseTiming();
    ChainState state = pooled;
    if (st.range(1) != 0) current_chain_cache(state, bench_config())->verified_signatures.clear();
    st.ResumeTiming();
    if (!connect_block(state, chain.above.front(), bench_config()).ok()) std::abort();
    if (state.mempool.size() != pool_size) std::abort();
    st.PauseTiming();
    state = ChainState{};
    st.ResumeTiming();
  }
  st.counters["chain_blocks"] = static_cast<double>(chain.tip.blocks.size());
  st.counters["pool"] = static_cast<double>(pool_size);
}

// The candidate is the chain and the generator's next block (with payments).
void BM_AdoptChainOneBlockLonger(benchmark::State& st) {
  const GrownChain& chain = grown_chain(static_cast<std::size_t>(st.range(0)));
  const std::size_t length = chain.tip.blocks.size();
  for (auto _ : st) {
    st.PauseTiming();
    ChainState state = roomy_copy(chain.tip);
    std::vector<Block> above{chain.above.front()};
    st.ResumeTiming();
    expect_adopted(try_adopt_chain_above(state, length, std::move(above), bench_config(), false));
    st.PauseTiming();
    state = ChainState{};  // not timed: freeing the copy
    st.ResumeTiming();
  }
  st.counters["chain_blocks"] = static_cast<double>(length);
  st.counters["payments"] = static_cast<double>(chain.above.front().transactions.size() - 1);
}

// The candidate shares all but the chain's last block and has two blocks above.
void BM_AdoptForkOneBlockLonger(benchmark::State& st) {
  const GrownChain& chain = grown_chain(static_cast<std::size_t>(st.range(0)));
  const std::size_t length = chain.tip.blocks.size();
  std::vector<Block> below(chain.tip.blocks.begin(), chain.tip.blocks.end() - 1);
  below.push_back(empty_block_on(below, 1));
  below.push_back(empty_block_on(below, 2));
  const std::vector<Block> tail(below.end() - 2, below.end());
  below.clear();
  for (auto _ : st) {
    st.PauseTiming();
    ChainState state = roomy_copy(chain.tip);
    std::vector<Block> above = tail;
    st.ResumeTiming();
    expect_adopted(try_adopt_chain_above(state, length - 1, std::move(above), bench_config(), false));
    st.PauseTiming();
    state = ChainState{};
    st.ResumeTiming();
  }
  st.counters["chain_blocks"] = static_cast<double>(length);
}

BENCHMARK(BM_ConnectBlockAtTip)->Arg(2000)->Arg(20000)->Iterations(kBlocksAbove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AcceptToMempoolAtTip)->Arg(2000)->Arg(20000)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectBlockUnderAFullPool)
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdoptChainOneBlockLonger)->Arg(2000)->Arg(20000)->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdoptForkOneBlockLonger)->Arg(2000)->Arg(20000)->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dax::bench

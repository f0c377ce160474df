// The nonce search on one thread against the limit set by OpenSSL's SHA-256:
// a header try with a midstate costs two compressions (the header's second
// block and the one block of the second hash), so OpenSSL's rate of 64-byte
// blocks, halved, is the rate of tries it could reach.
#define OPENSSL_API_COMPAT 0x10100000L
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "chain/pow_search.hpp"
#include "crypto/sha256_core.hpp"

namespace dax {
namespace {

using sha256_core::Engine;

// A header no nonce of a batch is expected to solve, so every try is a full one.
BlockHeader hard_header() {
  BlockHeader header;
  header.version = 1;
  header.prev_block_hash.fill(0xAB);
  header.merkle_root.fill(0xCD);
  header.time = 1'735'689'600;
  header.bits = 0x1b00ffff;
  return header;
}

constexpr std::uint64_t kBatch = 1 << 16;

// Tries a batch of nonces per iteration; the rate is in tries.
void scan_batches(benchmark::State& state, Engine engine) {
  auto search = NonceSearch::prepare(hard_header(), engine);
  if (!search.ok()) std::abort();
  std::uint64_t first = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(search->find(first, first + kBatch));
    first = (first + kBatch) % kNonceSpace;
  }
  state.counters["nonces_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
}

void BM_NonceSearchPortable(benchmark::State& state) { scan_batches(state, Engine::Portable); }
BENCHMARK(BM_NonceSearchPortable);

void BM_NonceSearchShaExtensions(benchmark::State& state) {
  if (!sha256_core::cpu_has_sha_extensions()) {
    state.SkipWithError("no SHA extensions on this processor");
    return;
  }
  scan_batches(state, Engine::ShaExtensions);
}
BENCHMARK(BM_NonceSearchShaExtensions);

// OpenSSL over a long buffer: its compression rate with no per-call overhead.
constexpr std::size_t kOpenSslBlocks = 256;

void openssl_blocks(const std::vector<std::uint8_t>& buffer, SHA256_CTX& ctx) {
  SHA256_Update(&ctx, buffer.data(), buffer.size());
  benchmark::DoNotOptimize(ctx);
}

void BM_OpenSslSha256Blocks(benchmark::State& state) {
  const std::vector<std::uint8_t> buffer(kOpenSslBlocks * 64, 0x5A);
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  for (auto _ : state) openssl_blocks(buffer, ctx);
  const auto blocks = static_cast<double>(state.iterations() * kOpenSslBlocks);
  state.counters["blocks_per_second"] = benchmark::Counter(blocks, benchmark::Counter::kIsRate);
  state.counters["nonce_limit"] = benchmark::Counter(blocks / 2, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenSslSha256Blocks);

// Both rates in one run, interleaved so that clock changes hit both alike:
// the search's tries per second, OpenSSL's blocks per second halved, and
// their ratio.
void BM_NonceSearchAgainstOpenSslLimit(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  auto search = NonceSearch::prepare(hard_header());
  if (!search.ok()) std::abort();
  const std::vector<std::uint8_t> buffer(kOpenSslBlocks * 64, 0x5A);
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  // Equal hashing work on both sides: kBatch tries, 2 * kBatch blocks.
  constexpr std::uint64_t kOpenSslRounds = 2 * kBatch / kOpenSslBlocks;
  double search_seconds = 0;
  double openssl_seconds = 0;
  std::uint64_t first = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(search->find(first, first + kBatch));
    const auto t1 = Clock::now();
    for (std::uint64_t i = 0; i < kOpenSslRounds; ++i) openssl_blocks(buffer, ctx);
    const auto t2 = Clock::now();
    search_seconds += std::chrono::duration<double>(t1 - t0).count();
    openssl_seconds += std::chrono::duration<double>(t2 - t1).count();
    first = (first + kBatch) % kNonceSpace;
  }
  const auto tries = static_cast<double>(state.iterations() * kBatch);
  const double nonces_per_second = tries / search_seconds;
  const double openssl_limit = tries / openssl_seconds;  // (2 * tries blocks / s) / 2
  state.counters["nonces_per_second"] = nonces_per_second;
  state.counters["openssl_nonce_limit"] = openssl_limit;
  state.counters["ratio"] = nonces_per_second / openssl_limit;
  state.SetLabel(std::string(sha256_core::engine_name(search->engine())));
}
BENCHMARK(BM_NonceSearchAgainstOpenSslLimit)->MinTime(2.0);

}  // namespace
}  // namespace dax

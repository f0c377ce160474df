// Hashing on the mining and replay paths: block header hash and txid.
#include <benchmark/benchmark.h>

#include "chain/serialize.hpp"

namespace dax {
namespace {

// Times two hashes over made-up input: the header hash with a nonce that moves on each pass, and
// the txid of a transaction that make_transaction builds once before the timed loop. The scripts
// are filler bytes, so only their lengths matter here.
Transaction make_transaction(std::size_t inputs, std::size_t outputs) {
  Transaction tx;
  for (std::size_t i = 0; i < inputs; ++i) {
    TxIn in;
    // Counts from 1, so input 0 gets a txid of 0x01 bytes rather than all zeros.
    in.previous_output.txid.fill(static_cast<std::uint8_t>(i + 1));
    in.previous_output.vout = static_cast<std::uint32_t>(i);
    // 2 + 33-byte key + 2 + 70-byte DER signature: a typical 107-byte script.
    in.signature_script = Bytes(107, 0x30);
    tx.inputs.push_back(std::move(in));
  }
  for (std::size_t i = 0; i < outputs; ++i) {
    tx.outputs.push_back(TxOut{50'000 + i, Bytes(25, 0x76)});
  }
  return tx;
}

void BM_BlockHeaderHash(benchmark::State& state) {
  BlockHeader header;
  header.version = 1;
  header.prev_block_hash.fill(0xAB);
  header.merkle_root.fill(0xCD);
  header.time = 1'700'000'000;
  header.bits = 0x1d00ffff;
  for (auto _ : state) {
    // A new nonce gives each pass a different header, so no earlier result can be reused.
    ++header.nonce;
    benchmark::DoNotOptimize(block_header_hash(header));
  }
}
BENCHMARK(BM_BlockHeaderHash);

void BM_TransactionId(benchmark::State& state) {
  const Transaction tx =
      make_transaction(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(transaction_id(tx));
  state.SetLabel(std::to_string(serialize_transaction(tx).size()) + " bytes");
}
BENCHMARK(BM_TransactionId)->Args({1, 2})->Args({50, 50});

}  // namespace
}  // namespace dax

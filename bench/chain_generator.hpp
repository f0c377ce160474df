// Builds a regtest chain full of signed payments for benchmarks and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "crypto/secp256k1.hpp"
#include "util/u128.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::bench {

// 1,000,000 MUR: enough for every run of a benchmark that sends some.
inline constexpr u128 kBenchMurIssueUnits = static_cast<u128>(1'000'000) * 1'000'000'000'000'000'000ULL;

struct GeneratedChain {
  ChainState state;
  std::vector<SecretKey> keys;
  std::size_t signed_inputs = 0;
};

// Mines `blocks` blocks on `config`'s network: coinbases paid round-robin to
// `key_count` keys, and from the first mature coin on up to
// `payments_per_block` signed payments per block, each spending one coin
// into a payment and change. When the MUR supply is held by one of the keys
// but the first, that key passes `kBenchMurIssueUnits` to the first key in
// the first block where it can. Block times step by the target spacing from
// the genesis time.
Result<GeneratedChain> generate_chain(const NodeConfig& config, std::size_t blocks, std::size_t key_count = 50,
                                      std::size_t payments_per_block = 6);

// The chain generate_chain makes of `blocks` blocks with the defaults, read
// without a replay from its document in `dir` when one is kept there, else
// generated and kept; delete the document when the generator or the
// consensus rules change. Aborts when it can be neither read nor made.
ChainState cached_chain(const NodeConfig& config, std::size_t blocks, const std::filesystem::path& dir);

// A block of the coinbase alone on the tip of `state`, paid to the first
// benchmark key and mined.
Result<Block> mine_next_block(const NodeConfig& config, const ChainState& state);

// Regtest for the benchmarks that run whole daxd processes on generated
// chains: the subsidy halves only far beyond their chains, so a block of the
// coinbase alone still pays, and the MUR supply starts with the second
// benchmark key, so the generator can pass MUR on to the wallet's key.
NodeConfig command_bench_config();

// A wallet of the one key `secret`, its default, as a benchmark's payer.
WalletFile wallet_of_key(const NodeConfig& config, const SecretKey& secret);

}  // namespace dax::bench

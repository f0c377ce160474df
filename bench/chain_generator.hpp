// Builds a regtest chain full of signed payments for benchmarks and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "crypto/secp256k1.hpp"

namespace dax::bench {

struct GeneratedChain {
  ChainState state;
  std::vector<SecretKey> keys;
  std::size_t signed_inputs = 0;
};

// Mines `blocks` blocks on `config`'s network: coinbases paid round-robin to
// `key_count` keys, and from the first mature coin on up to
// `payments_per_block` signed payments per block, each spending one coin
// into a payment and change. Block times step by the target spacing from
// the genesis time.
Result<GeneratedChain> generate_chain(const NodeConfig& config, std::size_t blocks, std::size_t key_count = 50,
                                      std::size_t payments_per_block = 6);

}  // namespace dax::bench

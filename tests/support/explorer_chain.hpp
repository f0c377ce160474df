// A chain for the explorer's tests: payments, a spent output, a name
// registration, a second-asset transfer, odd scripts and a mempool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "support/chain_fixture.hpp"

namespace dax::test {

struct ExplorerChain {
  NodeConfig config;
  ChainState state;
  TestKey alice = make_key(1);
  TestKey bob = make_key(2);
  TestKey carol = make_key(3);
  TestKey protocol = make_key(9002);  // the second asset's treasury
  TestKey treasury = make_key(9001);  // the name service's
  Transaction pay;                    // height 7: alice's block-1 coinbase to bob, fee 10,000
  Transaction reg;                    // height 7: alice registers alice.dax
  Transaction transfer;               // height 8: MUR from the treasury to bob
  Transaction spend;                  // height 9: bob pays pay's output on to carol, plus odd outputs
  Transaction pooled;                 // mempool: alice's block-5 coinbase, 1 DAX to bob
  Transaction chained;                // mempool: spends pooled's output 0 (stored, not admitted)
  std::uint64_t price = 0;
};

// Tip at height 10, whose coinbase pays a script that only looks like a
// key-hash script first and alice second.
ExplorerChain build_explorer_chain();

// Every explorer target the state can be asked for: each block, each
// transaction, each address paid (in pages too), names, search, summary,
// mempool.
std::vector<std::string> explorer_targets(const ChainState& state, const NodeConfig& config);

// A 25-byte script with the key-hash layout except its last byte.
Bytes near_p2pkh_script();

}  // namespace dax::test

// The in-memory chain state: blocks from genesis, unspent outputs, mempool.
#pragma once

#include <string>
#include <vector>

#include "chain/records.hpp"
#include "chain/utxo.hpp"

namespace dax {

struct ChainState {
  std::string network;
  std::vector<Block> blocks;  // a block's height is its index
  UtxoMap utxos;
  std::vector<Transaction> mempool;  // in admission order
  friend bool operator==(const ChainState&, const ChainState&) = default;
};

}  // namespace dax

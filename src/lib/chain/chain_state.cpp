/*
 * Builds a network's first state from its configuration, copies the derived data kept with a
 * state, and reports the tip.
 */
#include "chain/chain_state.hpp"

#include <utility>

#include "chain/pow.hpp"
#include "chain/serialize.hpp"

namespace dax {

Result<Block> build_genesis_block(const NodeConfig& config) {
  std::uint32_t bits = DAX_TRY(parse_compact_bits_text(config.consensus.genesis_bits));
  Transaction coinbase;
  coinbase.version = 1;
  TxIn input;
  input.previous_output = null_outpoint();
  // The network's name goes into the script, so networks with different names get different
  // coinbase transactions.
  std::string script = "DAX genesis:" + config.network.name;
  input.signature_script.assign(script.begin(), script.end());
  input.sequence = 0xFFFFFFFF;
  coinbase.inputs.push_back(std::move(input));
  coinbase.locktime = 0;

  Block genesis;
  genesis.header.version = config.consensus.version;
  // Taken before the coinbase is moved into the block below; with one transaction, its id is the
  // merkle root.
  genesis.header.merkle_root = transaction_id(coinbase);
  genesis.header.time = config.consensus.genesis_time;
  genesis.header.bits = bits;
  genesis.header.nonce = config.consensus.genesis_nonce;
  genesis.transactions.push_back(std::move(coinbase));
  return genesis;
}

// The genesis coinbase has no outputs, so utxos rightly starts empty.
Result<ChainState> new_chain_state(const NodeConfig& config) {
  Block genesis = DAX_TRY(build_genesis_block(config));
  ChainState state;
  state.network = config.network.name;
  state.blocks.push_back(std::move(genesis));
  return state;
}

ChainCacheSlot::ChainCacheSlot(const ChainCacheSlot& other) : data_(other.data_ ? other.data_->clone() : nullptr) {}

ChainCacheSlot& ChainCacheSlot::operator=(const ChainCacheSlot& other) {
  // Without this test, self-assignment would clear the slot's own mark.
  if (this != &other) {
    data_ = other.data_ ? other.data_->clone() : nullptr;
    mark_ = 0;
  }
  return *this;
}

std::uint32_t tip_height(const ChainState& state) {
  // Three blocks give 2; an empty state and genesis alone both give 0.
  return state.blocks.empty() ? 0 : static_cast<std::uint32_t>(state.blocks.size() - 1);
}

Hash256 tip_hash(const ChainState& state) {
  return state.blocks.empty() ? Hash256{} : block_header_hash(state.blocks.back().header);
}

}  // namespace dax

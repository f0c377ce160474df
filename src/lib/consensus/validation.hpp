// Consensus rules for transactions and blocks, and the one operation that
// extends a chain. Nothing here changes a caller's map unless it says so.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/records.hpp"
#include "chain/utxo.hpp"
#include "config/node_config.hpp"
#include "util/bytes.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace dax {

struct Hash256Hasher {
  std::size_t operator()(const Hash256& h) const noexcept;
};
using TxidSet = std::unordered_set<Hash256, Hash256Hasher>;

// New coins a block at `height` may claim: 0 at height 0, halving every
// `subsidy_halving_interval` blocks from height 1 on.
std::uint64_t block_subsidy(std::uint32_t height, const NodeConfig& config);

// Context-free rules: inputs and outputs present, no duplicate input, each
// output within the money range and the total within `max_money_atoms`.
Status check_transaction_sanity(const Transaction& tx, std::uint64_t max_money_atoms);

// The sanity rules, then every input against `utxos` at `spend_height`,
// signatures included; gives the fee. A coinbase gives fee 0.
Result<std::uint64_t> check_transaction_inputs(const Transaction& tx, const UtxoView& utxos, std::uint32_t spend_height,
                                               std::uint64_t max_money_atoms, std::uint32_t coinbase_maturity);

// Spends the inputs (unless a coinbase) and adds the outputs. On failure the
// view is left partly changed: callers work on an overlay they drop.
Status connect_transaction(const Transaction& tx, UtxoView& utxos, std::uint32_t height, bool is_coinbase);

// The block's own rules against the chain tip; gives the block's txids.
Result<TxidSet> validate_block(const Block& block, const UtxoView& utxos, const Hash256& expected_prev,
                               std::uint32_t height, std::uint32_t expected_bits, const NodeConfig& config,
                               const Clock& clock = system_clock());

// The second-asset rules of a block's transactions, given the chain below it.
Status check_block_transactions(const std::vector<Transaction>& transactions, std::span<const Block> blocks,
                                const UtxoView& utxos, std::uint32_t height, const NodeConfig& config);

// Validates `block` on top of `state` and appends it; all or nothing. The
// pool is refilled against the new tip (refill_mempool), which drops the
// block's own transactions and whatever it settled otherwise. Gives the block
// hash.
Result<Hash256> connect_block(ChainState& state, Block block, const NodeConfig& config,
                              const Clock& clock = system_clock());

// Connects `blocks` on top of `state` in order, each as connect_block would,
// and stops at the first that does not connect: `connected` counts those that
// did, and `status` is that block's error. The run's signatures are verified
// across cores before the first block is appended; the blocks are moved from.
struct BlockRunOutcome {
  std::size_t connected = 0;
  Status status;
};
BlockRunOutcome connect_block_run(ChainState& state, std::span<Block> blocks, const NodeConfig& config,
                                  const Clock& clock = system_clock());

}  // namespace dax

/*
 * Assembles a miner's candidate block from a chain state, which it leaves unchanged. Pooled
 * transactions are tried in pool order against an overlay of the unspent outputs and working
 * copies of the ledger and name registry; one that fails a check is skipped. The coinbase is built
 * after that loop because its reward includes the collected fees, yet it goes first in the block.
 * The header comes last, since its merkle root covers the finished transaction list.
 */
#include "consensus/block_template.hpp"

#include <limits>

#include "asset/mur.hpp"
#include "chain/amount.hpp"
#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "consensus/chain_cache.hpp"
#include "consensus/validation.hpp"
#include "names/kns_registry.hpp"

namespace dax {

Result<Transaction> build_coinbase_transaction(std::uint32_t height, std::uint64_t reward, const Address& payee,
                                               std::uint64_t extra_nonce) {
  if (reward > DAX_CAP_ATOMS) return Error("amount exceeds MAX_MONEY");
  Transaction tx;
  tx.version = 1;
  TxIn input;
  input.previous_output = null_outpoint();
  // Height and extra nonce vary the transaction id even for the same payee and reward, so a new
  // extra nonce gives a new merkle root to search under.
  put_u32_le(input.signature_script, height);
  put_u64_le(input.signature_script, extra_nonce);
  append(input.signature_script, as_bytes(kCoinbaseTag));
  input.sequence = 0xFFFFFFFF;
  tx.inputs.push_back(std::move(input));
  tx.outputs.push_back(TxOut{reward, p2pkh_script_for_address(payee)});
  tx.locktime = 0;
  return tx;
}

Result<Block> build_block_template(const ChainState& state, const NodeConfig& config, const Address& payee,
                                   std::uint64_t extra_nonce, const Clock& clock) {
  // Genesis is block 0, so the block count is the next height: five blocks hold heights 0 to 4 and
  // the candidate gets 5.
  const std::uint32_t height = state.blocks.empty() ? 1 : static_cast<std::uint32_t>(state.blocks.size());
  ConstUtxoMapView base(state.utxos);
  UtxoOverlay work(base);
  // A loaded chain keeps its registry and ledger beside it: each miner's
  // candidate copies them rather than replaying every block for them.
  const ChainCache* cache = current_chain_cache(state, config);
  MurLedger ledger = DAX_TRY(cache ? Result<MurLedger>(cache->derived.ledger) : build_mur_ledger(config, state.blocks));
  KnsRegistry registry =
      DAX_TRY(cache ? Result<KnsRegistry>(cache->derived.registry) : build_kns_registry(config, state.blocks));
  NamesInBlock names;
  const FeeRecipient payee_text = fmt_address(payee);

  std::uint64_t fees = 0;
  std::vector<Transaction> selected;
  for (const Transaction& tx : state.mempool) {
    // The added one keeps a place for the coinbase: a limit of 3 admits two pooled transactions.
    if (selected.size() + 1 >= config.consensus.max_block_transactions) break;
    // Such a transaction can never be in a block (an older pool may hold one).
    if (is_coinbase(tx)) continue;
    // Inputs are looked up in the overlay, so a transaction can spend an output of one selected
    // before it. There is no second pass for one that precedes its parent in the pool.
    auto fee = check_transaction_inputs(tx, work, height, config.consensus.max_money_atoms,
                                        config.consensus.coinbase_maturity);
    if (!fee.ok()) continue;
    if (!check_kns_transaction(tx, height, registry, names, config).ok()) continue;
    // Transfers of a skipped transaction must not linger in the ledger.
    if (!validate_mur_transfers_atomic(tx, ledger, work, height, config, payee_text).ok()) continue;
    // Connecting follows the checks, which need the outputs as they were before this transaction.
    // A failure here abandons the whole template.
    DAX_TRY_STATUS(connect_transaction(tx, work, height, false));
    // The sum stops at the maximum instead of wrapping; any nonzero subsidy then trips the
    // overflow check below.
    fees = fee.value() > std::numeric_limits<std::uint64_t>::max() - fees ? std::numeric_limits<std::uint64_t>::max()
                                                                          : fees + fee.value();
    selected.push_back(tx);
  }

  std::uint64_t subsidy = block_subsidy(height, config);
  if (fees > std::numeric_limits<std::uint64_t>::max() - subsidy) return Error("reward overflow");
  Transaction coinbase = DAX_TRY(build_coinbase_transaction(height, subsidy + fees, payee, extra_nonce));

  Block block;
  block.transactions.reserve(selected.size() + 1);
  block.transactions.push_back(std::move(coinbase));
  for (auto& tx : selected) block.transactions.push_back(std::move(tx));

  std::vector<Hash256> txids;
  txids.reserve(block.transactions.size());
  for (const auto& tx : block.transactions) txids.push_back(transaction_id(tx));
  block.header.version = config.consensus.version;
  block.header.merkle_root = merkle_root(txids);
  block.header.time = saturated_unix_time(clock);
  block.header.nonce = 0;
  // With no blocks there is no parent to hash, so the previous hash keeps its default and the bits
  // come from the configuration.
  if (!state.blocks.empty()) {
    block.header.prev_block_hash = block_header_hash(state.blocks.back().header);
    block.header.bits = DAX_TRY(next_block_bits(config, state.blocks, state.blocks.size(), height));
  } else {
    block.header.bits = DAX_TRY(parse_compact_bits_text(config.consensus.genesis_bits));
  }
  return block;
}

}  // namespace dax

/*
 * Decides whether one transaction may join the mempool. The checks run in a fixed order, the first
 * failure is returned as the error, and the append comes last, so this function adds nothing to
 * the pool for a rejected transaction. Confirmed coins and pooled spends are checked separately.
 */
#include "chain/mempool.hpp"

#include <unordered_set>

#include "asset/mur.hpp"
#include "chain/serialize.hpp"
#include "chain/validation.hpp"
#include "names/kns_registry.hpp"

namespace dax {

Result<Hash256> accept_to_mempool(ChainState& state, Transaction tx, const NodeConfig& config) {
  if (state.mempool.size() >= config.mempool.max_transactions) return Error("mempool full");
  Hash256 txid = transaction_id(tx);
  for (const Transaction& pooled : state.mempool)
    if (txid_matches(txid, pooled)) return Error("duplicate mempool tx");

  // The height of the next block: five blocks hold heights 0 to 4, so this gives 5. An empty chain
  // gives 1, not 0.
  const auto spend_height = static_cast<std::uint32_t>(std::max<std::size_t>(1, state.blocks.size()));
  ConstUtxoMapView utxos(state.utxos);
  std::uint64_t fee = DAX_TRY(check_transaction_inputs(tx, utxos, spend_height, config.consensus.max_money_atoms,
                                                       config.consensus.coinbase_maturity));
  u128 mur_fee = DAX_TRY(check_mur_mempool_tx(tx, state, spend_height, config));
  if (mur_fee == 0 && fee < config.mempool.min_relay_fee_atoms) return Error("fee below min relay fee");

  // The input check above is given only the confirmed outputs, so an output already spent by a
  // pooled transaction still looks unspent there.
  std::unordered_set<OutPoint, OutPointHasher> pooled_spends;
  for (const Transaction& pooled : state.mempool)
    for (const TxIn& in : pooled.inputs) pooled_spends.insert(in.previous_output);
  for (const TxIn& in : tx.inputs)
    if (pooled_spends.count(in.previous_output) != 0) return Error("mempool double spend");

  DAX_TRY_STATUS(check_kns_mempool_tx(tx, state.blocks, spend_height, config));
  // A coinbase-shaped transaction passes the checks above when the minimum
  // fee is 0, yet no block can ever hold it; it would block every template.
  if (is_coinbase(tx)) return Error("coinbase transaction not allowed in mempool");

  state.mempool.push_back(std::move(tx));
  return txid;
}

}  // namespace dax

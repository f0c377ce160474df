#include "consensus/mempool.hpp"

#include <algorithm>
#include <unordered_set>

#include "asset/mur.hpp"
#include "chain/serialize.hpp"
#include "chain/signature_batch.hpp"
#include "consensus/chain_cache.hpp"
#include "consensus/validation_internal.hpp"
#include "names/kns_registry.hpp"
#include "util/parallel.hpp"

namespace dax {
namespace {

// The chain's ledger with the pool's transfers applied, built once per pool
// and chain and then advanced admission by admission. Pending transactions
// that fail leave nothing half-applied; their MUR fees go to nobody here.
MurLedger& pool_ledger(ChainCache& cache, const ChainState& state, const std::vector<Hash256>& pool_txids,
                       std::uint32_t height, const NodeConfig& config) {
  if (cache.pool && cache.pool->txids == pool_txids) return cache.pool->ledger;
  PoolLedger pool{pool_txids, cache.derived.ledger.value()};
  const ConstUtxoMapView utxos(state.utxos);
  for (const Transaction& pending : state.mempool)
    (void)validate_mur_transfers_atomic(pending, pool.ledger, utxos, height, config, std::nullopt);
  cache.pool = std::move(pool);
  return cache.pool->ledger;
}

}  // namespace

Result<Hash256> accept_to_mempool(ChainState& state, Transaction tx, const NodeConfig& config) {
  if (state.mempool.size() >= config.mempool.max_transactions) return Error("mempool full");
  Hash256 txid = transaction_id(tx);
  std::vector<Hash256> pool_txids;
  pool_txids.reserve(state.mempool.size() + 1);
  for (const Transaction& pooled : state.mempool) {
    pool_txids.push_back(transaction_id(pooled));
    if (pool_txids.back() == txid) return Error("duplicate mempool tx");
  }

  const auto spend_height = static_cast<std::uint32_t>(std::max<std::size_t>(1, state.blocks.size()));
  ConstUtxoMapView utxos(state.utxos);
  std::uint64_t fee = DAX_TRY(check_transaction_inputs(tx, utxos, spend_height, config.consensus.max_money_atoms,
                                                       config.consensus.coinbase_maturity));
  ChainCache& cache = refreshed_chain_cache(state, config);
  if (!cache.derived.ledger.ok()) return cache.derived.ledger.error();
  MurLedger& ledger = pool_ledger(cache, state, pool_txids, spend_height, config);
  // Taken back unless the transaction is admitted.
  MurLedgerUndo mur_changes;
  auto refuse = [&](Error error) -> Result<Hash256> {
    mur_changes.restore(ledger);
    return error;
  };
  auto mur_fee = validate_mur_transfers(tx, ledger, utxos, spend_height, config, std::nullopt, mur_changes);
  if (!mur_fee.ok()) return refuse(std::move(mur_fee).error());
  if (mur_fee.value() == 0 && fee < config.mempool.min_relay_fee_atoms) return refuse(Error("fee below min relay fee"));

  std::unordered_set<OutPoint, OutPointHasher> pooled_spends;
  for (const Transaction& pooled : state.mempool)
    for (const TxIn& in : pooled.inputs) pooled_spends.insert(in.previous_output);
  for (const TxIn& in : tx.inputs)
    if (pooled_spends.count(in.previous_output) != 0) return refuse(Error("mempool double spend"));

  if (!cache.derived.registry.ok()) return refuse(cache.derived.registry.error());
  Status names = check_kns_mempool_tx(tx, cache.derived.registry.value(), spend_height, config);
  if (!names.ok()) return refuse(std::move(names).error());
  // A coinbase-shaped transaction passes the checks above when the minimum
  // fee is 0, yet no block can ever hold it; it would block every template.
  if (is_coinbase(tx)) return refuse(Error("coinbase transaction not allowed in mempool"));

  state.mempool.push_back(std::move(tx));
  cache.pool->txids.push_back(txid);
  cache.verified_signatures.insert(txid);
  return txid;
}

namespace {

// One offered transaction as the checks against the chain alone found it.
struct Offer {
  Hash256 txid{};
  std::uint64_t fee = 0;
  bool passes = false;
  SignatureBatch signatures;  // not yet known to verify
};

// The input checks of every offer, signatures verified only where no earlier
// check of the same transaction did.
std::vector<Offer> check_offered_inputs(const std::vector<Transaction>& offered, const ConstUtxoMapView& utxos,
                                        std::uint32_t spend_height, const TxidSet& verified,
                                        const NodeConfig& config) {
  std::vector<Offer> offers(offered.size());
  std::vector<std::size_t> unverified;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    Offer& offer = offers[i];
    offer.txid = transaction_id(offered[i]);
    auto fee = check_transaction_inputs_with(offered[i], utxos, spend_height, config.consensus.max_money_atoms,
                                             config.consensus.coinbase_maturity, &offer.signatures);
    if (!fee.ok()) continue;
    offer.fee = fee.value();
    offer.passes = true;
    if (verified.contains(offer.txid)) continue;
    if (offer.signatures.size() > 0) unverified.push_back(i);
  }
  parallel_for(unverified.size(), [&](std::size_t k) {
    Offer& offer = offers[unverified[k]];
    offer.passes = offer.signatures.verify_all();
  });
  return offers;
}

}  // namespace

void refill_mempool(ChainState& state, std::vector<Transaction> offered, const NodeConfig& config) {
  state.mempool.clear();
  ChainCache& cache = refreshed_chain_cache(state, config);
  cache.pool.reset();
  if (offered.empty()) {
    cache.verified_signatures.clear();
    return;
  }
  const auto spend_height = static_cast<std::uint32_t>(std::max<std::size_t>(1, state.blocks.size()));
  const ConstUtxoMapView utxos(state.utxos);
  std::vector<Offer> offers = check_offered_inputs(offered, utxos, spend_height, cache.verified_signatures, config);
  // Without a registry or a ledger no transaction passes.
  if (!cache.derived.registry.ok() || !cache.derived.ledger.ok()) {
    cache.verified_signatures.clear();
    return;
  }
  MurLedger& chain_ledger = cache.derived.ledger.value();

  // Admission against the pool as it grows, in one pass: the same rules and
  // order as accept_to_mempool, the input checks above standing for its own.
  PoolLedger pool{{}, chain_ledger};
  TxidSet admitted;
  std::unordered_set<OutPoint, OutPointHasher> pooled_spends;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    Transaction& tx = offered[i];
    const Offer& offer = offers[i];
    if (!offer.passes) continue;
    if (!check_kns_mempool_tx(tx, cache.derived.registry.value(), spend_height, config).ok()) continue;
    {
      MurLedgerUndo alone;
      const bool transfers_hold =
          validate_mur_transfers(tx, chain_ledger, utxos, spend_height, config, std::nullopt, alone).ok();
      alone.restore(chain_ledger);
      if (!transfers_hold) continue;
    }

    if (state.mempool.size() >= config.mempool.max_transactions) continue;
    if (admitted.contains(offer.txid)) continue;
    MurLedgerUndo changes;
    auto mur_fee = validate_mur_transfers(tx, pool.ledger, utxos, spend_height, config, std::nullopt, changes);
    const bool refused = !mur_fee.ok() ||
                         (mur_fee.value() == 0 && offer.fee < config.mempool.min_relay_fee_atoms) ||
                         std::any_of(tx.inputs.begin(), tx.inputs.end(),
                                     [&](const TxIn& in) { return pooled_spends.contains(in.previous_output); }) ||
                         is_coinbase(tx);
    if (refused) {
      changes.restore(pool.ledger);
      continue;
    }
    for (const TxIn& in : tx.inputs) pooled_spends.insert(in.previous_output);
    admitted.insert(offer.txid);
    pool.txids.push_back(offer.txid);
    state.mempool.push_back(std::move(tx));
  }
  cache.verified_signatures = std::move(admitted);
  cache.pool = std::move(pool);
}

}  // namespace dax
